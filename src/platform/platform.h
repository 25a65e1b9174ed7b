#pragma once

// The few operations of the operating system that the stages need, and nothing more. The Win32
// implementation is the only code that includes windows.h; the unit tests link a fake instead,
// which serves files and directories from memory, records every call and fails any on demand.
// All text is bytes in the process's ANSI code page unless an encoding or a code page is named.
// The file system's own names are UTF-16: the operations that take or give a name in a run's
// encoding convert it exactly on the way, and a text with no exact form there is none.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrik::platform {

// The encoding a run keeps its text in: ANSI bytes for ProcessFiles, whose caller and script are
// ANSI; UTF-8 for the installer exports, whose callers hand over UTF-16 and whose ngen takes it.
enum class Encoding { Ansi, Utf8 };

// ---- Handles --------------------------------------------------------------------------------

// Kernel: what the Win32 half holds for itself (an event, a pipe, a file opened to ask about it);
// Installer: a Windows Installer object it opened (a record, a view, the database).
enum class HandleKind {
  Listing,
  ScriptFile,
  LogFile,
  Process,
  Thread,
  InputFile,
  Kernel,
  Installer
};

// Closes a handle of that kind the one way that kind is closed. Never throws: it runs in
// destructors.
void CloseHandleOf(HandleKind kind, void *raw) noexcept;

// Owns one handle that the layer handed out and closes it on every way out, an exception included.
// The kind is part of the type, so a listing cannot be passed where a script file is expected.
template <HandleKind Kind> class Handle {
public:
  Handle() = default;
  explicit Handle(void *raw) : raw_(raw) {}
  Handle(const Handle &) = delete;
  Handle &operator=(const Handle &) = delete;
  Handle(Handle &&other) noexcept : raw_(other.raw_) { other.raw_ = nullptr; }
  Handle &operator=(Handle &&other) noexcept {
    if (this != &other) {
      Close();
      raw_ = other.raw_;
      other.raw_ = nullptr;
    }
    return *this;
  }
  ~Handle() { Close(); }

  explicit operator bool() const { return raw_ != nullptr; }
  void *Raw() const { return raw_; }
  // Closes it now; the guard then holds nothing.
  void Close() noexcept {
    if (raw_ != nullptr) {
      void *raw = raw_;
      raw_ = nullptr;
      CloseHandleOf(Kind, raw);
    }
  }

private:
  void *raw_ = nullptr;
};

// ---- This module ----------------------------------------------------------------------------

// The full path in UTF-8 of the loaded module of that file name (of the executable when none is
// loaded), asked for in UTF-16 (GetModuleFileNameW) until it fits whole: the ANSI form gives a
// best-fit stand-in for a name with no ANSI form, which is another folder's name, and under a
// double-byte code page cuts a long one without a sign. Nullopt where it cannot be had whole.
std::optional<std::string> ModuleFileNameUtf8(const char *moduleName);

// Whether a byte leads a double-byte character in the ANSI code page.
bool IsAnsiLeadByte(unsigned char byte);

// Whether a byte leads a double-byte character in the console (OEM) code page.
bool IsOemLeadByte(unsigned char byte);

// The full path in UTF-8 of the module this code is linked into, found by an address of its own
// (GetModuleHandleExW), so that two copies loaded from two folders each find their own; nullopt
// where it cannot be had whole.
std::optional<std::string> OwnModuleFileNameUtf8();

// ---- This process ---------------------------------------------------------------------------

// GetCommandLineW: the command line exactly as the process was started with it, before the C
// runtime has split it.
std::u16string CommandLine();

// GetCurrentDirectoryW in the encoding; empty when it cannot be had or has no form there.
std::string CurrentDirectory(Encoding encoding);

// GetEnvironmentVariableA: names compare without regard to case. Nullopt when it is not set.
std::optional<std::string> EnvironmentVariable(const std::string &name);

// ---- Files ----------------------------------------------------------------------------------

// The system's errors that the stages tell apart; others they only report.
inline constexpr std::uint32_t kErrorFileNotFound = 2;
inline constexpr std::uint32_t kErrorPathNotFound = 3;
inline constexpr std::uint32_t kErrorPathTooLong = 206; // ERROR_FILENAME_EXCED_RANGE
// What a missing file or folder gives: 2, or 3 where a folder on its way is missing too.
inline constexpr bool IsMissing(std::uint32_t error) {
  return error == kErrorFileNotFound || error == kErrorPathNotFound;
}

