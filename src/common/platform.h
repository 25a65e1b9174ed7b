#pragma once

// The few operations of the operating system that the stages need, and nothing more. The Win32
// implementation is the only code that includes windows.h; the unit tests link a fake instead,
// which serves files and directories from memory, records every call and fails any on demand.
// All text is bytes in the process's ANSI code page unless a code page is named.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tovrik::platform {

// ---- This module ----------------------------------------------------------------------------

// Full path of the loaded module of that file name (of the executable when none is loaded) into
// buffer, NUL-terminated. Yields the length written; 0 on failure, and size when the path was cut.
std::uint32_t ModuleFileName(const char *moduleName, char *buffer, std::uint32_t size);

// Whether a byte leads a double-byte character in the ANSI code page.
bool IsAnsiLeadByte(unsigned char byte);

// ---- This process ---------------------------------------------------------------------------

// GetCommandLineA: the command line exactly as the process was started with it, before the C
// runtime has split it.
std::string CommandLine();

// GetCurrentDirectoryA; empty when it cannot be had.
std::string CurrentDirectory();

// GetEnvironmentVariableA: names compare without regard to case. Nullopt when it is not set.
std::optional<std::string> EnvironmentVariable(const std::string &name);

// ---- Files ----------------------------------------------------------------------------------

// The whole of a file's bytes. False only when it cannot be opened; a read that fails part way
// yields what came before.
bool ReadFileBytes(const std::string &path, std::string &bytes);

enum class FileKind { Missing, RegularFile, Directory, Other };

// The C runtime's status query (_stat32): Missing wherever it fails.
FileKind QueryFileKind(const std::string &path);

// Creates or empties the file and opens it for writing; other openers may only read it meanwhile.
// Null when it cannot be opened.
using ScriptFile = void *;
ScriptFile CreateScriptFile(const std::string &path);
// Writes what it can; a short write (a full disk) is not reported.
void WriteScriptFile(ScriptFile file, std::string_view bytes);
void CloseScriptFile(ScriptFile file);

void RemoveFile(const std::string &path);

// ---- Directory listings ---------------------------------------------------------------------

inline constexpr std::uint32_t kAttributeDirectory = 0x10;
inline constexpr std::uint32_t kAttributeReparsePoint = 0x400;

struct ListingEntry {
  std::uint32_t attributes = 0;
  std::string name;          // the long name
  std::string alternateName; // the 8.3 name, empty where the file system keeps none
};

enum class ListingStep { Entry, End, Failed };

// FindFirstFileA: null when the listing cannot be opened, else filled with the first entry.
using Listing = void *;
Listing OpenListing(const std::string &pattern, ListingEntry &entry);
// FindNextFileA: End on ERROR_NO_MORE_FILES, Failed on any other error.
ListingStep NextListingEntry(Listing listing, ListingEntry &entry);
void CloseListing(Listing listing);

// Volume serial number and file index: the same for a directory and every link that leads to it.
struct FileIdentity {
  std::uint32_t volumeSerial = 0;
  std::uint64_t fileIndex = 0;
  bool operator==(const FileIdentity &other) const {
    return volumeSerial == other.volumeSerial && fileIndex == other.fileIndex;
  }
};
bool QueryFileIdentity(const std::string &path, FileIdentity &identity);

// ---- Processes ------------------------------------------------------------------------------

bool SystemDirectory(std::string &directory);

struct ProcessHandles {
  void *process = nullptr;
  void *thread = nullptr;
};

// CreateProcessA of application with commandLine, no window (CREATE_NO_WINDOW only), no handles
// inherited, the caller's environment and current directory.
bool StartHiddenProcess(const std::string &application, std::string &commandLine,
                        ProcessHandles &handles);
// Waits with no time limit.
void WaitForProcess(void *process);
void CloseProcessHandle(void *handle);

// ---- Code pages -----------------------------------------------------------------------------

inline constexpr unsigned kCodePageUtf8 = 65001;

unsigned AnsiCodePage();
unsigned OemCodePage();

// Text from one code page into another through UTF-16, exactly: nullopt where a byte is not valid
// in the source or a character has no exact form (no best-fit stand-in) in the target.
std::optional<std::string> ConvertCodePage(std::string_view text, unsigned from, unsigned to);

// GetShortPathNameA: the 8.3 form of an existing path, nullopt on failure.
std::optional<std::string> ShortPathName(const std::string &path);

} // namespace tovrik::platform
