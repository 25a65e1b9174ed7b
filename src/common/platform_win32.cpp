// The Win32 half of the platform layer: the only file that includes windows.h.

#include "common/platform.h"

#include <windows.h>

#include <vector>

namespace tovrik::platform {

namespace {
// Closes a handle on every way out, an exception included.
struct HandleCloser {
  HANDLE handle;
  ~HandleCloser() { CloseHandle(handle); }
};
} // namespace

void CloseHandleOf(HandleKind kind, void *raw) noexcept {
  if (kind == HandleKind::Listing) {
    FindClose(static_cast<HANDLE>(raw));
  } else {
    CloseHandle(static_cast<HANDLE>(raw));
  }
}

std::uint32_t ModuleFileName(const char *moduleName, char *buffer, std::uint32_t size) {
  return GetModuleFileNameA(GetModuleHandleA(moduleName), buffer, size);
}

bool IsAnsiLeadByte(unsigned char byte) {
  return IsDBCSLeadByte(byte) != FALSE;
}

std::string CommandLine() {
  return GetCommandLineA();
}

std::string CurrentDirectory() {
  const DWORD size = GetCurrentDirectoryA(0, nullptr);
  if (size == 0) {
    return std::string();
  }
  std::string directory(size, '\0');
  const DWORD length = GetCurrentDirectoryA(size, directory.data());
  if (length == 0 || length >= size) {
    return std::string();
  }
  directory.resize(length);
  return directory;
}

std::optional<std::string> EnvironmentVariable(const std::string &name) {
  const DWORD size = GetEnvironmentVariableA(name.c_str(), nullptr, 0);
  if (size == 0) {
    // Only this error means not set; a variable set to nothing may also yield 0.
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
      return std::nullopt;
    }
    return std::string();
  }
  std::string value(size, '\0');
  const DWORD length = GetEnvironmentVariableA(name.c_str(), value.data(), size);
  if (length >= size) {
    return std::nullopt;
  }
  value.resize(length);
  return value;
}

bool ReadFileBytes(const std::string &path, std::string &bytes) {
  // The C runtime's fopen shares reading and writing, and so does this.
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return false;
  }
  // A list too large for memory ends the run with bad_alloc; the file must not stay open.
  const HandleCloser closer{file};
  bytes.clear();
  std::vector<char> chunk(64 * 1024);
  DWORD got = 0;
  while (ReadFile(file, chunk.data(), static_cast<DWORD>(chunk.size()), &got, nullptr) && got > 0) {
    bytes.append(chunk.data(), got);
  }
  return true;
}

// Opens without asking for any access (backup semantics lets CreateFile open a directory), so that
// no sharing mode of another opener is in the way.
static HANDLE OpenForQuery(const std::string &path) {
  return CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

FileKind QueryFileKind(const std::string &path) {
  HANDLE file = OpenForQuery(path);
  if (file == INVALID_HANDLE_VALUE) {
    return FileKind::Missing;
  }
  const HandleCloser closer{file};
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file, &info)) {
    return FileKind::Missing;
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return FileKind::Directory;
  }
  // A device (D:\x\NUL opens the null device) is no file.
  return GetFileType(file) == FILE_TYPE_DISK ? FileKind::RegularFile : FileKind::Other;
}

ScriptFile CreateScriptFile(const std::string &path) {
  // Readers may look (a virus scanner holding the file must not stop the run), writers may not.
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  return ScriptFile(file == INVALID_HANDLE_VALUE ? nullptr : file);
}

void WriteScriptFile(const ScriptFile &file, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD written = 0;
    const DWORD want = static_cast<DWORD>(bytes.size() < 0x10000000 ? bytes.size() : 0x10000000);
    if (!WriteFile(static_cast<HANDLE>(file.Raw()), bytes.data(), want, &written, nullptr) ||
        written == 0) {
      return;
    }
    bytes.remove_prefix(written);
  }
}

void RemoveFile(const std::string &path) {
  DeleteFileA(path.c_str());
}

static void CopyEntry(const WIN32_FIND_DATAA &data, ListingEntry &entry) {
  entry.attributes = data.dwFileAttributes;
  entry.name = data.cFileName;
  entry.alternateName = data.cAlternateFileName;
}