// The whole of a file's bytes. False only when it cannot be opened, with the system's error; a
// read that fails part way yields what came before.
bool ReadFileBytes(const std::string &path, Encoding encoding, std::string &bytes,
                   std::uint32_t *error = nullptr);

// BeyondPathLimit: a path of MAX_PATH units or more, which no call opens (see WidePath).
enum class FileKind { Missing, RegularFile, Directory, Other, BeyondPathLimit };

// What the path names, found by opening it (no access asked for): links are followed, and no byte
// is a wildcard. Missing wherever it cannot be opened. (The C runtime's _stat is built on
// FindFirstFile on Windows: < > " match as wildcards there, and a link counts as itself.) It asks
// only for the attributes (GetFileInformationByHandleEx, FileBasicInfo, where it exists): it is
// paid once per name found.
FileKind QueryFileKind(const std::string &path, Encoding encoding);

// A file a caller named, read whole for a run: opened for reading as every open of a caller's
// path is (SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, so that a pipe's server can never act
// as the caller), refused before any read where it is no file on a disk (a pipe, a device, NUL)
// or holds more than limit bytes, and with the final path of the very handle read
// (GetFinalPathNameByHandleW: links, mount points and short forms resolved), in its plain form
// ("C:\x", "\\server\share\x"). A path of MAX_PATH units or more does not open (206).
enum class NamedFileRefusal { None, CannotOpen, NotOnDisk, TooLarge, ReadFailed };
struct NamedFileBytes {
  NamedFileRefusal refusal = NamedFileRefusal::CannotOpen;
  std::uint32_t error = 0; // the system's, where it did not open or the read failed
  std::string bytes;
  std::optional<std::string> finalPath; // UTF-8; nullopt where the system cannot say
  std::uint32_t finalPathError = 0;
};
NamedFileBytes ReadNamedFile(const std::string &utf8Path, std::size_t limit);

// Where a file or directory a caller named lies on disk: its final path, as ReadNamedFile gives
// one, opened with no access asked (a folder by its name without the separators after it, a
// volume's root with its own). Nullopt with the system's error where it does not open, is no file
// on a disk (ERROR_BAD_FILE_TYPE), is a file named with a separator after it (ERROR_DIRECTORY) or
// the system cannot say.
std::optional<std::string> FinalPathOf(const std::string &utf8Path, std::uint32_t &error);

// Creates or empties the file and opens it for writing; other openers may only read it meanwhile.
// Holds nothing when it cannot be opened.
using ScriptFile = Handle<HandleKind::ScriptFile>;
ScriptFile CreateScriptFile(const std::string &path);
// Writes what it can; a short write (a full disk) is not reported.
void WriteScriptFile(const ScriptFile &file, std::string_view bytes);

void RemoveFile(const std::string &path);

// A run's log, opened once for the run at a UTF-8 path and appended to, created where it does not
// exist; others may read, append and delete meanwhile. A run elevated by an installer must not
// append to a file that whoever can write a folder on the log's path has chosen, so the file
// opened must be the one the path names on every component: no folder on the way, its root
// included, is a reparse point (a junction, a symbolic link, a mount point), each opened itself
// before anything is created; the name itself is opened, never what a link leads to; a reparse
// point, a file of more than one name and anything that is no file on a disk are refused; and the
// handle's final path must be the root's final path and the rest of the full path asked (short
// forms expanded, names compared as the file system compares them), so that a link that shows no
// reparse point is refused too. A drive alias involves no reparse point (a SUBST drive, a mapped
// drive), and its root's final path is its folder or share. A file this call created and then
// refused is deleted.
enum class LogRefusal {
  None,
  CannotOpen,
  LinkOnPath, // where: the folder that is a reparse point
  ReparsePoint,
  HardLinked,
  NotOnDisk,
  Elsewhere,
  NoFinalPath
};
struct LogOpening {
  LogRefusal refusal = LogRefusal::CannotOpen;
  std::uint32_t error = 0; // the system's, where it did not open or has no final path
  std::string where;       // Elsewhere: where the file opened lies, in UTF-8
  bool leftBehind = false; // the file this call created could not be deleted again
};
using LogFile = Handle<HandleKind::LogFile>;
LogFile OpenLogFile(const std::string &path, LogOpening &opening);
// Writes what it can: 0 once every byte is written, else the system's error (ERROR_DISK_FULL, 112),
// the bytes that fitted written.
std::uint32_t AppendToLogFile(const LogFile &file, std::string_view bytes);

