#pragma once

#include "assembly/image_file.h"
#include "locate/search_directories.h"
#include "platform/paths.h"
#include "platform/platform.h"
#include "script/install_script.h"
#include "worklist/assembly_list.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The words of both reports, each sentence once: the native image run's report (the installer
// exports' log, tovrik-check with the ngen options) and tovrik-check's report on the script. The
// callers decide what happened and lay the report out; every sentence that says it is here. The
// texts handed in are already shown in the report's own encoding (UTF-8 for the native image
// report, the ANSI code page for tovrik-check's).

namespace tovrik::words {

// ---- What both reports say alike --------------------------------------------------------------

// "N directory" or "N directories".
std::string Count(std::size_t count, const char *one, const char *many);
// Roots as both reports list them: each in double quotes, "none" for no root.
std::string QuotedList(const StringList &roots);
// An entry as both reports show it: its line, its keyword and its value in quotes.
std::string EntryAsListed(std::size_t line, std::string_view keyword, std::string_view value);
std::string NoFormInAnsi(unsigned ansiCodePage);

// ---- Entries --------------------------------------------------------------------------------

// A name found nowhere among that many directories, of which that many could not be listed.
std::string NotFound(std::size_t directoriesWalked, std::size_t unlistable = 0);

// Why an entry's value has no form in the run's encoding: for the installer exports' UTF-8 run, a
// value that is no text in the list's own encoding.
std::string NoText(ListEncoding listEncoding, unsigned ansiCodePage);
std::string EmptyValueLeftOut();

// Why an entry cannot stand as one quoted argument: where it would have to stand.
enum class Carrier { BatchLine, CommandLine };
std::string Unquotable(unsigned char byte, Carrier carrier);

// An entry left out, with why; foundAs is the found path of a name that was found, else "".
std::string LeftOutBecause(std::string_view foundAs, std::string_view reason);

// ---- The native image report ----------------------------------------------------------------

std::string NativeHeader(bool uninstall, std::string_view listFile, const StringList &roots);
// "line N: KEYWORD "VALUE"", to which each outcome below is joined.
// "line N: ", for a line shown without its text.
std::string NativeLineNumber(std::size_t line);
std::string NativeEntry(std::size_t line, std::string_view keyword, std::string_view value);
std::string NativeLeftOutNoText(ListEncoding listEncoding, unsigned ansiCodePage);
// A root the walk could not take.
std::string RootNotTaken(std::string_view root, const RootProblem &problem);
std::string NativeFoundAs(std::string_view path);
std::string NativeAsWritten();

// What an entry's file is, and which ngens it goes to: "AnyCPU, runtime v4.0.30319", then
// "for platforms 32 and 64", or a platform asked for that cannot serve it and why; or why it is
// no assembly that an ngen can serve ("not a .NET assembly: no CLI header"), or cannot be read.
std::string ImageKindText(ImageKind kind);
std::string ImageText(ImageKind kind, std::string_view runtimeVersion);
std::string NotAnAssembly(const ImageFile &image);
// What the file is, or why no ngen serves it, with each text the file holds shown by shown.
using ShowText = std::function<std::string(std::string_view text)>;
std::string ForPlatforms(const StringList &platforms);
std::string PlatformNotServed(const char *platform, ImageKind kind);
std::string NoPlatformServes(ImageKind kind);
std::string HeadersUnreadForUninstall(std::uint32_t openError);

std::string PlatformOn32BitWindows();
std::string PlatformNoWindowsDirectory(const char *platform);
std::string PlatformMissing(const char *platform, std::string_view ngen);
std::string PlatformNgen(const char *platform, std::string_view ngen);

std::string NgenWouldStart(std::string_view ngen, std::string_view arguments);
std::string NgenNotStarted(std::string_view ngen, std::string_view arguments, std::uint32_t error);
std::string NgenExited(std::string_view ngen, std::string_view arguments, std::int32_t exitCode);
// A line that ngen wrote, under its run's line, and the count of what was not kept.
std::string NgenWrote(std::string_view line);
std::string NgenWroteMore(std::uint64_t bytes);
// What the installer's window says before each ngen starts: the path (or the update) and the
// platform; and what the report says when the user cancelled there.
std::string Step(std::string_view what, const char *platform);
std::string UpdateStep();
std::string Cancelled();
// Start-up first: an entry queued at priority 1 for it (its line's end), the installer's window
// during the compile, and a compile ended at its limit or by the user's cancel.
std::string StartupEntry();
std::string CompileStep();
std::string CompileAtLimit(std::string_view ngen, std::string_view arguments,
                           std::uint32_t seconds);
std::string CompileStopped(std::string_view ngen, std::string_view arguments);
// Start-up first, and no platform queued an entry at priority 1.
std::string NothingToCompile();

// ---- What each platform's ngen holds, asked after the runs ----------------------------------

// A question that ran past its time limit and was ended there.
std::string NgenAnswerAtLimit(std::string_view ngen, std::string_view arguments,
                              std::uint32_t seconds);
// Why a platform's listing tells nothing, so that every state there is unknown.
std::string ListingUnread(const char *platform, std::string_view why);
std::string ListingNotStarted();
std::string ListingTimedOut();
std::string ListingFailed(std::int32_t exitCode);
std::string ListingInNoKnownForm(); // no list of roots in a form ngen's output is published in
// A listing that ended inside its roots (cut at the limit, or ngen ended part way): a root it does
// not show may still be there.
std::string ListingCut(const char *platform);
// tovrik-check's plan: the roots a listing does not show are asked alone, at most limit.
std::string ConfirmWouldAskAlone(std::string_view ngen, std::size_t limit);
// The roots a platform's listing does not show beyond those asked alone.
std::string NotAskedAlone(const char *platform, std::size_t count, std::size_t limit);
// What the installer's window says while a platform's ngen is asked.
std::string ConfirmStep();

// An entry's state on one platform, and its line: "confirmed: line 2: D:\App\Core.dll: 32
// made, 64 queued".
enum class Confirmed { Made, Queued, NotThere, Failed, Unknown };
std::string ConfirmedLine(std::size_t line, std::string_view path,
                          const std::vector<std::pair<const char *, Confirmed>> &states);

std::string NativeResult(bool allDone);
std::string EndedEarly(std::string_view what);

// The one line that says why nothing was started, and the reasons it gives beside the grammar's.
std::string NothingStarted(std::string_view why);
std::string CannotReadList(std::string_view listFile);
std::string CannotReadList(std::string_view listFile, std::uint32_t error, bool isDirectory);
// The log could not be written whole (a full disk): its system error.
std::string LogCut(std::string_view logFile, std::uint32_t error);
std::string LogRefused(std::string_view logFile, const platform::LogOpening &opening);
std::string ModuleDirectoryUnknown();
// What is wrong with a path a caller named: "is empty", "is relative to the current drive"...
std::string PathFaultText(PathFault fault);

// An explicit entry that is no full path, left out of the installer exports' run; and the same
// for tovrik-check's report on the script, where ProcessFiles still hands it on.
std::string ExplicitPathRefused(PathFault fault);
// The list the MSI exports read: larger than the limit, or outside the roots on disk.
std::string ListTooLarge(std::string_view listFile, std::size_t limit);
std::string ListNotOnDisk(std::string_view listFile);
std::string ListWhereUnknown(std::string_view listFile, std::uint32_t error);
std::string ListOutsideRoots(std::string_view listFile, std::string_view finalPath);
std::string RootWhereUnknown(std::string_view root, std::uint32_t error);
// A root whose place on disk cannot be told although it may be there: no list is taken below it.
std::string RootPassedOver(std::string_view root, std::uint32_t error);
// --strict where it has no effect: at commit.
std::string StrictHasNoEffectAtCommit();
// The installer gave an empty CustomActionData: the property a deferred action reads it from.
std::string NoCustomActionData(bool deferred);
// The installer gave CustomActionData that cannot be read: its error.
std::string CustomActionDataUnread(std::uint32_t error);
// A lone surrogate in the UTF-16 argument line, which no path can hold.
std::string LoneSurrogateInLine();
// ngen about to start (written before it is, so that a log of a run that never ended names it);
// its output that could not be read; a found file whose path passes the limit.
std::string NgenStarting(std::string_view ngen, std::string_view arguments);
std::string NgenOutputUnread(std::uint32_t error);
std::string FoundBeyondPathLimit(std::string_view path);

// The MSI exports: where in the installer's script the action runs, and how the installer's
// window names the action.
std::string InstallerPhaseLine(platform::InstallerPhase phase);
std::string ActionDescription(bool uninstall);
std::string OlderThanVista();

// ---- Windows Installer's schedule -------------------------------------------------------------

// The scheduling action: what it read, each file's fate, each action it gave data, and why it
// scheduled nothing.
std::string ScheduleHeader(std::string_view argumentLine);
enum class FileDecision { Install, Uninstall, Keep };
std::string ScheduledFile(std::string_view path, std::string_view component, int installed,
                          int action, FileDecision decision);
// The package's files that are no .dll or .exe, counted: ngen takes none of them.
std::string OtherFilesNotScheduled(std::size_t count);
std::string ActionScheduled(std::string_view action, std::uint32_t ticks);
std::string NothingScheduled(std::string_view why);
std::string NoScheduleProperty(std::string_view property);
std::string PropertyUnformatted(std::string_view property, std::uint32_t error);
std::string LineBreakInProperty(std::string_view property);
// The property's template, read word by word: an unclosed quote, a lone surrogate (which no UTF-8
// holds), or a word whose properties put a byte in it that no word of an argument line holds.
std::string PropertyQuoteNotClosed(std::string_view property);
std::string PropertyHoldsLoneSurrogate(std::string_view property);
std::string PropertyWordUnquotable(std::string_view property, std::string_view word,
                                   unsigned char byte);
// A File row whose long name is empty ("BAD.DLL|"): its path would name its folder.
std::string FileNameEmpty(std::string_view fileName, std::string_view component);
// A file of the package the schedule leaves out, where it is written or where it is read: its
// path breaks the path rule (fault), or lies below none of the roots (PathFault::None).
std::string PackageFileLeftOut(std::string_view path, PathFault fault);
std::string FileTableUnread(std::uint32_t error);
std::string ComponentStateUnknown(std::string_view component, std::uint32_t error);
std::string TargetPathUnknown(std::string_view directory, std::uint32_t error);
std::string PropertyNotSet(std::string_view property, std::uint32_t error);
std::string ListOfAnotherProduct(std::string_view list);
std::string OthersStayWithTheUpgrade(std::string_view upgradingProductCode);
// A deferred action's run of a schedule: what it takes, an entry it leaves alone (the package's
// file of its name is not this action's, or no file of the package holds it and this action takes
// no such name), and data that is marked as a schedule but is none. With unlisted, the set's
// assemblies that the list does not name are taken too.
std::string PackageScheduleTaken(std::size_t inSet, std::size_t files, bool others, bool unlisted);
std::string LeftAloneByPackage(bool notInSet);
std::string ScheduleDamaged();
// A removal, or its rollback, whose list is no longer on disk (its component went with a feature
// the user removed): the schedule's leaving assemblies are taken without it.
std::string ListGoneRemovalBySchedule(std::string_view listFile);

// ---- tovrik-check's report on the script ----------------------------------------------------

// ---- What an assembly's metadata says -------------------------------------------------------

// Why no ngen serves an assembly of any machine, where WhyUnserved gives a reason: "a ReadyToRun
// image: precompiled when it was built", "a module, not an assembly", "built for
// .NETCoreApp,Version=v8.0: ngen serves .NET Framework assemblies only", "built for
// .NETStandard,Version=v2.1, which only .NET Core 3.0 and later implement: ngen serves .NET
// Framework assemblies only"; empty where ngen can.
std::string UnservedReason(const ImageFile &image, const ShowText &shown);
// An assembly's kind and runtime, and the framework it names where it names one: "AnyCPU, runtime
// v4.0.30319, built for .NETStandard,Version=v2.0".
std::string AssemblyText(ImageKind kind, const ImageFile &image, const ShowText &shown);

// ---- The argument line's refusals, one sentence each --------------------------------------------

std::string QuoteNotClosed();
std::string UnknownOption(std::string_view word);
std::string OptionAfterRoots(std::string_view word);
std::string CheckOnlyOption(std::string_view word);
// An option whose value is missing, with what its value is ("the list file's path").
std::string OptionNeedsValue(std::string_view word, std::string_view value);
std::string PlatformNotTaken(std::string_view value);
std::string FrameworkNotTaken(std::string_view value);
std::string PriorityNotTaken(std::string_view value);
std::string StartupLimitNotTaken(std::string_view value);
// A value handed to ngen inside one quoted argument that holds a byte no command line can carry.
std::string NotOneNgenArgument(std::string_view word, unsigned char byte);
std::string InstallOnly(std::string_view word);
// An option that means something only beside another one, given without it.
std::string OnlyWith(std::string_view word, std::string_view other);
// An option of the script's report given with the native image run's options.
std::string ScriptReportOnly(std::string_view word);
// A root, or the path an option names, that the run does not take, with what is wrong with it.
std::string RootRefused(std::string_view root, PathFault fault);
std::string OptionPathRefused(std::string_view word, std::string_view path, PathFault fault);
// The MSI exports' line names no list.
std::string ListNotNamedUnderInstaller();

} // namespace tovrik::words
