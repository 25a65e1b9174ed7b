#include "platform/machine.h"

#include "printable.h"

#include <gtest/gtest.h>

using namespace tovrik;

namespace {

// What each answer of the system makes of the machine. Wine 8 has IsWow64Process2, so no Wine
// suite runs the fallback: this table is where it is shown.
struct MachineCase {
  const char *what;
  std::optional<std::uint16_t> nativeMachine; // IsWow64Process2's, where it exists and answers
  std::optional<bool> underWow64;             // IsWow64Process's, where it exists and answers
  bool processIs64Bit;
  std::optional<bool> x64Guest; // IsWow64GuestMachineSupported's for x64, where it answers
  bool is64Bit;
  bool isArm64;
  bool runsX64;
};

void PrintTo(const MachineCase &c, std::ostream *out) {
  *out << tovrik::test_support::Printable(c.what);
}

const MachineCase kMachineCases[] = {
    {.what = "x86 Windows",
     .nativeMachine = 0x014C,
     .underWow64 = std::nullopt,
     .processIs64Bit = false,
     .x64Guest = false,
     .is64Bit = false,
     .isArm64 = false,
     .runsX64 = false},
    {.what = "x64 Windows",
     .nativeMachine = 0x8664,
     .underWow64 = std::nullopt,
     .processIs64Bit = false,
     .x64Guest = true,
     .is64Bit = true,
     .isArm64 = false,
     .runsX64 = true},
    {.what = "ARM64 Windows 11, which emulates x64",
     .nativeMachine = 0xAA64,
     .underWow64 = std::nullopt,
     .processIs64Bit = false,
     .x64Guest = true,
     .is64Bit = true,
     .isArm64 = true,
     .runsX64 = true},
    // Windows 10 on ARM64 runs x86 code only: it has no Framework64 to miss.
    {.what = "ARM64 Windows 10",
     .nativeMachine = 0xAA64,
     .underWow64 = std::nullopt,
     .processIs64Bit = false,
     .x64Guest = false,
     .is64Bit = true,
     .isArm64 = true,
     .runsX64 = false},
    {.what = "ARM64 Windows that cannot say",
     .nativeMachine = 0xAA64,
     .underWow64 = std::nullopt,
     .processIs64Bit = false,
     .x64Guest = std::nullopt,
     .is64Bit = true,
     .isArm64 = true,
     .runsX64 = false},
    {.what = "Itanium Windows",
     .nativeMachine = 0x0200,
     .underWow64 = std::nullopt,
     .processIs64Bit = false,
     .x64Guest = std::nullopt,
     .is64Bit = true,
     .isArm64 = false,
     .runsX64 = false},
    {.what = "the native machine decides, whatever WoW64 said",
     .nativeMachine = 0x014C,
     .underWow64 = true,
     .processIs64Bit = false,
     .x64Guest = false,
     .is64Bit = false,
     .isArm64 = false,
     .runsX64 = false},
    {.what = "without IsWow64Process2, under WoW64",
     .nativeMachine = std::nullopt,
     .underWow64 = true,
     .processIs64Bit = false,
     .x64Guest = std::nullopt,
     .is64Bit = true,
     .isArm64 = false,
     .runsX64 = true},
    {.what = "without IsWow64Process2, not under WoW64",
     .nativeMachine = std::nullopt,
     .underWow64 = false,
     .processIs64Bit = false,
     .x64Guest = std::nullopt,
     .is64Bit = false,
     .isArm64 = false,
     .runsX64 = false},
    {.what = "with neither call",
     .nativeMachine = std::nullopt,
     .underWow64 = std::nullopt,
     .processIs64Bit = false,
     .x64Guest = std::nullopt,
     .is64Bit = false,
     .isArm64 = false,
     .runsX64 = false},
    // A 64-bit process: no WoW64 one, and on ARM64 an emulated x64 one is not either.
    {.what = "64-bit process, x64 Windows",
     .nativeMachine = 0x8664,
     .underWow64 = false,
     .processIs64Bit = true,
     .x64Guest = true,
     .is64Bit = true,
     .isArm64 = false,
     .runsX64 = true},
    {.what = "64-bit process, ARM64 Windows",
     .nativeMachine = 0xAA64,
     .underWow64 = false,
     .processIs64Bit = true,
     .x64Guest = true,
     .is64Bit = true,
     .isArm64 = true,
     .runsX64 = true},
    {.what = "64-bit process, without IsWow64Process2",
     .nativeMachine = std::nullopt,
     .underWow64 = false,
     .processIs64Bit = true,
     .x64Guest = std::nullopt,
     .is64Bit = true,
     .isArm64 = false,
     .runsX64 = true},
    {.what = "64-bit process, with neither call",
     .nativeMachine = std::nullopt,
     .underWow64 = std::nullopt,
     .processIs64Bit = true,
     .x64Guest = std::nullopt,
     .is64Bit = true,
     .isArm64 = false,
     .runsX64 = true},
};

class MachineCases : public testing::TestWithParam<MachineCase> {};

TEST_P(MachineCases, AreDecodedFromTheSystemsAnswers) {
  const MachineCase &c = GetParam();
  const platform::Machine machine =
      DecodeMachine(c.nativeMachine, c.underWow64, c.processIs64Bit, c.x64Guest);
  EXPECT_EQ(machine.is64Bit, c.is64Bit) << c.what;
  EXPECT_EQ(machine.isArm64, c.isArm64) << c.what;
  EXPECT_EQ(machine.runsX64, c.runsX64) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Machine, MachineCases, testing::ValuesIn(kMachineCases));

} // namespace