// CreateFileW of a UTF-8 path for reading, shared with every other opener, readers, writers and
// deleters alike, so that it stands in no installer's way. Holds nothing where it does not open,
// with the system's error; nor, with error 0, where it opens something that is no file on a disk
// (a device such as NUL or COM1, or a pipe), whose read could wait for ever.
using InputFile = Handle<HandleKind::InputFile>;
InputFile OpenInputFile(const std::string &utf8Path, std::uint32_t &error);
// Up to size bytes from offset into bytes, fewer where the file ends first. False where the read
// fails.
bool ReadInputFile(const InputFile &file, std::uint32_t offset, std::uint32_t size,
                   std::string &bytes);

// ---- Directory listings ---------------------------------------------------------------------

inline constexpr std::uint32_t kAttributeDirectory = 0x10;
inline constexpr std::uint32_t kAttributeReparsePoint = 0x400;

// One item of a listing, its names as the file system has them in UTF-16, converted exactly. (An
// ANSI listing would hand back a best-fit stand-in for a name with no ANSI form, which is another
// name: the fullwidth "．．＼x" lists as "..\x".)
struct ListingItem {
  std::uint32_t attributes = 0;
  std::optional<std::string> name;          // in the run's encoding; nullopt: no form there
  std::optional<std::string> alternateName; // the 8.3 name; nullopt: none, or no form there
  std::string shown;           // the long name in UTF-8, to show (a lone surrogate as U+FFFD)
  std::string folded;          // the long name upper-cased as the file system compares names
  std::string foldedAlternate; // the 8.3 name likewise; empty where there is none
};

enum class ListingStep { Item, End, Failed };

// FindFirstFileW: holds nothing when the listing cannot be opened (error says why, where given),
// else item is the first one listed. A path of MAX_PATH units or more fails with
// kErrorPathTooLong.
using Listing = Handle<HandleKind::Listing>;
Listing OpenListing(const std::string &pattern, Encoding encoding, ListingItem &item,
                    std::uint32_t *error = nullptr);
// FindNextFileW: End on ERROR_NO_MORE_FILES, Failed on any other error.
ListingStep NextListingItem(const Listing &listing, Encoding encoding, ListingItem &item);

// A name as the file system compares names (ordinal, each UTF-16 unit upper-cased by the system's
// table, as CompareStringOrdinal ignoring case does), as UTF-8: two names are the same name where
// these agree. Nullopt where the text is no text in its encoding.
std::optional<std::string> FoldName(std::string_view text, Encoding encoding);

// The name the last component of a UTF-8 path has on disk, as a listing gives it (FindFirstFileW
// of the path itself, no link followed): the case it was made in, the long name for an 8.3 one.
// Nullopt where nothing is listed there or the name has no UTF-8 form.
std::optional<std::string> NameOnDisk(const std::string &utf8Path);

// Volume serial number and file index: the same for a directory and every link that leads to it.
struct FileIdentity {
  std::uint32_t volumeSerial = 0;
  std::uint64_t fileIndex = 0;
  bool operator==(const FileIdentity &other) const {
    return volumeSerial == other.volumeSerial && fileIndex == other.fileIndex;
  }
};
bool QueryFileIdentity(const std::string &path, Encoding encoding, FileIdentity &identity);

// ---- Processes ------------------------------------------------------------------------------

// GetSystemDirectoryA, and GetSystemWindowsDirectoryW (the shared Windows directory, also on a
// terminal server) in the encoding; nullopt where it cannot be had or has no form there.
std::optional<std::string> SystemDirectory();
std::optional<std::string> WindowsDirectory(Encoding encoding);

// What Windows itself runs on, asked of the system (IsWow64Process2 where it exists, else
// IsWow64Process, both looked up so that the library loads where neither exists): a 32-bit
// process cannot tell from its own bitness. DecodeMachine (platform/machine.h) reads the answers.
struct Machine {
  bool is64Bit = false;
  bool isArm64 = false;
  bool runsX64 = false; // x64 code runs: a 64-bit x86 Windows, or an ARM64 one that emulates it
};
Machine QueryMachine();

