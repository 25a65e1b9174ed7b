/*
 * Turns the system's answers into a Machine: a native machine value decides without underWow64 or
 * processIs64Bit, and x64GuestSupported counts only when that value is ARM64.
 */
#include "platform/machine.h"

namespace tovrik {

platform::Machine DecodeMachine(std::optional<std::uint16_t> nativeMachine,
                                std::optional<bool> underWow64, bool processIs64Bit,
                                std::optional<bool> x64GuestSupported) {
  constexpr std::uint16_t kAmd64 = 0x8664;
  constexpr std::uint16_t kArm64 = 0xAA64;
  constexpr std::uint16_t kIa64 = 0x0200;
  platform::Machine machine;
  if (nativeMachine) {
    machine.is64Bit =
        *nativeMachine == kAmd64 || *nativeMachine == kArm64 || *nativeMachine == kIa64;
    // For 0xAA64 with no answer about the x64 guest, is64Bit and isArm64 are true and runsX64 is
    // false.
    machine.isArm64 = *nativeMachine == kArm64;
    machine.runsX64 =
        *nativeMachine == kAmd64 || (machine.isArm64 && x64GuestSupported.value_or(false));
    return machine;
  }
  // Without IsWow64Process2 the Windows is older than any ARM64 one: a 64-bit one is x64.
  machine.is64Bit = processIs64Bit || underWow64.value_or(false);
  machine.runsX64 = machine.is64Bit;
  return machine;
}

} // namespace tovrik
