#pragma once

// The fake half of the platform layer: a file system in memory (drives, directories in a chosen
// listing order, files, directory and file links, case-sensitive directories, short names), code
// pages, and processes that only pretend to run. Every call is recorded in order with its
// arguments, and any can be made to fail.

#include "platform/platform.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fake {

// What a program the run starts answers, in place of the settings by its path.
struct Answer {
  std::uint32_t exitCode = 0;
  std::string output = {};
};

struct Settings {
  std::string moduleFileName = "D:\\Setup\\TOVRIK.DLL";
  std::string moduleFileNameUtf8; // where the name has no ANSI form; else moduleFileName's
  bool pathsInUtf8 = false;       // the test writes the paths it hands the fake in UTF-8
  bool moduleFileNameFails = false;
  unsigned ansiCodePage = 1252; // 932 gives Shift-JIS lead bytes
  unsigned oemCodePage = 437;
  std::string currentDirectory = "C:\\work";        // for relative paths and a bare "\"
  std::u16string commandLine = u"tovrik-check.exe"; // the raw command line
  std::map<std::string, std::string> environment;   // looked up without regard to case
  std::string systemDirectory = "C:\\windows\\system32";
  bool systemDirectoryFails = false;
  std::string windowsDirectory = "C:\\windows";
  bool windowsDirectoryFails = false;
  tovrik::platform::Machine machine; // a 32-bit Windows unless set
  tovrik::platform::WindowsVersion windowsVersion = {10, 0};
  bool startFails = false;
  // For programs started by UTF-8 path: the system's error where one fails to start, and the exit
  // code of one that runs (0 unless set).
  std::map<std::string, std::uint32_t> startErrors;
  std::map<std::string, std::uint32_t> exitCodes;
  // What each program started by UTF-8 path writes to its output.
  std::map<std::string, std::string> programOutput;
  // Asked first with each program's path and command line: its exit code and output, or none for
  // the settings by its path (the settings by its command line below still hold).
  std::function<std::optional<Answer>(const std::string &application,
                                      const std::string &commandLine)>
      answer;
  // By a run's whole command line, over the program's own: its exit code, and how long it runs
  // (none: it ends at once; UINT32_MAX: never, by itself). A run under a limit is waited for in the
  // limit's slices, whose time passes at once, so that a test sees a run ended at its limit or at
  // a slice without waiting; each end is recorded as EndProgram.
  std::map<std::string, std::uint32_t> commandLineExitCodes;
  std::map<std::string, std::uint32_t> runMilliseconds;
  std::map<std::string, std::string> installerProperties; // of the one installer session
  tovrik::platform::InstallerPhase installerPhase = tovrik::platform::InstallerPhase::Scheduled;
  // The user cancels at the Nth ActionData message, or at the ActionStart with 0; -1: never.
  int cancelAtActionData = -1;
  // The user cancels at the Nth progress message that moves the bar; -1: never.
  int cancelAtProgressReport = -1;
  // The package: its File table joined with its components' directories, each component's
  // states, each directory's target path; the error where the tables cannot be read.
  std::vector<tovrik::platform::InstallerFileRow> installerFiles;
  std::uint32_t installerFilesError = 0;
  std::map<std::string, tovrik::platform::ComponentState> componentStates;
  std::map<std::string, std::string> targetPaths;
  std::size_t scriptWriteLimit = SIZE_MAX; // bytes a script write gets through (a full disk)
  // Long path as given -> its 8.3 form, both in the encoding of the call that asks.
  std::map<std::string, std::string> shortPaths;
  // Called with the operation's name before each call; may throw to fail a stage part way, as an
  // allocation just before the call would. Not called where nothing can fail: before writing the
  // script, waiting for a process, closing a handle or removing a file (the last two run in
  // destructors), since nothing is allocated on the way there.
  std::function<void(std::string_view operation)> beforeCall;
  // Files opened for reading by UTF-8 path (exactly as given): the system's error where one does
  // not open, and those whose reads fail.
  std::map<std::string, std::uint32_t> inputOpenErrors;
  // The bytes the logs' disk has room for.
  std::size_t logRoom = static_cast<std::size_t>(-1);
  // Paths (UTF-8, exactly as given) whose final path the system cannot say.
  std::vector<std::string> finalPathFails;
  std::vector<std::string> inputReadFails;
  // Called when the interpreter is started, with its command line, while the script exists.
  std::function<void(const std::string &commandLine)> onStart;
};

Settings &Configure();

// Empties the file system and the call record, and restores every setting.
void Reset();

// Every call so far, each as "Operation argument" (arguments joined by " | ").
const std::vector<std::string> &Calls();
// The calls of one operation, with the operation's name and its space removed.
std::vector<std::string> CallsOf(std::string_view operation);
// The names of the operations called, in order.
std::vector<std::string> Operations();

// ---- File system --------------------------------------------------------------------------
// Paths are Windows paths ("D:\Apps\bin") in the ANSI code page of the moment, or in UTF-8 with
// Settings::pathsInUtf8 (for names that have no ANSI form); parents are made as needed. Names are
// kept in UTF-16, as the file system keeps them, and each operation converts its path from the
// run's encoding exactly. Children list in the order they were added. Every operation sees a path
// only up to its first NUL, as the C-string calls do.
void AddDirectory(const std::string &path, std::uint32_t extraAttributes = 0);
void AddFile(const std::string &path, std::string contents = {}, std::string alternateName = {});
// A directory link: lists with 0x410 and leads to target, which need not exist yet. One that shows
// no reparse point lists with 0x10, as Wine shows a host's symbolic link opened itself.
void AddDirectoryLink(const std::string &path, const std::string &target,
                      bool showsReparsePoint = true);
// A drive letter that names a folder (SUBST) or a share (a mapped drive, "\\srv\share"): no
// reparse point, and paths below it lie where the folder or share is.
void AddDriveAlias(const std::string &drive, const std::string &target);
// A file link: lists with 0x400 only, and leads to target (a file, a directory, or nothing).
void AddFileLink(const std::string &path, const std::string &target);
void SetAlternateName(const std::string &path, std::string alternateName);
// An item of exactly this name (UTF-8) in the directory, which no path could name: a separator or
// a wildcard in it, or only dots, as a share from another system can list one.
void AddOddName(const std::string &directory, const std::string &utf8Name, bool isDirectory);
void SetCaseSensitive(const std::string &directory);
// The listing cannot be opened.
void FailListing(const std::string &directory);
// FindNextFileA fails after this many entries (the dot entries count) have been given.
void FailListingAfter(const std::string &directory, int entries);
// The identity of this path, exactly as given, cannot be read (that of its target still can).
void FailIdentity(const std::string &path);
void SetReadOnly(const std::string &path);
// The file has this many names (hard links), the one given among them.
void SetNames(const std::string &path, int names);

bool Exists(const std::string &path);
bool IsDirectory(const std::string &path);
std::string Contents(const std::string &path);

// Listings, script files, and process and thread handles opened and not yet closed. Closing one
// that is not open is recorded with the argument "<not open>".
int OpenListings();
// Listings asked for while a listing of the same text was open: a walk that lists a directory
// inside itself without end. The fake refuses them, so that such a walk ends and can be told.
int RepeatedListings();
int OpenScriptFiles();
int OpenInputFiles();
int OpenProcessHandles();

// What was appended to a file by UTF-8 path, and the lines written to the installer's log.
std::string Appended(const std::string &path);
const std::vector<std::string> &InstallerLog();
// The current directory each program started by UTF-8 path was given, in order.
const std::vector<std::string> &ProgramDirectories();

} // namespace fake