// GetVersionExW's major and minor version. Without a manifest that names them, Windows 8.1 and
// later say 6.2, which still tells Vista (6.0) from what came before.
struct WindowsVersion {
  unsigned major = 0;
  unsigned minor = 0;
};
WindowsVersion QueryWindowsVersion();

struct ProcessHandles {
  Handle<HandleKind::Process> process;
  Handle<HandleKind::Thread> thread;
};

// CreateProcessA of application with commandLine, no window (CREATE_NO_WINDOW only), no handles
// inherited, the caller's environment and current directory.
bool StartHiddenProcess(const std::string &application, std::string &commandLine,
                        ProcessHandles &handles);
// How long a run may take, for a program whose work has no end the caller can know (ngen
// compiling a queue): waited for in slices of askEveryMs, goOn asked after each one, and the
// program ended (TerminateProcess) once it has run limitMs or goOn says no.
struct RunLimit {
  std::uint32_t limitMs = 0;
  std::uint32_t askEveryMs = 500;
  std::function<bool()> goOn = nullptr; // empty: always go on
};

// How a run ended: by itself, or by its caller at the limit or because goOn said no.
enum class RunEnd { Itself, AtLimit, Stopped };

// One run of a program, started by CreateProcessW and waited for, without a time limit unless
// one is given.
struct ProgramRun {
  bool started = false;
  std::uint32_t error = 0;    // the system's, where it did not start
  std::uint32_t exitCode = 0; // where it did
  RunEnd end = RunEnd::Itself;
  std::string output; // its standard output and error as written, up to the limit asked
  std::uint64_t outputDropped = 0; // the bytes written beyond that limit, read and dropped
  std::uint32_t outputError = 0;   // the system's, where reading the output failed part way
};

// Runs application with commandLine, both UTF-8 and converted to UTF-16 on the way (so that every
// character reaches the program as it is), with no window, the caller's environment and directory
// (UTF-8) as its current one. Its standard input is the NUL device, so that a program that reads
// it sees its end; its output and error are one pipe, read while it runs, so that a program that
// writes much never blocks on a full pipe. It inherits those handles and no other. Once it has
// ended, what it wrote is read to the pipe's end, or until nothing more is waiting where a process
// it started holds the pipe open. With a limit, a program ended by it is the only process ended:
// what it started is its own.
ProgramRun RunHiddenProgramUtf8(const std::string &application, const std::string &commandLine,
                                const std::string &directory, std::size_t outputLimit,
                                const RunLimit *limit = nullptr);
// Waits with no time limit.
void WaitForProcess(const Handle<HandleKind::Process> &process);

// ---- Code pages -----------------------------------------------------------------------------

inline constexpr unsigned kCodePageUtf8 = 65001;

unsigned AnsiCodePage();
unsigned OemCodePage();

// Text from one code page into another through UTF-16, exactly: nullopt where a byte is not valid
// in the source or a character has no exact form (no best-fit stand-in) in the target.
std::optional<std::string> ConvertCodePage(std::string_view text, unsigned from, unsigned to);

// The 8.3 form of an existing path, in the path's encoding (GetShortPathNameA for ANSI, as the
// script has always been written; GetShortPathNameW for UTF-8, converted exactly); nullopt on
// failure.
std::optional<std::string> ShortPathName(const std::string &path, Encoding encoding);

// ---- Windows Installer ----------------------------------------------------------------------
// msi.dll is the one the installer has loaded, or else the one in the system directory by its
// full path, looked up when first needed so that the library imports nothing of it.

// What a custom action gives the installer ("Custom Action Return Values"): success, its user's
// cancel, a failure that fails the installation, or a handle that is no session's.
inline constexpr std::uint32_t kErrorSuccess = 0;
inline constexpr std::uint32_t kErrorInvalidHandle = 6;
inline constexpr std::uint32_t kErrorInstallUserExit = 1602;
inline constexpr std::uint32_t kErrorInstallFailure = 1603;

