#include "common/machine.h"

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
    {"x86 Windows", 0x014C, std::nullopt, false, false, false, false, false},
    {"x64 Windows", 0x8664, std::nullopt, false, true, true, false, true},
    {"ARM64 Windows 11, which emulates x64", 0xAA64, std::nullopt, false, true, true, true, true},
    // Windows 10 on ARM64 runs x86 code only: it has no Framework64 to miss.
    {"ARM64 Windows 10", 0xAA64, std::nullopt, false, false, true, true, false},
    {"ARM64 Windows that cannot say", 0xAA64, std::nullopt, false, std::nullopt, true, true, false},
    {"Itanium Windows", 0x0200, std::nullopt, false, std::nullopt, true, false, false},
    {"the native machine decides, whatever WoW64 said", 0x014C, true, false, false, false, false,
     false},
    {"without IsWow64Process2, under WoW64", std::nullopt, true, false, std::nullopt, true, false,
     true},
    {"without IsWow64Process2, not under WoW64", std::nullopt, false, false, std::nullopt, false,
     false, false},
    {"with neither call", std::nullopt, std::nullopt, false, std::nullopt, false, false, false},
    // A 64-bit process: no WoW64 one, and on ARM64 an emulated x64 one is not either.
    {"64-bit process, x64 Windows", 0x8664, false, true, true, true, false, true},
    {"64-bit process, ARM64 Windows", 0xAA64, false, true, true, true, true, true},
    {"64-bit process, without IsWow64Process2", std::nullopt, false, true, std::nullopt, true,
     false, true},
    {"64-bit process, with neither call", std::nullopt, std::nullopt, true, std::nullopt, true,
     false, true},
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