Listing OpenListing(const std::string &pattern, ListingEntry &entry) {
  WIN32_FIND_DATAA data;
  HANDLE found = FindFirstFileA(pattern.c_str(), &data);
  if (found == INVALID_HANDLE_VALUE) {
    return Listing();
  }
  // Owned from here, so that it is closed if copying the first entry fails.
  Listing listing(found);
  CopyEntry(data, entry);
  return listing;
}

ListingStep NextListingEntry(const Listing &listing, ListingEntry &entry) {
  WIN32_FIND_DATAA data;
  if (!FindNextFileA(static_cast<HANDLE>(listing.Raw()), &data)) {
    return GetLastError() == ERROR_NO_MORE_FILES ? ListingStep::End : ListingStep::Failed;
  }
  CopyEntry(data, entry);
  return ListingStep::Entry;
}

bool QueryFileIdentity(const std::string &path, FileIdentity &identity) {
  HANDLE file = OpenForQuery(path);
  if (file == INVALID_HANDLE_VALUE) {
    return false;
  }
  const HandleCloser closer{file};
  BY_HANDLE_FILE_INFORMATION info;
  const bool known = GetFileInformationByHandle(file, &info) != FALSE;
  if (known) {
    identity.volumeSerial = info.dwVolumeSerialNumber;
    identity.fileIndex = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  }
  return known;
}

bool SystemDirectory(std::string &directory) {
  char buffer[MAX_PATH];
  const UINT length = GetSystemDirectoryA(buffer, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) {
    return false;
  }
  directory.assign(buffer, length);
  return true;
}

bool StartHiddenProcess(const std::string &application, std::string &commandLine,
                        ProcessHandles &handles) {
  STARTUPINFOA startup;
  ZeroMemory(&startup, sizeof startup);
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process;
  ZeroMemory(&process, sizeof process);
  if (!CreateProcessA(application.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                      CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process)) {
    return false;
  }
  handles.process = Handle<HandleKind::Process>(process.hProcess);
  handles.thread = Handle<HandleKind::Thread>(process.hThread);
  return true;
}

void WaitForProcess(const Handle<HandleKind::Process> &process) {
  WaitForSingleObject(static_cast<HANDLE>(process.Raw()), INFINITE);
}

unsigned AnsiCodePage() {
  return GetACP();
}

unsigned OemCodePage() {
  return GetOEMCP();
}

std::optional<std::string> ConvertCodePage(std::string_view text, unsigned from, unsigned to) {
  if (text.empty()) {
    return std::string();
  }
  const int size = static_cast<int>(text.size());
  const int wide = MultiByteToWideChar(from, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
  if (wide <= 0) {
    return std::nullopt;
  }
  std::wstring utf16(static_cast<std::size_t>(wide), L'\0');
  MultiByteToWideChar(from, MB_ERR_INVALID_CHARS, text.data(), size, utf16.data(), wide);
  // UTF-8 takes neither flag nor a default-character report; it fails only on lone surrogates.
  const bool utf8 = to == CP_UTF8;
  const DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
  BOOL usedDefault = FALSE;
  BOOL *reportDefault = utf8 ? nullptr : &usedDefault;
  const int bytes =
      WideCharToMultiByte(to, flags, utf16.data(), wide, nullptr, 0, nullptr, reportDefault);
  if (bytes <= 0 || usedDefault) {
    return std::nullopt;
  }
  std::string converted(static_cast<std::size_t>(bytes), '\0');
  WideCharToMultiByte(to, flags, utf16.data(), wide, converted.data(), bytes, nullptr,
                      reportDefault);
  if (usedDefault) {
    return std::nullopt;
  }
  return converted;
}

std::optional<std::string> ShortPathName(const std::string &path) {
  const DWORD size = GetShortPathNameA(path.c_str(), nullptr, 0);
  if (size == 0) {
    return std::nullopt;
  }
  std::string shortPath(size, '\0');
  const DWORD length = GetShortPathNameA(path.c_str(), shortPath.data(), size);
  if (length == 0 || length >= size) {
    return std::nullopt;
  }
  shortPath.resize(length);
  return shortPath;
}

} // namespace tovrik::platform