// A property of an installer session (MsiGetPropertyW), in UTF-8; nullopt where msi.dll or the
// property cannot be had, with the reason: ERROR_INVALID_HANDLE where the session is none, or
// where there is no msi.dll whose installer could have called; ERROR_NO_UNICODE_TRANSLATION
// where the value holds a lone surrogate, which no UTF-8 holds.
inline constexpr std::uint32_t kErrorNoUnicodeTranslation = 1113;
std::optional<std::string> InstallerProperty(std::uint32_t session, const std::string &name,
                                             std::uint32_t *error = nullptr);
// One line into the installer's log: MsiProcessMessage, INSTALLMESSAGE_INFO, with a record whose
// field 0 is "[1]" and field 1 the line, so that brackets in it are not read as formatting.
void InstallerMessage(std::uint32_t session, const std::string &utf8Line);

// Where in the installer's script the action runs (MsiGetMode): as the script is carried out
// (a deferred action), at its commit, in its rollback, or not from the script at all.
enum class InstallerPhase { Immediate, Scheduled, Commit, Rollback };
InstallerPhase QueryInstallerPhase(std::uint32_t session);

// What the installer's user interface says to a progress message: go on, or the user cancelled.
enum class InstallerReply { Go, Cancel };
// INSTALLMESSAGE_ACTIONSTART: the action's name, its description, and the template that each
// ActionData message fills in ("[1]"), so that the window names the action and each step of it.
InstallerReply InstallerActionStart(std::uint32_t session, const std::string &action,
                                    const std::string &description);
// INSTALLMESSAGE_ACTIONDATA with one field, the step's text.
InstallerReply InstallerActionData(std::uint32_t session, const std::string &utf8Text);
// INSTALLMESSAGE_PROGRESS with three integer fields: its kind, field 1 ("Adding Custom Actions to
// the ProgressBar": 1 says how the action reports, 2 moves the bar, 3 adds ticks to the total),
// and the two values that go with it.
enum class Progress { ActionInfo = 1, Move = 2, AddTicks = 3 };
InstallerReply InstallerProgress(std::uint32_t session, Progress kind, int value, int more);

// One row of the package's File table with its component's directory (from the Component
// table), in UTF-8.
struct InstallerFileRow {
  std::string fileName;  // the FileName column: "short|long", or one name that is both
  std::string component; // Component_
  std::string directory; // the component's Directory_
};
// The rows of the session's File table whose FileName the test takes, in table order, and how
// many others there were: a row the test does not take is counted and not kept, its other fields
// not read. Nullopt where the tables cannot be read, with the installer's error.
using FileNameTest = bool (*)(std::string_view fileName, const void *context);
struct InstallerFileRows {
  std::vector<InstallerFileRow> taken;
  std::size_t others = 0;
};
std::optional<InstallerFileRows> InstallerFiles(std::uint32_t session, std::uint32_t &error,
                                                FileNameTest take, const void *context);
// A component's states (MsiGetComponentState): as installed before this installation, and what
// the installation does to it; INSTALLSTATE_* values, -1 (unknown) for no change.
struct ComponentState {
  int installed = -1;
  int action = -1;
};
inline constexpr int kInstallStateAdvertised = 1; // INSTALLSTATE_ADVERTISED
inline constexpr int kInstallStateAbsent = 2;     // INSTALLSTATE_ABSENT
inline constexpr int kInstallStateLocal = 3;      // INSTALLSTATE_LOCAL
inline constexpr int kInstallStateSource = 4;     // INSTALLSTATE_SOURCE
std::optional<ComponentState>
InstallerComponentState(std::uint32_t session, const std::string &component, std::uint32_t &error);
// A directory's target path (MsiGetTargetPath), ending in a backslash, in UTF-8.
std::optional<std::string> InstallerTargetPath(std::uint32_t session, const std::string &directory,
                                               std::uint32_t &error);
// Sets properties of the session to one value (MsiSetProperty for each name in turn, the value
// converted once); the installer's error at the first it refused, 0 where it set them all.
std::uint32_t SetInstallerProperty(std::uint32_t session, std::initializer_list<const char *> names,
                                   const std::string &value);
// A text with the session's properties put in (MsiFormatRecord of a record whose field 0 is it).
std::optional<std::string> FormatInstallerText(std::uint32_t session, const std::string &text,
                                               std::uint32_t &error);

} // namespace tovrik::platform
