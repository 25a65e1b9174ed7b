#pragma once

#include "platform/platform.h"

#include <cstdint>
#include <optional>

namespace tovrik {

// What Windows itself runs on, from what the system answers: the native machine of
// IsWow64Process2 (Windows 10 1709 and later) where it answers; else whether IsWow64Process
// (XP SP2 and later) finds the process under WoW64, which only a 64-bit Windows runs; else, with
// neither, a Windows older than any 64-bit one that runs 32-bit code. A 64-bit process is no
// WoW64 one, so IsWow64Process says FALSE to it: its own bitness tells it the Windows is 64-bit.
// Whether x64 code runs: on x64 Windows always; on ARM64 only where IsWow64GuestMachineSupported
// (Windows 10 1709 and later) says the x64 guest is (Windows 11 emulates x64, Windows 10 on ARM64
// runs x86 code only), and not where it is missing or does not answer.
platform::Machine DecodeMachine(std::optional<std::uint16_t> nativeMachine,
                                std::optional<bool> underWow64, bool processIs64Bit,
                                std::optional<bool> x64GuestSupported);

} // namespace tovrik
