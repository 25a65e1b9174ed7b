#pragma once

// What the files of the Win32 half share (win32*.cpp, split by topic behind the one platform.h):
// the one way to own a kernel handle, the one way to look a function up, the table of the system
// calls whose failure the layer must survive, and the text conversions every topic needs. Only
// the Win32 half and the probes that test it include this header, and with it windows.h.

#include "platform/platform.h"

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

namespace tovrik::platform::win32 {

// ---- Handles --------------------------------------------------------------------------------

// Every kernel handle the layer holds for itself (an event, a pipe, the NUL device, a file opened
// to ask about it) is owned by this, so that it is closed on every way out, an exception included.
// The system gives either INVALID_HANDLE_VALUE or null for none, depending on the call: Own takes
// both.
using OwnedHandle = Handle<HandleKind::Kernel>;
inline OwnedHandle Own(HANDLE handle) {
  return OwnedHandle(handle == INVALID_HANDLE_VALUE ? nullptr : handle);
}
inline HANDLE RawOf(const OwnedHandle &handle) {
  return static_cast<HANDLE>(handle.Raw());
}

// msi.dll's MsiCloseHandle, for CloseHandleOf: an installer handle is a number, held as a pointer.
void CloseInstallerHandle(void *raw) noexcept;

// ---- Looking functions up -------------------------------------------------------------------

// A function of a module by its name, as its own type; null where the module lacks it. Functions
// newer than Windows XP are looked up rather than imported, so that the library loads wherever it
// loaded before.
template <typename Function> Function LookUp(HMODULE module, const char *name) {
  if (module == nullptr) {
    return nullptr;
  }
  return reinterpret_cast<Function>(reinterpret_cast<void *>(GetProcAddress(module, name)));
}

// A system DLL: the one this process has loaded, else the system directory's by its full path,
// never by the search order (which starts in the folder of the program, an installer in the user's
// Downloads folder). Null where neither can be had.
HMODULE SystemModule(const wchar_t *name);

// ---- The calls whose failure matters ----------------------------------------------------------

// Each call whose failure the layer must survive soundly (a line, no hang, no success reported)
// is made through this one table, so that a probe can point an entry at a failing stand-in and
// show what the layer does then: Windows gives no way to make these fail on demand. The entries
// start as the system's own; those newer than Windows XP are looked up on first use and stay null
// where the system lacks them.
struct SystemCalls {
  decltype(&::CreateFileW) createFile = ::CreateFileW;
  decltype(&::MultiByteToWideChar) multiByteToWideChar = ::MultiByteToWideChar;
  decltype(&::WideCharToMultiByte) wideCharToMultiByte = ::WideCharToMultiByte;
  decltype(&::CreateNamedPipeW) createNamedPipe = ::CreateNamedPipeW;
  decltype(&::CreateEventW) createEvent = ::CreateEventW;
  decltype(&::ReadFile) readFile = ::ReadFile;
  decltype(&::CreateProcessW) createProcess = ::CreateProcessW;
  decltype(&::InitializeProcThreadAttributeList) initializeAttributeList = nullptr;
  decltype(&::UpdateProcThreadAttribute) updateAttribute = nullptr;
  decltype(&::DeleteProcThreadAttributeList) deleteAttributeList = nullptr;
  decltype(&::GetFinalPathNameByHandleW) finalPathOfHandle = nullptr;
  decltype(&::SetFileInformationByHandle) setFileInformation = nullptr;
  decltype(&::GetFileInformationByHandleEx) fileInformation = nullptr;
};
const SystemCalls &Calls();

// Points the table's entry of that name (its Win32 name, "CreateEventW") at another function of
// the same type, or back at the system's with null. False where no entry has that name. For the
// probes only: the layer itself never calls it.
bool PointCallAt(const char *win32Name, void *function);

// ---- Text -----------------------------------------------------------------------------------

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows' wide characters are UTF-16 units");
inline std::u16string_view AsUtf16(std::wstring_view wide) {
  return std::u16string_view(reinterpret_cast<const char16_t *>(wide.data()), wide.size());
}

// Which code page a code page number names: CP_ACP and CP_OEMCP are resolved to the system's
// numbers, since what a conversion may be asked depends on the real one (65001, the system code
// page where Windows' "Use Unicode UTF-8 for worldwide language support" is on, refuses the flags
// and the report that every other code page takes).
UINT RealCodePage(UINT codePage);
UINT CodePageOf(Encoding encoding);

// A text in a code page as UTF-16, exactly: nullopt where a byte is no text there.
std::optional<std::wstring> WideFrom(std::string_view text, UINT codePage);
std::optional<std::wstring> WideFromUtf8(std::string_view utf8);

// A path in an encoding, as a file-system call sees it: only up to its first NUL, and nullopt
// where it has MAX_PATH units or more. The W calls would take a longer one where long paths are
// enabled (and Wine takes one always), but ngen, which is handed what is found, opens its paths
// with the ordinary limit, and the ANSI calls never went past it. The error says which, as the
// calls themselves would.
std::optional<std::wstring> WidePath(std::string_view path, Encoding encoding,
                                     std::uint32_t *error = nullptr);

// UTF-16 in a code page, exactly: nullopt where a character has no form there (no best-fit
// stand-in) or, for UTF-8, where a surrogate stands alone.
std::optional<std::string> TextFrom(std::wstring_view wide, UINT codePage);
std::optional<std::string> TextFrom(std::wstring_view wide, Encoding encoding);
std::optional<std::string> Utf8FromWide(const wchar_t *text, std::size_t length);

// UTF-16 as UTF-8 to be shown: a lone surrogate, which no UTF-8 holds, as U+FFFD.
std::string ShownFromWide(std::wstring_view wide);

// UTF-16 upper-cased as the file system compares names, as UTF-8.
std::string FoldedFromWide(std::wstring_view wide);

// ---- Files ----------------------------------------------------------------------------------

// Writes all of bytes unless the system refuses some: false then.
bool WriteAll(HANDLE file, std::string_view bytes);

} // namespace tovrik::platform::win32
