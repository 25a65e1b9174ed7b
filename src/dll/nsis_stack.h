#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// What an NSIS installer hands a plug-in function, read from bytes: the layout of its stack
// entries, of extra_parameters and of the flags block it points to, as NSIS documents them for
// plug-in authors (the Users Manual's plug-in chapter and Appendix D; the field order of
// exec_flags_t as the public API description of NSIS 3 lists it, docs.rs/nsis-plugin
// raw::ExecFlags and raw::ExtraParameters). Every text is UTF-16: the plug-in serves Unicode
// installers only, whose TCHAR is wchar_t.
//
// - A stack entry is { next entry's address; text[string_size] }, each allocated with GlobalAlloc
//   as sizeof(stack_t) + string_size units; popping unlinks the top and frees it with GlobalFree,
//   pushing links a new one at the top.
// - extra_parameters begins with the address of the flags block, then three function addresses
//   (ExecuteCodeSegment, validate_filename, RegisterPluginCallback).
// - The flags block is 32-bit ints, whatever the installer's bitness.

namespace tovrik::nsis {

// How wide the installer's addresses are: the plug-in is of its installer's bitness.
enum class Layout { Bits32, Bits64 };

std::size_t AddressWidth(Layout layout);

// ---- exec_flags_t -------------------------------------------------------------------------

enum class Flag : std::size_t {
  AutoClose,        // SetAutoClose
  AllUserVar,       // SetShellVarContext
  ExecError,        // the error flag: IfErrors, ClearErrors, SetErrors
  Abort,            // IfAbort
  ExecReboot,       // SetRebootFlag
  RebootCalled,     //
  CurInstType,      // no longer used
  PluginApiVersion, // from NSIS 2.42 on
  Silent,           // IfSilent, SetSilent
  InstDirError,     // GetInstDirError
  Rtl,              // IfRtlLanguage
  ErrorLevel,       // SetErrorLevel
  AlterRegView,     // SetRegView
  StatusUpdate,     // SetDetailsPrint
  Count
};

inline constexpr std::size_t kFlagCount = static_cast<std::size_t>(Flag::Count);
inline constexpr std::size_t kExecFlagsSize = kFlagCount * 4;

// Where a flag lies in the block: each is an int, in the order above.
constexpr std::size_t FlagOffset(Flag flag) {
  return static_cast<std::size_t>(flag) * 4;
}

struct ExecFlags {
  std::array<std::int32_t, kFlagCount> values{};
  std::int32_t operator[](Flag flag) const { return values[static_cast<std::size_t>(flag)]; }
};

// The flags from the block's bytes; nullopt where fewer than kExecFlagsSize are given.
std::optional<ExecFlags> DecodeExecFlags(std::string_view bytes);

// SetDetailsPrint in status_update: both 0, textonly 2, listonly 4, none 6. A set bit 2 keeps a
// line out of the details list, a set bit 4 out of the status text above the progress bar.
struct DetailsPrint {
  bool list = true;
  bool text = true;
};
DetailsPrint DecodeDetailsPrint(std::int32_t statusUpdate);

// ---- extra_parameters ---------------------------------------------------------------------

struct ExtraParameters {
  std::uint64_t execFlags = 0;
  std::uint64_t executeCodeSegment = 0;
  std::uint64_t validateFilename = 0;
  std::uint64_t registerPluginCallback = 0;
};

// Four addresses.
std::size_t ExtraParametersSize(Layout layout);
std::optional<ExtraParameters> DecodeExtraParameters(std::string_view bytes, Layout layout);

// ---- stack_t ------------------------------------------------------------------------------

// sizeof(stack_t): the next entry's address and one unit of text, padded to the address width.
std::size_t StackHeaderSize(Layout layout);
// What NSIS allocates for one entry: the header and string_size units.
std::size_t StackEntrySize(Layout layout, std::size_t stringSize);
// The bytes of an entry that hold something: its address and string_size units after it.
std::size_t StackEntryReadSize(Layout layout, std::size_t stringSize);

struct StackEntry {
  std::uint64_t next = 0;
  std::u16string text; // up to its first NUL, at most string_size units
};

// One entry from its first StackEntryReadSize bytes; nullopt where fewer are given.
std::optional<StackEntry> DecodeStackEntry(std::string_view bytes, Layout layout,
                                           std::size_t stringSize);

// The StackEntrySize bytes of a new entry: next, then the text and a NUL, the rest zero (GPTR's
// zeroed block). A text of string_size units or more is cut to string_size - 1, never between
// the two halves of a surrogate pair, as the installer's own variables hold no more. Empty where
// string_size is 0, which leaves no room for a NUL.
std::string EncodeStackEntry(std::uint64_t next, std::u16string_view text, Layout layout,
                             std::size_t stringSize);

} // namespace tovrik::nsis
