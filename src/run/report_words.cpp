#include "run/report_words.h"

#include "common/text.h"

namespace tovrik::words {

std::string Count(std::size_t count, const char *one, const char *many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// Roots as both reports list them: each in double quotes, "none" for no root.
std::string QuotedList(const StringList &roots) {
  if (roots.empty()) {
    return " none";
  }
  std::string list;
  for (const std::string &root : roots) {
    list += (list.empty() ? " \"" : ", \"") + root + "\"";
  }
  return list;
}

// An entry as both reports show it: its line, its keyword and its value in quotes.
std::string EntryAsListed(std::size_t line, std::string_view keyword, std::string_view value) {
  return "line " + std::to_string(line) + ": " + std::string(keyword) + " \"" + std::string(value) +
         "\"";
}

std::string NoFormInAnsi(unsigned ansiCodePage) {
  return "has no form in the ANSI code page " + std::to_string(ansiCodePage);
}

namespace {

std::string NgenLine(std::string_view ngen, std::string_view arguments) {
  return "ngen " + std::string(ngen) + " " + std::string(arguments) + ": ";
}

constexpr char kBeyondPathLimit[] = "longer than the path limit of 259 characters";
constexpr char kLogOfItsOwn[] = "the log is written only to a file of its own";

} // namespace

std::string NotFound(std::size_t directoriesWalked, std::size_t unlistable) {
  if (directoriesWalked == 0) {
    return "not found: there is no directory to search";
  }
  const std::string found =
      "not found in any of " + Count(directoriesWalked, "directory", "directories");
  return unlistable == 0
             ? found
             : found + " (" + std::to_string(unlistable) + " of them could not be listed)";
}

std::string NoText(ListEncoding listEncoding, unsigned ansiCodePage) {
  switch (listEncoding) {
  case ListEncoding::Utf16LittleEndian:
  case ListEncoding::Utf16BigEndian:
    return "its UTF-16 is no text (a surrogate stands alone, or a byte is left over)";
  case ListEncoding::Utf8:
    return "its bytes are no UTF-8 text";
  case ListEncoding::Ansi:
    break;
  }
  return "it is no text in the ANSI code page " + std::to_string(ansiCodePage);
}

std::string EmptyValueLeftOut() {
  return "its value is empty";
}

std::string Unquotable(unsigned char byte, Carrier carrier) {
  const bool batch = carrier == Carrier::BatchLine;
  if (byte == '"') {
    return std::string("it holds a double quote, which would end its argument") +
           (batch ? " in the batch line" : "");
  }
  return "it holds the control byte 0x" + HexByte(byte) + ", which cannot stand in " +
         (batch ? "a batch line" : "a command line");
}

std::string LeftOutBecause(std::string_view foundAs, std::string_view reason) {
  return (foundAs.empty() ? std::string("left out: ")
                          : "found as " + std::string(foundAs) + ", but left out: ") +
         std::string(reason);
}

std::string NativeHeader(bool uninstall, std::string_view listFile, const StringList &roots) {
  return (uninstall ? "tovrik uninstall: list " : "tovrik install: list ") + std::string(listFile) +
         ", roots" + QuotedList(roots);
}

std::string NativeEntry(std::size_t line, std::string_view keyword, std::string_view value) {
  // Line 0: no line of the list, the package's own file.
  return (line == 0 ? "the package's file \"" + std::string(value) + "\""
                    : EntryAsListed(line, keyword, value)) +
         ": ";
}

std::string NativeLineNumber(std::size_t line) {
  return "line " + std::to_string(line) + ": ";
}

std::string NativeLeftOutNoText(ListEncoding listEncoding, unsigned ansiCodePage) {
  return "left out, " + NoText(listEncoding, ansiCodePage);
}

std::string RootNotTaken(std::string_view root, const RootProblem &problem) {
  std::string why;
  switch (problem.why) {
  case RootProblem::Why::Missing:
    why = "does not exist";
    break;
  case RootProblem::Why::NotADirectory:
    why = "is not a directory";
    break;
  case RootProblem::Why::Unlistable:
    why = "cannot be listed, error " + std::to_string(problem.error);
    break;
  case RootProblem::Why::TooLong:
    why = std::string("is ") + kBeyondPathLimit;
    break;
  }
  return "root \"" + std::string(root) + "\": " + why;
}

std::string NativeFoundAs(std::string_view path) {
  return "found as " + std::string(path);
}

std::string NativeAsWritten() {
  return "as written";
}

std::string ImageKindText(ImageKind kind) {
  switch (kind) {
  case ImageKind::AnyCpu:
    return "AnyCPU";
  case ImageKind::AnyCpu32BitPreferred:
    return "AnyCPU, 32-bit preferred";
  case ImageKind::X86:
    return "x86 only";
  case ImageKind::X64:
    return "x64 only";
  case ImageKind::Arm64:
    return "ARM64 only";
  case ImageKind::OtherMachine:
    return "for another machine";
  case ImageKind::NotAssembly:
    break;
  }
  return "not a .NET assembly";
}

std::string ImageText(ImageKind kind, std::string_view runtimeVersion) {
  return ImageKindText(kind) + ", runtime " +
         (runtimeVersion.empty() ? std::string("unnamed") : std::string(runtimeVersion));
}

std::string NotAnAssembly(const ImageFile &image) {
  if (image.openError) {
    return *image.openError == 0 ? "it is no file on a disk"
                                 : "it cannot be opened, error " + std::to_string(*image.openError);
  }
  std::string why = "not a .NET assembly: ";
  const ImageHeaders &headers = image.headers;
  switch (headers.fault) {
  case ImageFault::None:
    break;
  case ImageFault::Unreadable:
    return why + "it cannot be read";
  case ImageFault::NoDosHeader:
    return why + "no DOS header (MZ), so no program or library at all";
  case ImageFault::NoPeSignature:
    return why + "no PE signature";
  case ImageFault::DamagedPeHeader:
    return why + "its PE headers are cut short or damaged";
  case ImageFault::NoCliHeader:
    return why + "no CLI header";
  case ImageFault::CliHeaderOutside:
    return why + "its CLI header points outside the file";
  case ImageFault::DamagedCliHeader:
    return why + "its CLI header is cut short or damaged";
  case ImageFault::NoMetadata:
    return why + "its metadata root is missing or damaged";
  }
  // A .NET image all the same, for a machine no framework of Windows runs.
  return "a .NET image for the machine 0x" +
         HexByte(static_cast<unsigned char>(headers.machine >> 8)) +
         HexByte(static_cast<unsigned char>(headers.machine)) +
         ", which no framework's ngen serves";
}

std::string ForPlatforms(const StringList &platforms) {
  std::string list;
  for (std::size_t i = 0; i < platforms.size(); ++i) {
    list += (i == 0 ? "" : i + 1 == platforms.size() ? " and " : ", ") + platforms[i];
  }
  return (platforms.size() == 1 ? "for platform " : "for platforms ") + list;
}

static const char *ProcessesOf(ImageKind kind) {
  switch (kind) {
  case ImageKind::X86:
    return "an x86 assembly runs only in 32-bit processes";
  case ImageKind::X64:
    return "an x64 assembly runs only in x64 processes";
  case ImageKind::Arm64:
    return "an ARM64 assembly runs only in ARM64 processes";
  default:
    break;
  }
  return "it runs in no process of this machine";
}

std::string PlatformNotServed(const char *platform, ImageKind kind) {
  return std::string("platform ") + platform + " skipped: " + ProcessesOf(kind);
}

std::string NoPlatformServes(ImageKind kind) {
  return std::string("no platform of this machine serves it: ") + ProcessesOf(kind);
}

std::string HeadersUnreadForUninstall(std::uint32_t openError) {
  return "it cannot be opened (error " + std::to_string(openError) +
         "), so it goes to every platform asked";
}

std::string PlatformOn32BitWindows() {
  return "platform 64: skipped, this Windows is 32-bit";
}

std::string PlatformNoWindowsDirectory(const char *platform) {
  return std::string("platform ") + platform + ": skipped, the Windows directory cannot be had";
}

std::string PlatformMissing(const char *platform, std::string_view ngen) {
  return std::string("platform ") + platform + ": skipped, " + std::string(ngen) +
         " does not exist";
}

std::string PlatformNgen(const char *platform, std::string_view ngen) {
  return std::string("platform ") + platform + ": " + std::string(ngen);
}

std::string NgenWouldStart(std::string_view ngen, std::string_view arguments) {
  return NgenLine(ngen, arguments) + "would be started";
}

std::string NgenNotStarted(std::string_view ngen, std::string_view arguments, std::uint32_t error) {
  return NgenLine(ngen, arguments) + "not started, error " + std::to_string(error);
}

std::string NgenExited(std::string_view ngen, std::string_view arguments, std::int32_t exitCode) {
  return NgenLine(ngen, arguments) + "exit code " + std::to_string(exitCode);
}

std::string NgenWrote(std::string_view line) {
  return "  ngen: " + std::string(line);
}

std::string NgenWroteMore(std::uint64_t bytes) {
  return "  ngen: (" + std::to_string(bytes) + " more bytes of output not kept)";
}

std::string Step(std::string_view what, const char *platform) {
  return std::string(what) + " (" + platform + ")";
}

std::string UpdateStep() {
  return "ngen update";
}

std::string StartupEntry() {
  return "start-up: queued at priority 1, compiled before the call returns";
}

std::string CompileStep() {
  return "ngen executeQueuedItems 1: the start-up assemblies";
}

std::string CompileAtLimit(std::string_view ngen, std::string_view arguments,
                           std::uint32_t seconds) {
  return NgenLine(ngen, arguments) + "ended at its limit of " + std::to_string(seconds) +
         " s; what it had not compiled stays in ngen's queue at priority 1, which the native "
         "image service works through without waiting for idle time";
}

std::string CompileStopped(std::string_view ngen, std::string_view arguments) {
  return NgenLine(ngen, arguments) + "ended, since the installer's user cancelled; what it had "
                                     "not compiled stays in ngen's queue";
}

std::string NothingToCompile() {
  return "start-up first: no entry queued at priority 1 (no program listed, nor --exe-config's "
         "file), so no ngen is asked to compile";
}

std::string Cancelled() {
  return "the installer's user cancelled: no further ngen is started";
}

std::string NgenAnswerAtLimit(std::string_view ngen, std::string_view arguments,
                              std::uint32_t seconds) {
  return NgenLine(ngen, arguments) + "no answer within " + std::to_string(seconds) +
         " seconds, ended there";
}

std::string ListingUnread(const char *platform, std::string_view why) {
  return "platform " + std::string(platform) +
         ": what its ngen holds is unknown: " + std::string(why);
}

std::string ListingNotStarted() {
  return "its display could not be started";
}

std::string ListingTimedOut() {
  return "its display did not answer in time";
}

std::string ListingFailed(std::int32_t exitCode) {
  return "its display ended with exit code " + std::to_string(exitCode);
}

std::string ListingInNoKnownForm() {
  return "its display's answer holds no list of roots in a form ngen's output is published in "
         "(another language?)";
}

std::string ListingCut(const char *platform) {
  return "platform " + std::string(platform) +
         ": its display's list of roots ends before its last root (its output was cut or ngen "
         "ended part way): a root it does not show may still be there";
}

std::string ConfirmWouldAskAlone(std::string_view ngen, std::size_t limit) {
  return "ngen " + std::string(ngen) +
         " display \"<path>\": would be started for each assembly "
         "its display does not show, at most " +
         std::to_string(limit);
}

std::string NotAskedAlone(const char *platform, std::size_t count, std::size_t limit) {
  return "platform " + std::string(platform) + ": " +
         Count(count, "assembly its display does not show was",
               "assemblies its display does "
               "not show were") +
         " not asked alone (at most " + std::to_string(limit) + " are): their state is unknown";
}

std::string ConfirmStep() {
  return "ngen display";
}

std::string ConfirmedLine(std::size_t line, std::string_view path,
                          const std::vector<std::pair<const char *, Confirmed>> &states) {
  std::string said = "confirmed: line " + std::to_string(line) + ": " + std::string(path) + ":";
  const char *separator = " ";
  for (const auto &[platform, state] : states) {
    said += separator + std::string(platform) + " ";
    separator = ", ";
    switch (state) {
    case Confirmed::Made:
      said += "made";
      break;
    case Confirmed::Queued:
      said += "queued";
      break;
    case Confirmed::NotThere:
      said += "not there (ngen took it and holds no root for it)";
      break;
    case Confirmed::Failed:
      said += "failed (its install failed)";
      break;
    case Confirmed::Unknown:
      said += "unknown";
      break;
    }
  }
  return said;
}

std::string NativeResult(bool allDone) {
  return allDone ? "result: 0, every entry done as meant"
                 : "result: 1, some entries were not done as meant";
}

std::string EndedEarly(std::string_view what) {
  return "tovrik: the run ended early: " + std::string(what);
}

std::string NothingStarted(std::string_view why) {
  return "tovrik: " + std::string(why) + "; nothing started (result 2)";
}

std::string CannotReadList(std::string_view listFile) {
  return "cannot read the list file " + std::string(listFile);
}

std::string CannotReadList(std::string_view listFile, std::uint32_t error, bool isDirectory) {
  std::string why;
  if (isDirectory) {
    why = "it is a directory";
  } else if (platform::IsMissing(error)) {
    why = "it does not exist";
  } else if (error == platform::kErrorPathTooLong) {
    why = std::string("it is ") + kBeyondPathLimit;
  } else {
    why = "error " + std::to_string(error);
  }
  return CannotReadList(listFile) + ": " + why;
}

std::string LogCut(std::string_view logFile, std::uint32_t error) {
  std::string line = "tovrik: the log file " + std::string(logFile) +
                     " could not be written whole, error " + std::to_string(error);
  if (error == 112) { // ERROR_DISK_FULL
    line += ": its disk is full";
  }
  return line + "; it holds the report only up to there, and the result is at least 1";
}

static std::string LogRefusalText(std::string_view logFile, const platform::LogOpening &opening) {
  const std::string log = "the log file " + std::string(logFile);
  switch (opening.refusal) {
  case platform::LogRefusal::LinkOnPath:
    return log + ": the folder " + opening.where +
           " on its path is a link or a mount point (a reparse point); " + kLogOfItsOwn;
  case platform::LogRefusal::ReparsePoint:
    return log + " is a link (a reparse point); " + kLogOfItsOwn;
  case platform::LogRefusal::HardLinked:
    return log + " has more than one name (a hard link); " + kLogOfItsOwn;
  case platform::LogRefusal::NotOnDisk:
    return log + " is no file on a disk (a device or a pipe); " + kLogOfItsOwn;
  case platform::LogRefusal::Elsewhere:
    return log + " opened at " + opening.where +
           ": a link or a mount point on its path leads elsewhere; " + kLogOfItsOwn;
  case platform::LogRefusal::NoFinalPath:
    return log + ": where it lies cannot be told, error " + std::to_string(opening.error) + "; " +
           kLogOfItsOwn;
  default:
    return "cannot open " + log + ", error " + std::to_string(opening.error);
  }
}

std::string LogRefused(std::string_view logFile, const platform::LogOpening &opening) {
  std::string line = LogRefusalText(logFile, opening);
  if (opening.leftBehind) {
    line += "; the file this call created there could not be deleted again";
  }
  return line;
}

std::string PathFaultText(PathFault fault) {
  switch (fault) {
  case PathFault::Empty:
    return "is empty";
  case PathFault::DriveRelative:
    return "is relative to the drive's current directory";
  case PathFault::CurrentDrive:
    return "is relative to the current drive";
  case PathFault::Relative:
    return "is relative to the current directory";
  case PathFault::DeviceNamespace:
    return "is in the device namespace (\\\\.\\ or \\?\?\\), not a file on a disk";
  case PathFault::LongForm:
    return "is in the \\\\?\\ form, which reads names by other rules: write it as C:\\... or "
           "\\\\server\\share\\...";
  case PathFault::PipeShare:
    return "names a pipe or a mailslot, not a file on a disk";
  case PathFault::NoShare:
    return "names a server and no share: a path on a share is \\\\server\\share\\...";
  case PathFault::DeviceName:
    return "names a device (CON, NUL, COM1, LPT1 and the like), not a file on a disk";
  case PathFault::None:
    break;
  }
  return "is a full path";
}

std::string QuoteNotClosed() {
  return "a double quote is not closed";
}

std::string UnknownOption(std::string_view word) {
  return "unknown option " + std::string(word);
}

std::string OptionAfterRoots(std::string_view word) {
  return std::string(word) + " stands after the roots: options come first";
}

std::string CheckOnlyOption(std::string_view word) {
  return std::string(word) + " is tovrik-check's, not the library's";
}

std::string OptionNeedsValue(std::string_view word, std::string_view value) {
  return std::string(word) + " needs " + std::string(value);
}

std::string PlatformNotTaken(std::string_view value) {
  return "--platform takes 32, 64 or all, not " + std::string(value);
}

std::string FrameworkNotTaken(std::string_view value) {
  return "--framework takes a framework directory's name such as v4.0.30319, not " +
         std::string(value);
}

std::string PriorityNotTaken(std::string_view value) {
  return "--priority takes 1, 2 or 3, not " + std::string(value);
}

std::string StartupLimitNotTaken(std::string_view value) {
  return "--startup-limit takes seconds from 1 to 3600, not " + std::string(value);
}

std::string NotOneNgenArgument(std::string_view word, unsigned char byte) {
  return std::string(word) +
         " cannot be handed to ngen as one argument: " + Unquotable(byte, Carrier::CommandLine);
}

std::string InstallOnly(std::string_view word) {
  return std::string(word) + " is for install only";
}

std::string OnlyWith(std::string_view word, std::string_view other) {
  return std::string(word) + " is taken only with " + std::string(other);
}

std::string ScriptReportOnly(std::string_view word) {
  return std::string(word) + " is for the script's report; the ngen options' report is text";
}

std::string RootRefused(std::string_view root, PathFault fault) {
  std::string line = "the root \"" + std::string(root) + "\" " + PathFaultText(fault);
  if (IsRelativeFault(fault)) {
    line += "; a root is a full path (C:\\... or \\\\server\\share\\...)";
  }
  return line;
}

std::string OptionPathRefused(std::string_view word, std::string_view path, PathFault fault) {
  std::string line =
      "the path of " + std::string(word) + " \"" + std::string(path) + "\" " + PathFaultText(fault);
  if (IsRelativeFault(fault)) {
    line += "; it is a full path (C:\\... or \\\\server\\share\\...)";
  }
  return line;
}

std::string ListNotNamedUnderInstaller() {
  return "under Windows Installer the library runs from a temporary copy, not from its folder, so "
         "--list must name the list file";
}

std::string ExplicitPathRefused(PathFault fault) {
  return "the path " + PathFaultText(fault) + "; an explicit entry is a full path to a file";
}

std::string ListTooLarge(std::string_view listFile, std::size_t limit) {
  return CannotReadList(listFile) + ": it holds more than " + std::to_string(limit / 1024) +
         " KiB, and a list of a product's assemblies holds a few";
}

std::string ListNotOnDisk(std::string_view listFile) {
  return CannotReadList(listFile) + ": it is no file on a disk (a device or a pipe)";
}

std::string ListWhereUnknown(std::string_view listFile, std::uint32_t error) {
  return "under Windows Installer the list must lie below one of the roots on disk, and where " +
         std::string(listFile) + " lies cannot be told, error " + std::to_string(error);
}

std::string ListOutsideRoots(std::string_view listFile, std::string_view finalPath) {
  std::string line = "under Windows Installer the list must lie below one of the roots on disk, "
                     "the product's own files, and " +
                     std::string(listFile);
  if (finalPath != listFile) {
    line += " lies at " + std::string(finalPath) + ", which";
  }
  return line + " does not";
}

std::string RootWhereUnknown(std::string_view root, std::uint32_t error) {
  return "where the root " + std::string(root) + " lies on disk cannot be told, error " +
         std::to_string(error);
}

std::string RootPassedOver(std::string_view root, std::uint32_t error) {
  return RootWhereUnknown(root, error) + "; no list is taken below it";
}

std::string StrictHasNoEffectAtCommit() {
  return "tovrik: --strict has no effect at commit: a failing commit action makes Windows "
         "Installer roll back the product's files but not the images queued before it, and their "
         "removal would have no list to read; --strict belongs with a deferred install";
}

std::string CustomActionDataUnread(std::uint32_t error) {
  return "the installer's CustomActionData cannot be read, error " + std::to_string(error);
}

std::string NoCustomActionData(bool deferred) {
  if (!deferred) {
    return "the installer gives no CustomActionData: an immediate action has none, and the "
           "installer exports run deferred, at commit or at rollback";
  }
  return "the installer gives no CustomActionData: a deferred, commit or rollback action reads "
         "it from the property named as the action (its CustomAction Id), which a type 51 action "
         "before it sets";
}

std::string LoneSurrogateInLine() {
  return "the argument line holds a lone surrogate (a half of a UTF-16 pair), which no path "
         "holds";
}

std::string NgenStarting(std::string_view ngen, std::string_view arguments) {
  return "ngen " + std::string(ngen) + " " + std::string(arguments) + ": starting";
}

std::string NgenOutputUnread(std::uint32_t error) {
  return "  ngen: (its output could not be read further, error " + std::to_string(error) + ")";
}

std::string FoundBeyondPathLimit(std::string_view path) {
  return "found as " + std::string(path) + ", but left out: its path is " + kBeyondPathLimit;
}

std::string InstallerPhaseLine(platform::InstallerPhase phase) {
  switch (phase) {
  case platform::InstallerPhase::Scheduled:
    return "tovrik: run by Windows Installer as a deferred action";
  case platform::InstallerPhase::Commit:
    return "tovrik: run by Windows Installer as a commit action";
  case platform::InstallerPhase::Rollback:
    return "tovrik: run by Windows Installer as a rollback action";
  default:
    return "tovrik: run by Windows Installer as an immediate action";
  }
}

std::string ActionDescription(bool uninstall) {
  return uninstall ? "Removing native images" : "Compiling native images";
}

namespace {

// INSTALLSTATE_* as the installer's own log names them.
std::string InstallStateName(int state) {
  switch (state) {
  case -1:
    return "unknown";
  case 0:
    return "broken";
  case 1:
    return "advertised";
  case 2:
    return "absent";
  case 3:
    return "local";
  case 4:
    return "source";
  case 5:
    return "default";
  default:
    return std::to_string(state);
  }
}

} // namespace

std::string ScheduleHeader(std::string_view argumentLine) {
  return "tovrik: scheduling native images by the package's components: " +
         std::string(argumentLine);
}

std::string ScheduledFile(std::string_view path, std::string_view component, int installed,
                          int action, FileDecision decision) {
  const char *fate = decision == FileDecision::Install     ? "to the install"
                     : decision == FileDecision::Uninstall ? "to the removal"
                                                           : "left as it is";
  return "tovrik: " + std::string(path) + " (component " + std::string(component) + ", installed " +
         InstallStateName(installed) + ", action " + InstallStateName(action) + "): " + fate;
}

std::string OtherFilesNotScheduled(std::size_t count) {
  return "tovrik: " + Count(count, "other file", "other files") +
         " of the package, no .dll or .exe, left out of the schedule";
}

std::string ActionScheduled(std::string_view action, std::uint32_t ticks) {
  return "tovrik: " + std::string(action) + " scheduled, with " + std::to_string(ticks) +
         " ticks of progress";
}

std::string NothingScheduled(std::string_view why) {
  return "tovrik: nothing scheduled: " + std::string(why);
}

std::string NoScheduleProperty(std::string_view property) {
  return "the property " + std::string(property) +
         " is empty; it holds the argument line of the package's native images";
}

std::string PropertyUnformatted(std::string_view property, std::uint32_t error) {
  return "the property " + std::string(property) + " cannot be formatted, error " +
         std::to_string(error);
}

std::string LineBreakInProperty(std::string_view property) {
  return "the property " + std::string(property) +
         " holds a line break, which no argument line holds";
}

std::string PropertyQuoteNotClosed(std::string_view property) {
  return "the property " + std::string(property) + ": " + QuoteNotClosed();
}

std::string PropertyHoldsLoneSurrogate(std::string_view property) {
  return "the property " + std::string(property) + ": " + LoneSurrogateInLine();
}

std::string PropertyWordUnquotable(std::string_view property, std::string_view word,
                                   unsigned char byte) {
  return "the word \"" + ShowUnprintable(word, false) + "\" of the property " +
         std::string(property) + " cannot stay one word once its properties are put in: " +
         Unquotable(byte, Carrier::CommandLine);
}

std::string FileNameEmpty(std::string_view fileName, std::string_view component) {
  return "tovrik: the file \"" + ShowUnprintable(fileName, false) + "\" of component " +
         std::string(component) + " has an empty long name, which names no file: left out";
}

std::string PackageFileLeftOut(std::string_view path, PathFault fault) {
  return "tovrik: the package's file " + ShowUnprintable(path, false) + " is left out, its name " +
         "taken as one no file of the package holds: " +
         (fault == PathFault::None
              ? std::string("it lies below none of the roots")
              : "the path " + PathFaultText(fault) +
                    "; a file of the package is a full path to a file on a disk");
}

std::string FileTableUnread(std::uint32_t error) {
  return "the package's File and Component tables cannot be read, error " + std::to_string(error);
}

std::string ComponentStateUnknown(std::string_view component, std::uint32_t error) {
  return "the states of the component " + std::string(component) + " cannot be had, error " +
         std::to_string(error);
}

std::string TargetPathUnknown(std::string_view directory, std::uint32_t error) {
  return "the target path of the directory " + std::string(directory) + " cannot be had, error " +
         std::to_string(error);
}

std::string PropertyNotSet(std::string_view property, std::uint32_t error) {
  return "the property " + std::string(property) + " cannot be set, error " + std::to_string(error);
}

std::string ListOfAnotherProduct(std::string_view list) {
  return "tovrik: the list " + std::string(list) +
         " stays, with another product that holds its component: the removal's assemblies that it "
         "does not name go too";
}

std::string OthersStayWithTheUpgrade(std::string_view upgradingProductCode) {
  return "tovrik: the removal of this version for the upgrade to " +
         std::string(upgradingProductCode) +
         ": the names no file of the package holds stay with the new version";
}

std::string PackageScheduleTaken(std::size_t inSet, std::size_t files, bool others, bool unlisted) {
  return "tovrik: the package's schedule: " + std::to_string(inSet) + " of its " +
         Count(files, "file", "files") + " for this action; names no file of the package " +
         "holds " + (others ? "are looked for below the roots" : "are left alone") +
         (unlisted ? "; its assemblies that the list does not name are taken too, the list being "
                     "another product's"
                   : "");
}

std::string LeftAloneByPackage(bool notInSet) {
  return notInSet ? "left alone: the package's file of this name is not one this action is for"
                  : "left alone: no file of the package holds this name, and the product is "
                    "not being removed as a whole";
}

std::string ScheduleDamaged() {
  return "the CustomActionData begins as the scheduling action's, but the rest is not what it "
         "writes";
}

std::string ListGoneRemovalBySchedule(std::string_view listFile) {
  return "tovrik: the list " + std::string(listFile) +
         " is no longer on disk: the schedule's leaving assemblies are taken without it (the "
         "names no file of the package holds keep their images)";
}

std::string ModuleDirectoryUnknown() {
  return "the library's own directory cannot be known, so --list must name the list file";
}

std::string OlderThanVista() {
  return "this Windows is older than Vista, which the installer exports need";
}

std::string UnservedReason(const ImageFile &image, const ShowText &shown) {
  switch (WhyUnserved(image.headers, image.metadata)) {
  case Unserved::None:
    break;
  case Unserved::ReadyToRun:
    return "a ReadyToRun image: precompiled when it was built";
  case Unserved::Module:
    return "a module, not an assembly";
  case Unserved::NetCore: {
    const BuiltFor built = BuiltForOf(image.metadata);
    return "built for " +
           (built.by == ToldBy::Attribute ? shown(built.told)
            : built.by == ToldBy::OwnName
                ? ".NET Core or .NET 5 and later (it is " + shown(built.told) + ")"
                : ".NET Core or .NET 5 and later (it references " + shown(built.told) + ")") +
           ": ngen serves .NET Framework assemblies only";
  }
  case Unserved::NetStandard21: {
    const BuiltFor built = BuiltForOf(image.metadata);
    return "built for " +
           (built.by == ToldBy::Attribute
                ? shown(built.told)
                : ".NET Standard 2.1 or later (it references " + shown(built.told) + ")") +
           ", which only .NET Core 3.0 and later implement: ngen serves .NET Framework "
           "assemblies only";
  }
  }
  return std::string();
}

std::string AssemblyText(ImageKind kind, const ImageFile &image, const ShowText &shown) {
  std::string text = ImageText(kind, shown(image.headers.runtimeVersion));
  if (image.metadata.fault == MetadataFault::None && !image.metadata.targetFramework.empty()) {
    text += ", built for " + shown(image.metadata.targetFramework);
  }
  return text;
}

} // namespace tovrik::words
