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

// ---- The system's functions ------------------------------------------------------------------

// A system DLL: the one this process has loaded, else the system directory's by its full path,
// never by the search order (which starts in the folder of the program, an installer in the user's
// Downloads folder). Null where neither can be had.
HMODULE SystemModule(const wchar_t *name);

// Every system function the layer calls through a pointer, one row each (as SQLite's aSyscall[]):
// the lookups, the table, a probe's failing stand-ins and the test's list of calls all come from
// here, so that a new call is one row.
//
//   CALL(module, name, failure, error)  a call whose failure the layer must survive soundly (a
//       line, no hang, no success reported): a probe can point it at a stand-in that gives the
//       failure with that error, since Windows gives no way to make it fail on demand
//   FUNCTION(module, name, type)        a function looked up, and nothing more
//
// module says where it comes from. Imported: in every Windows the library loads on. Kernel32 and
// Ntdll: newer than Windows XP, or not documented for import, looked up where every process has
// them loaded, and null where the system lacks them; an import would keep the library from
// loading there. Msi and User32: looked up the first time a host's export needs them, in the
// module SystemModule finds, since an import would load them into every process that loads the
// library (services and custom action servers among them).
#define TOVRIK_SYSTEM_CALLS(CALL, FUNCTION)                                                        \
  CALL(Imported, CreateFileW, INVALID_HANDLE_VALUE, ERROR_ACCESS_DENIED)                           \
  CALL(Imported, MultiByteToWideChar, 0, ERROR_NO_UNICODE_TRANSLATION)                             \
  CALL(Imported, WideCharToMultiByte, 0, ERROR_NO_UNICODE_TRANSLATION)                             \
  CALL(Imported, CreateNamedPipeW, INVALID_HANDLE_VALUE, ERROR_NO_SYSTEM_RESOURCES)                \
  CALL(Imported, CreateEventW, nullptr, ERROR_NOT_ENOUGH_MEMORY)                                   \
  CALL(Imported, ReadFile, FALSE, ERROR_NOT_ENOUGH_MEMORY)                                         \
  CALL(Imported, CreateProcessW, FALSE, ERROR_ACCESS_DENIED)                                       \
  CALL(Kernel32, InitializeProcThreadAttributeList, FALSE, ERROR_NOT_ENOUGH_MEMORY)                \
  CALL(Kernel32, UpdateProcThreadAttribute, FALSE, ERROR_INVALID_PARAMETER)                        \
  /* A clean-up that returns nothing cannot fail: its stand-in leaves it undone. */                \
  CALL(Kernel32, DeleteProcThreadAttributeList, (void)0, ERROR_SUCCESS)                            \
  CALL(Kernel32, GetFinalPathNameByHandleW, 0, ERROR_INVALID_FUNCTION)                             \
  CALL(Kernel32, SetFileInformationByHandle, FALSE, ERROR_ACCESS_DENIED)                           \
  CALL(Kernel32, GetFileInformationByHandleEx, FALSE, ERROR_INVALID_FUNCTION)                      \
  /* The machine: Windows 10 1709 and later, and XP SP2 and later. */                              \
  FUNCTION(Kernel32, IsWow64Process2, BOOL(WINAPI *)(HANDLE, USHORT *, USHORT *))                  \
  FUNCTION(Kernel32, IsWow64GuestMachineSupported, HRESULT(WINAPI *)(USHORT, BOOL *))              \
  FUNCTION(Kernel32, IsWow64Process, BOOL(WINAPI *)(HANDLE, BOOL *))                               \
  /* The system's own upper-case table, as the file system uses it. */                             \
  FUNCTION(Ntdll, RtlUpcaseUnicodeChar, WCHAR(WINAPI *)(WCHAR))                                    \
  /* Windows Installer 1.0 has them all; an installer handle is an unsigned long. */               \
  FUNCTION(Msi, MsiGetPropertyW, UINT(WINAPI *)(unsigned long, LPCWSTR, LPWSTR, DWORD *))          \
  FUNCTION(Msi, MsiCreateRecord, unsigned long(WINAPI *)(UINT))                                    \
  FUNCTION(Msi, MsiRecordSetStringW, UINT(WINAPI *)(unsigned long, UINT, LPCWSTR))                 \
  FUNCTION(Msi, MsiProcessMessage, int(WINAPI *)(unsigned long, int, unsigned long))               \
  FUNCTION(Msi, MsiCloseHandle, UINT(WINAPI *)(unsigned long))                                     \
  FUNCTION(Msi, MsiGetMode, BOOL(WINAPI *)(unsigned long, int))                                    \
  FUNCTION(Msi, MsiRecordSetInteger, UINT(WINAPI *)(unsigned long, UINT, int))                     \
  FUNCTION(Msi, MsiRecordGetStringW, UINT(WINAPI *)(unsigned long, UINT, LPWSTR, DWORD *))         \
  FUNCTION(Msi, MsiGetActiveDatabase, unsigned long(WINAPI *)(unsigned long))                      \
  FUNCTION(Msi, MsiDatabaseOpenViewW, UINT(WINAPI *)(unsigned long, LPCWSTR, unsigned long *))     \
  FUNCTION(Msi, MsiViewExecute, UINT(WINAPI *)(unsigned long, unsigned long))                      \
  FUNCTION(Msi, MsiViewFetch, UINT(WINAPI *)(unsigned long, unsigned long *))                      \
  FUNCTION(Msi, MsiGetComponentStateW, UINT(WINAPI *)(unsigned long, LPCWSTR, int *, int *))       \
  FUNCTION(Msi, MsiGetTargetPathW, UINT(WINAPI *)(unsigned long, LPCWSTR, LPWSTR, DWORD *))        \
  FUNCTION(Msi, MsiSetPropertyW, UINT(WINAPI *)(unsigned long, LPCWSTR, LPCWSTR))                  \
  FUNCTION(Msi, MsiFormatRecordW, UINT(WINAPI *)(unsigned long, unsigned long, LPWSTR, DWORD *))   \
  /* The NSIS installer's window. */                                                               \
  FUNCTION(User32, FindWindowExW, HWND(WINAPI *)(HWND, HWND, LPCWSTR, LPCWSTR))                    \
  FUNCTION(User32, GetDlgItem, HWND(WINAPI *)(HWND, int))                                          \
  FUNCTION(User32, SendMessageW, LRESULT(WINAPI *)(HWND, UINT, WPARAM, LPARAM))

enum class Module { Imported, Kernel32, Ntdll, Msi, User32 };

// The table: one entry per row, by its Win32 name.
template <typename Type> using TypeOf = Type;
struct SystemCalls {
#define TOVRIK_CALL_ENTRY(module, name, failure, error) decltype(&::name) name = nullptr;
#define TOVRIK_FUNCTION_ENTRY(module, name, type) TypeOf<type> name = nullptr;
  TOVRIK_SYSTEM_CALLS(TOVRIK_CALL_ENTRY, TOVRIK_FUNCTION_ENTRY)
#undef TOVRIK_CALL_ENTRY
#undef TOVRIK_FUNCTION_ENTRY
};

// The table with the rows of the imported functions, kernel32's and ntdll's filled in, the
// looked-up ones null where the system lacks them.
const SystemCalls &Calls();
// The table with a module's rows filled in too, each looked up the first time it is asked for;
// null where the module or one of its functions cannot be had.
const SystemCalls *CallsWith(Module module);

// Points the table's entry of a CALL row (by its Win32 name, "CreateEventW") at another function
// of the same type, or back at the system's with null. False where no CALL row has that name. For
// the probes only: the layer itself never calls it.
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
