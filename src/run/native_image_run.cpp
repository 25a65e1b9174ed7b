#include "run/native_image_run.h"

#include "assembly/image_file.h"
#include "common/text.h"
#include "ngen/ngen_display.h"
#include "platform/paths.h"
#include "platform/platform.h"
#include "run/report_words.h"
#include "run/run_plan.h"

#include <algorithm>

namespace tovrik {

namespace {

// How many bytes the character at the start of text takes in its code page: a lead byte and its
// trail in a double-byte one, a sequence's length in UTF-8 (at most what is there), else one.
std::size_t CharacterLength(std::string_view text, unsigned codePage) {
  const auto byte = static_cast<unsigned char>(text[0]);
  if (codePage == platform::kCodePageUtf8) {
    // A byte that starts no sequence is a character of its own.
    const std::size_t length = std::max<std::size_t>(Utf8SequenceLength(byte), 1);
    std::size_t valid = 1;
    while (valid < length && valid < text.size() &&
           (static_cast<unsigned char>(text[valid]) & 0xC0) == 0x80) {
      ++valid;
    }
    return valid;
  }
  const bool lead = codePage == platform::OemCodePage()    ? platform::IsOemLeadByte(byte)
                    : codePage == platform::AnsiCodePage() ? platform::IsAnsiLeadByte(byte)
                                                           : false;
  return lead && text.size() >= 2 ? 2 : 1;
}

// A text for the report in UTF-8: converted from its code page; where some of it is no text
// there, each character that converts as itself and each byte of one that does not as <XX>, so
// that one bad byte does not hide a whole line. Control bytes are always shown as <XX>.
std::string ReportText(std::string_view text, unsigned codePage) {
  if (IsAscii(text)) {
    return ShowUnprintable(text, false);
  }
  if (const auto utf8 = platform::ConvertCodePage(text, codePage, platform::kCodePageUtf8)) {
    return ShowUnprintable(*utf8, false);
  }
  std::string shown;
  while (!text.empty()) {
    const std::size_t length = CharacterLength(text, codePage);
    const std::string_view character = text.substr(0, length);
    const auto utf8 = IsAscii(character)
                          ? std::optional<std::string>(character)
                          : platform::ConvertCodePage(character, codePage, platform::kCodePageUtf8);
    shown += utf8 ? ShowUnprintable(*utf8, false) : ShowUnprintable(character, true);
    text.remove_prefix(length);
  }
  return shown;
}

// The output kept of a run cut at the limit ends on a whole character of the console's code page,
// so that its last line is not shown broken; the bytes of a cut character count as dropped.
void CutOutputToWholeCharacters(platform::ProgramRun &run) {
  if (run.outputDropped == 0) {
    return;
  }
  const unsigned oem = platform::OemCodePage();
  std::size_t whole = 0;
  for (std::size_t at = 0; at < run.output.size();) {
    const std::string_view rest = std::string_view(run.output).substr(at);
    const auto byte = static_cast<unsigned char>(rest[0]);
    std::size_t length = CharacterLength(rest, oem);
    // A character that the cut split: a lead byte alone at the end, a short UTF-8 sequence.
    const bool split = oem == platform::kCodePageUtf8
                           ? length < Utf8SequenceLength(byte) && at + length == run.output.size()
                           : platform::IsOemLeadByte(byte) && rest.size() == 1;
    if (split) {
      break;
    }
    at += length;
    whole = at;
  }
  run.outputDropped += run.output.size() - whole;
  run.output.resize(whole);
}

std::string Shown(std::string_view utf8) {
  return ReportText(utf8, platform::kCodePageUtf8);
}

constexpr platform::Encoding kUtf8 = platform::Encoding::Utf8;

// The request as the run reads it: the options as parsed, the list file they name (or the
// default one), and the package's schedule where there is one.
struct NativeImageRequest {
  const Options &options;
  const std::string &listFile;
  const PackageSchedule *schedule = nullptr;
};

std::uint8_t BitOf(NgenPlatform platform) {
  return static_cast<std::uint8_t>(1u << static_cast<unsigned>(platform));
}

// Why an entry's path cannot be handed to ngen as one argument that names its file, or empty.
std::string WhyNotHandedOn(const Entry &entry, const std::string &path) {
  if (path.empty()) {
    return words::EmptyValueLeftOut(); // ngen would be asked for nothing
  }
  if (const auto byte = UnquotableByte(path)) {
    return words::Unquotable(*byte, words::Carrier::CommandLine);
  }
  // An explicit path is read here and handed to ngen, which runs in its own folder: a path that is
  // not full would name one file for the headers and another for ngen, and a device or a pipe
  // names no file.
  if (entry.kind == EntryKind::Explicit) {
    if (const PathFault fault = FaultOfPath(path); fault != PathFault::None) {
      return words::ExplicitPathRefused(fault);
    }
  }
  return std::string();
}

// Whose native images serve a kind of image: each platform's ngen makes them for processes of
// its own kind only.
bool Serves(NgenPlatform platform, ImageKind kind) {
  switch (kind) {
  case ImageKind::AnyCpu:
  case ImageKind::AnyCpu32BitPreferred:
    return true;
  case ImageKind::X86:
    return platform == NgenPlatform::X86;
  case ImageKind::X64:
    return platform == NgenPlatform::X64;
  case ImageKind::Arm64:
    return platform == NgenPlatform::Arm64;
  case ImageKind::NotAssembly:
  case ImageKind::OtherMachine:
    break;
  }
  return false;
}

StringList PlatformNames(const PlatformPicks &picks, std::uint8_t platforms) {
  StringList names;
  for (const PlatformPick &pick : picks.platforms) {
    if ((platforms & BitOf(pick.platform)) != 0) {
      names.push_back(PlatformName(pick.platform));
    }
  }
  return names;
}

// Whether an assembly goes first where the start-up entries do: a program, as its file header
// says, or the file --exe-config names (compared as text, as the file system compares names). ngen
// takes an executable's dependencies with it, so its images are the application's start.
bool IsStartup(const Options &options, const std::string &path, const ImageHeaders &headers) {
  if (!options.startupFirst || ActionOf(options) != NgenAction::Install) {
    return false;
  }
  return IsProgram(headers) ||
         (options.context.exeConfig &&
          platform::FoldName(path, kUtf8) == platform::FoldName(*options.context.exeConfig, kUtf8));
}

// Narrows the platforms asked for to those that can serve the file, from its headers, into the
// entry: its platforms, whether it is handed on and done, and the verdict its line ends with. A
// platform the choice names (32 or 64, not all) that cannot serve it is skipped with a reason,
// and where none that was named can, the entry is not done; with all, an assembly for a platform
// this machine does not have has nothing to be done. A file that is no assembly goes nowhere,
// except that an uninstall whose file no longer opens goes everywhere it was asked, as its images
// may still be there.
void ChooseNgensFor(const NativeImageRequest &request, const PlatformPicks &picks,
                    const std::string &path, const ImageFile &image, Entry &entry) {
  std::string &verdict = DetailsOf(entry).verdict;
  const ImageKind kind = KindOfImage(image.headers);
  const bool unopened = image.openError && *image.openError != 0;
  if (ActionOf(request.options) == NgenAction::Uninstall && unopened) {
    for (const PlatformPick &pick : picks.platforms) {
      entry.ngenPlatforms |= BitOf(pick.platform);
    }
    entry.handedOn = true;
    verdict = words::HeadersUnreadForUninstall(*image.openError);
    if (entry.ngenPlatforms != 0) {
      verdict += ", " + words::ForPlatforms(PlatformNames(picks, entry.ngenPlatforms));
    }
    return;
  }
  if (kind == ImageKind::NotAssembly || kind == ImageKind::OtherMachine) {
    verdict = words::NotAnAssembly(image);
    return;
  }
  // ngen serves .NET Framework assemblies alone: not a precompiled image, a module or an
  // assembly of .NET (Core), whatever its machine.
  if (std::string unserved = words::UnservedReason(image, Shown); !unserved.empty()) {
    verdict = std::move(unserved);
    return;
  }
  entry.handedOn = true;
  verdict = words::AssemblyText(kind, image, Shown);
  entry.startup = IsStartup(request.options, path, image.headers);
  std::string skipped;
  for (const PlatformPick &pick : picks.platforms) {
    if (Serves(pick.platform, kind)) {
      entry.ngenPlatforms |= BitOf(pick.platform);
    } else if (PlatformsOf(request.options) != PlatformChoice::All && pick.required) {
      skipped += "; " + words::PlatformNotServed(PlatformName(pick.platform), kind);
    }
  }
  if (entry.ngenPlatforms != 0) {
    verdict += ", " + words::ForPlatforms(PlatformNames(picks, entry.ngenPlatforms));
  } else if (skipped.empty() && !picks.platforms.empty()) {
    skipped = "; " + words::NoPlatformServes(kind);
  }
  verdict += skipped;
  if (entry.startup && entry.ngenPlatforms != 0) {
    verdict += "; " + words::StartupEntry();
  }
  entry.done = PlatformsOf(request.options) == PlatformChoice::All || entry.ngenPlatforms != 0;
}

// The probe of a found name's candidates: the one open of the file reads its headers, and the
// entry's platforms are chosen from them where it is a hit. It is a hit where it opens; where it
// does not for a reason other than its absence (no access, a sharing violation, a directory of
// that name), the file's kind decides, as it does for ProcessFiles.
CandidateProbe HeaderProbe(const NativeImageRequest &request, const PlatformPicks &picks) {
  return [&request, &picks](Entry &entry, const std::string &candidate) {
    const ImageFile image = ReadImageFile(candidate);
    const std::uint32_t error = image.openError.value_or(0);
    if (image.openError && error == 0) {
      return platform::FileKind::Other; // it opened, and is no file on a disk
    }
    if (platform::IsMissing(error)) {
      return platform::FileKind::Missing;
    }
    if (error == platform::kErrorPathTooLong) {
      return platform::FileKind::BeyondPathLimit;
    }
    const platform::FileKind kind =
        error == 0 ? platform::FileKind::RegularFile : platform::QueryFileKind(candidate, kUtf8);
    if (kind == platform::FileKind::RegularFile) {
      ChooseNgensFor(request, picks, candidate, image, entry);
    }
    return kind;
  };
}

// An entry's line: its keyword and value as the list holds them, and what became of it.
std::string EntryLine(const Entry &entry, const RunPlan &plan) {
  // A text that is no text in the file's encoding is shown as its bytes.
  const unsigned fileCodePage =
      ValuesInUtf8(plan.listEncoding) ? platform::kCodePageUtf8 : platform::AnsiCodePage();
  const std::string *value = RunText(entry);
  if (value != nullptr && value->empty()) {
    // No entry came of the line, so its text is not echoed: the list may be any file.
    return words::NativeLineNumber(entry.line) +
           words::LeftOutBecause("", words::EmptyValueLeftOut());
  }
  std::string line =
      words::NativeEntry(entry.line, ReportText(entry.keyword, fileCodePage),
                         value != nullptr ? Shown(*value) : ReportText(entry.value, fileCodePage));
  const bool name = entry.kind == EntryKind::Assembly;
  if (value == nullptr) {
    return line + words::NativeLeftOutNoText(plan.listEncoding, platform::AnsiCodePage());
  }
  if (LeftAlone(entry)) {
    return line + words::LeftAloneByPackage(entry.package == PackageWord::NotInSet);
  }
  const std::string *path = HandedOnPath(entry);
  if (path == nullptr && entry.details && !entry.details->beyondPathLimit.empty()) {
    return line + words::FoundBeyondPathLimit(Shown(entry.details->beyondPathLimit));
  }
  if (path == nullptr) {
    return line + words::NotFound(plan.directoriesWalked, plan.walk.unlistable);
  }
  const std::string foundAs = name ? Shown(*path) : "";
  const std::string &verdict = entry.details->verdict;
  if (!entry.handedOn) {
    return line + words::LeftOutBecause(foundAs, verdict);
  }
  return line + (name ? words::NativeFoundAs(foundAs) : words::NativeAsWritten()) + "; " + verdict;
}

// The ngen of each chosen platform that is there; a line for each, and whether every one that
// counts is there.
struct Ngens {
  std::vector<std::pair<NgenPlatform, std::string>> present; // UTF-8 paths
  bool allThere = true;
};

Ngens FindNgens(const NativeImageRequest &request, const PlatformPicks &picks,
                const ReportSink &report) {
  Ngens ngens;
  if (picks.asked64OnA32BitWindows) {
    report(words::PlatformOn32BitWindows());
    ngens.allThere = false;
  }
  const std::optional<std::string> windows = platform::WindowsDirectory(kUtf8);
  for (const PlatformPick &pick : picks.platforms) {
    const char *name = PlatformName(pick.platform);
    if (!windows) {
      report(words::PlatformNoWindowsDirectory(name));
      ngens.allThere = ngens.allThere && !pick.required;
      continue;
    }
    const std::string path = NgenPath(*windows, pick.platform, FrameworkOf(request.options));
    if (platform::QueryFileKind(path, kUtf8) != platform::FileKind::RegularFile) {
      report(words::PlatformMissing(name, Shown(path)));
      ngens.allThere = ngens.allThere && !pick.required;
      continue;
    }
    report(words::PlatformNgen(name, path));
    ngens.present.emplace_back(pick.platform, path);
  }
  return ngens;
}

// How one ngen run went: as meant, not, or ended since the installer's user cancelled.
enum class RunOutcome { Done, Failed, Stopped };

// One ngen run and its report: the run's line, then each line the ngen wrote. With a limit (in
// seconds), a run ended at it is said and counts as done: what it had not compiled stays queued.
RunOutcome RunOne(const std::string &ngen, const std::string &arguments, bool startNgen,
                  const ReportSink &report, const std::function<void()> &beforeNgen,
                  const platform::RunLimit *limit) {
  const std::string shown = ReportText(arguments, platform::kCodePageUtf8);
  if (!startNgen) {
    report(words::NgenWouldStart(ngen, shown));
    return RunOutcome::Done;
  }
  // Said before it starts, so that the log of a run that never ended names the ngen that hung.
  report(words::NgenStarting(ngen, shown));
  if (beforeNgen) {
    beforeNgen();
  }
  platform::ProgramRun run = RunNgen(ngen, arguments, limit);
  if (!run.started) {
    report(words::NgenNotStarted(ngen, shown, run.error));
    return RunOutcome::Failed;
  }
  switch (run.end) {
  case platform::RunEnd::Itself:
    report(words::NgenExited(ngen, shown, static_cast<std::int32_t>(run.exitCode)));
    break;
  case platform::RunEnd::AtLimit:
    report(words::CompileAtLimit(ngen, shown, limit->limitMs / 1000));
    break;
  case platform::RunEnd::Stopped:
    report(words::CompileStopped(ngen, shown));
    break;
  }
  CutOutputToWholeCharacters(run);
  // A console program writes in the console's code page, the OEM one where nobody set another.
  for (const std::string &line : OutputLines(run.output)) {
    report(words::NgenWrote(ReportText(line, platform::OemCodePage())));
  }
  if (run.outputDropped != 0) {
    report(words::NgenWroteMore(run.outputDropped));
  }
  if (run.outputError != 0) {
    report(words::NgenOutputUnread(run.outputError));
  }
  if (run.end != platform::RunEnd::Itself) {
    return run.end == platform::RunEnd::Stopped ? RunOutcome::Stopped : RunOutcome::Done;
  }
  return run.exitCode == 0 ? RunOutcome::Done : RunOutcome::Failed;
}

// The ngens of a run and how their runs have gone so far.
struct NgenRuns {
  const Ngens &ngens;
  bool startNgen;
  const ReportSink &report;
  const Host &host;
  const std::function<void()> &beforeNgen;
  std::uint8_t ran = 0; // the platforms whose ngen was started
  bool allDone = true;
  bool cancelled = false; // the installer's user cancelled: nothing more starts
};

void Cancel(NgenRuns &runs) {
  runs.report(words::Cancelled());
  runs.cancelled = true;
}

// One step (an entry's path, or the update) on each ngen there whose platform it is for, in
// turn; the platforms that ran it, and those where it failed.
std::pair<std::uint8_t, std::uint8_t> RunOnEachNgen(NgenRuns &runs, std::uint8_t platforms,
                                                    const std::string &arguments,
                                                    const std::string &what,
                                                    const platform::RunLimit *limit = nullptr) {
  std::uint8_t ran = 0;
  std::uint8_t failed = 0;
  for (const auto &[ngenPlatform, ngen] : runs.ngens.present) {
    if (runs.cancelled || (platforms & BitOf(ngenPlatform)) == 0) {
      continue;
    }
    const Host &host = runs.host;
    if (runs.startNgen && host.proceed &&
        !host.proceed(words::Step(what, PlatformName(ngenPlatform)))) {
      Cancel(runs);
      break;
    }
    const RunOutcome outcome =
        RunOne(ngen, arguments, runs.startNgen, runs.report, runs.beforeNgen, limit);
    ran |= BitOf(ngenPlatform);
    failed |= outcome == RunOutcome::Failed ? BitOf(ngenPlatform) : 0;
    if (outcome == RunOutcome::Stopped || (runs.startNgen && host.progress && !host.progress())) {
      Cancel(runs);
      break;
    }
  }
  runs.ran |= ran;
  runs.allDone = runs.allDone && failed == 0;
  return {ran, failed};
}

// ---- What each platform's ngen holds, asked once the runs are done -----------------------------

// A text as the file system compares names, for a root's text and an entry's path alike; none
// where it is no text.
std::optional<std::string> Folded(std::string_view utf8) {
  return platform::FoldName(utf8, kUtf8);
}

// A root's text (ngen writes in the console's code page) as a key of the entries' paths.
std::optional<std::string> RootKey(const std::string &text) {
  if (IsAscii(text)) {
    return Folded(text);
  }
  const auto utf8 =
      platform::ConvertCodePage(text, platform::OemCodePage(), platform::kCodePageUtf8);
  return utf8 ? Folded(*utf8) : std::nullopt;
}

// Sets what one answer says of an entry on a platform: made or queued as its root is listed; a
// root listed with a status of no published form says nothing.
void TakeRootStatus(Entry &entry, std::uint8_t bit, RootStatus status) {
  if (status == RootStatus::Made) {
    entry.ngensMade |= bit;
  } else if (status == RootStatus::Queued) {
    entry.ngensQueued |= bit;
  }
}

// One question to a platform's ngen, said as every run is, its output not echoed unless asked:
// a machine's listing runs to thousands of lines. Nullopt where it was cancelled before.
std::optional<platform::ProgramRun> AskOne(NgenRuns &runs, NgenPlatform ngenPlatform,
                                           const std::string &ngen, const std::string &arguments) {
  const Host &host = runs.host;
  if (host.proceed &&
      !host.proceed(words::Step(words::ConfirmStep(), PlatformName(ngenPlatform)))) {
    Cancel(runs);
    return std::nullopt;
  }
  const std::string shown = ReportText(arguments, platform::kCodePageUtf8);
  runs.report(words::NgenStarting(ngen, shown));
  if (runs.beforeNgen) {
    runs.beforeNgen();
  }
  platform::ProgramRun run = AskNgen(ngen, arguments, host.goOn);
  if (!run.started) {
    runs.report(words::NgenNotStarted(ngen, shown, run.error));
  } else if (run.end == platform::RunEnd::AtLimit) {
    runs.report(words::NgenAnswerAtLimit(ngen, shown, kNgenDisplaySeconds));
  } else if (run.end == platform::RunEnd::Itself) {
    runs.report(words::NgenExited(ngen, shown, static_cast<std::int32_t>(run.exitCode)));
  }
  if (run.end == platform::RunEnd::Stopped || (host.progress && !host.progress())) {
    Cancel(runs);
  }
  return run;
}

// The first lines of an answer that tells nothing, so that the author sees what ngen said.
void ShowAnswer(NgenRuns &runs, platform::ProgramRun &run) {
  constexpr std::size_t kShownLines = 8;
  CutOutputToWholeCharacters(run);
  const std::vector<std::string> lines = OutputLines(run.output);
  for (std::size_t i = 0; i < lines.size() && i < kShownLines; ++i) {
    runs.report(words::NgenWrote(ReportText(lines[i], platform::OemCodePage())));
  }
}

// What one platform's ngen holds of the entries it took: its listing of every root once, then
// each entry the listing does not show asked alone (at most kNgenDisplayAloneLimit), whose exit
// code tells whether ngen holds it at all.
void ConfirmOnPlatform(NgenRuns &runs, NgenPlatform ngenPlatform, const std::string &ngen,
                       std::vector<Entry *> &taken) {
  const char *name = PlatformName(ngenPlatform);
  const std::uint8_t bit = BitOf(ngenPlatform);
  if (!runs.startNgen) {
    runs.report(words::NgenWouldStart(ngen, kNgenDisplayArguments));
    runs.report(words::ConfirmWouldAskAlone(ngen, kNgenDisplayAloneLimit));
    return;
  }
  std::optional<platform::ProgramRun> listing =
      AskOne(runs, ngenPlatform, ngen, kNgenDisplayArguments);
  // A cancelled run is undone: its cancel is its last word.
  if (!listing || runs.cancelled) {
    return;
  }
  NgenDisplay display;
  const bool answered = listing->started && listing->end == platform::RunEnd::Itself;
  if (answered && listing->exitCode == 0) {
    display = ReadNgenDisplay(listing->output);
  }
  if (!display.listed) {
    const std::string why = !listing->started ? words::ListingNotStarted()
                            : !answered       ? words::ListingTimedOut()
                            : listing->exitCode
                                ? words::ListingFailed(static_cast<std::int32_t>(listing->exitCode))
                                : words::ListingInNoKnownForm();
    runs.report(words::ListingUnread(name, why));
    if (listing->started) {
      ShowAnswer(runs, *listing);
    }
    return;
  }
  if (!display.complete) {
    runs.report(words::ListingCut(name));
  }
  std::vector<std::pair<std::string, RootStatus>> roots;
  for (const DisplayedRoot &root : display.roots) {
    if (std::optional<std::string> key = RootKey(root.text)) {
      roots.emplace_back(std::move(*key), root.status);
    }
  }
  listing.reset(); // a machine's listing is large: only the roots' keys are kept
  std::sort(roots.begin(), roots.end());
  std::vector<Entry *> unlisted;
  for (Entry *entry : taken) {
    const std::optional<std::string> key = Folded(*HandedOnPath(*entry));
    const auto found =
        key ? std::lower_bound(roots.begin(), roots.end(), std::make_pair(*key, RootStatus::Made))
            : roots.end();
    if (found != roots.end() && found->first == *key) {
      TakeRootStatus(*entry, bit, found->second);
    } else if (display.complete) {
      unlisted.push_back(entry);
    }
  }
  // A root the listing does not show is asked alone, where ngen's exit code tells.
  std::size_t asked = 0;
  for (Entry *entry : unlisted) {
    if (asked == kNgenDisplayAloneLimit || runs.cancelled) {
      break;
    }
    ++asked;
    const std::string &path = *HandedOnPath(*entry);
    std::optional<platform::ProgramRun> alone =
        AskOne(runs, ngenPlatform, ngen, NgenDisplayArguments(path));
    if (!alone || !alone->started || alone->end != platform::RunEnd::Itself) {
      break; // an ngen that does not answer is not asked again
    }
    const NgenDisplay answer = ReadNgenDisplay(alone->output);
    if (alone->exitCode != 0) {
      // ngen's exit codes are undocumented: only its words say that it holds no such root.
      if (answer.notInstalled) {
        entry->ngensMissing |= bit;
      } else {
        ShowAnswer(runs, *alone);
      }
      continue;
    }
    const std::optional<std::string> key = Folded(path);
    for (const DisplayedRoot &root : answer.roots) {
      if (key && RootKey(root.text) == key) {
        TakeRootStatus(*entry, bit, root.status);
        break;
      }
    }
  }
  if (unlisted.size() > asked && !runs.cancelled) {
    runs.report(words::NotAskedAlone(name, unlisted.size() - asked, kNgenDisplayAloneLimit));
  }
}

// What each platform's ngen holds of the entries it took, and a line for each entry: an entry
// that ngen took and holds no root for is not done.
void Confirm(NgenRuns &runs, std::vector<Entry> &entries) {
  for (const auto &[ngenPlatform, ngen] : runs.ngens.present) {
    const std::uint8_t bit = BitOf(ngenPlatform);
    std::vector<Entry *> taken;
    for (Entry &entry : entries) {
      if (entry.handedOn && (entry.ngensRan & bit) != 0 && (entry.ngensFailed & bit) == 0) {
        taken.push_back(&entry);
      }
    }
    if (runs.cancelled || taken.empty()) {
      continue;
    }
    ConfirmOnPlatform(runs, ngenPlatform, ngen, taken);
  }
  // A cancelled run is undone by the installer: what was held a moment before says nothing.
  if (!runs.startNgen || runs.cancelled) {
    return;
  }
  for (const EntryKind kind : {EntryKind::Assembly, EntryKind::Explicit}) {
    for (const Entry &entry : entries) {
      if (entry.kind != kind || !entry.handedOn || entry.ngensRan == 0) {
        continue;
      }
      std::vector<std::pair<const char *, words::Confirmed>> states;
      for (const auto &[ngenPlatform, ngen] : runs.ngens.present) {
        const std::uint8_t bit = BitOf(ngenPlatform);
        if ((entry.ngensRan & bit) == 0) {
          continue;
        }
        states.emplace_back(PlatformName(ngenPlatform),
                            (entry.ngensFailed & bit) != 0    ? words::Confirmed::Failed
                            : (entry.ngensMissing & bit) != 0 ? words::Confirmed::NotThere
                            : (entry.ngensMade & bit) != 0    ? words::Confirmed::Made
                            : (entry.ngensQueued & bit) != 0  ? words::Confirmed::Queued
                                                              : words::Confirmed::Unknown);
      }
      runs.report(words::ConfirmedLine(entry.line, Shown(*HandedOnPath(entry)), states));
      runs.allDone = runs.allDone && entry.ngensMissing == 0;
    }
  }
}

// The list as a caller's file is read: bounded, from a disk only, and where the request says so
// (under Windows Installer, where the action runs elevated and its log is the user's to read)
// below one of the roots on disk, links and short forms resolved on both sides before they are
// compared. Nullopt, once the line that says why is reported, where it is not read.
// A removal by the package's schedule (or its rollback) whose list is no longer on disk (its
// component went with a feature the user removed, or the user deleted it) reads nothing and sets
// gone: the schedule names every file that leaves.
std::optional<std::string> ReadRequestList(const NativeImageRequest &request,
                                           const ReportSink &report, bool &gone) {
  platform::NamedFileBytes list = platform::ReadNamedFile(request.listFile, kListFileLimit);
  if (list.refusal == platform::NamedFileRefusal::CannotOpen && request.schedule != nullptr &&
      request.schedule->setLeaves && platform::IsMissing(list.error)) {
    gone = true;
    return std::string();
  }
  const std::string shown = Shown(request.listFile);
  std::string why;
  switch (list.refusal) {
  case platform::NamedFileRefusal::None:
    break;
  case platform::NamedFileRefusal::NotOnDisk:
    why = words::ListNotOnDisk(shown);
    break;
  case platform::NamedFileRefusal::TooLarge:
    why = words::ListTooLarge(shown, kListFileLimit);
    break;
  default:
    why = words::CannotReadList(shown, list.error,
                                platform::QueryFileKind(request.listFile, kUtf8) ==
                                    platform::FileKind::Directory);
    break;
  }
  if (why.empty() && request.options.listBelowRoots) {
    why = list.finalPath ? words::ListOutsideRoots(shown, Shown(*list.finalPath))
                         : words::ListWhereUnknown(shown, list.finalPathError);
    // A root that is not there (an optional feature's folder not installed) holds no list, and
    // stops no other: it is passed over wherever it stands, and the walk says it is missing.
    std::vector<std::pair<std::string, std::uint32_t>> unknown; // roots, and why
    for (const std::string &root : request.options.roots) {
      std::uint32_t error = 0;
      const std::optional<std::string> rootOnDisk = platform::FinalPathOf(root, error);
      if (!rootOnDisk) {
        unknown.emplace_back(Shown(root), error);
        continue;
      }
      if (list.finalPath && IsBelow(*list.finalPath, *rootOnDisk, kUtf8)) {
        why.clear();
        break;
      }
    }
    for (const auto &[root, error] : unknown) {
      if (!why.empty()) {
        why += "; " + words::RootWhereUnknown(root, error);
      } else if (!platform::IsMissing(error)) {
        // The walk says so of a root that is missing; of one that is there, only this line does.
        report(words::RootPassedOver(root, error));
      }
    }
  }
  if (!why.empty()) {
    report(words::NothingStarted(why));
    return std::nullopt;
  }
  return std::move(list.bytes);
}

// Where an entry goes, once the walk is done: a found name was decided by its probe; an explicit
// path, or a file the package's schedule names, is read here, in its one open.
void ChooseNgens(const NativeImageRequest &request, const PlatformPicks &picks, Entry &entry) {
  const std::string *path = HandedOnPath(entry);
  if (path == nullptr || LeftAlone(entry) ||
      (entry.kind != EntryKind::Explicit && entry.package != PackageWord::InSet)) {
    return;
  }
  if (std::string why = WhyNotHandedOn(entry, *path); !why.empty()) {
    DetailsOf(entry).verdict = std::move(why);
    return;
  }
  ChooseNgensFor(request, picks, *path, ReadImageFile(*path), entry);
}

// The report's copy in --log, written in blocks: before each ngen starts (so that the log of a run
// that never ended names the ngen that hung), when a block is full, and when the run ends, so
// that a log costs a write a block rather than a position call and a write a line.
struct LogBlocks {
  static constexpr std::size_t kBlock = 64 * 1024;
  const platform::LogFile &log;
  std::string pending;

  std::uint32_t error = 0; // the first write that failed (a full disk): none is tried after it

  explicit LogBlocks(const platform::LogFile &file) : log(file) {}
  void Add(const std::string &line) {
    pending.append(line).append("\r\n");
    if (pending.size() >= kBlock) {
      Flush();
    }
  }
  void Flush() noexcept {
    if (!pending.empty() && log && error == 0) {
      error = platform::AppendToLogFile(log, pending);
    }
    pending.clear();
  }
  LogBlocks(const LogBlocks &) = delete;
  LogBlocks &operator=(const LogBlocks &) = delete;
  ~LogBlocks() { Flush(); }
};

// The run of a request the way in's reader took: the list read, the plan, each entry's line, and
// each ngen. Yields the outcome.
int RunRequest(const NativeImageRequest &request, bool startNgen, const ReportSink &sink,
               const Host &host, const std::function<void()> &beforeNgen) {
  // A report that nothing reads is not made: an entry's line is formatted only where it goes.
  const bool reported = static_cast<bool>(sink);
  const ReportSink report = reported ? sink : [](const std::string &) {};
  bool listGone = false;
  std::optional<std::string> listBytes = ReadRequestList(request, report, listGone);
  if (!listBytes) {
    return kNothingStarted;
  }
  // The schedule as the path rule leaves it: its data may have been written by hand, and its
  // writer's directories by whoever started the installer.
  std::optional<PackageSchedule> schedule;
  std::vector<RefusedPackageFile> refusedFiles;
  if (request.schedule != nullptr) {
    schedule = *request.schedule;
    refusedFiles = LeaveOutRefusedFiles(*schedule, request.options.roots);
    schedule->unlisted = schedule->unlisted || listGone;
  }
  const PlatformPicks picks =
      ChoosePlatforms(PlatformsOf(request.options), platform::QueryMachine());
  PlanDetails details;
  details.walk = true;
  details.namesAsOnDisk = true;
  RunPlan plan = ReadEntries(std::move(*listBytes), kUtf8);
  if (schedule) {
    SettleByPackage(plan.entries, *schedule);
  }
  FindEntries(
      plan, [&request] { return request.options.roots; }, kUtf8, '\\', HeaderProbe(request, picks),
      details);
  StringList roots;
  for (const std::string &root : request.options.roots) {
    roots.push_back(Shown(root));
  }
  report(words::NativeHeader(ActionOf(request.options) == NgenAction::Uninstall,
                             Shown(request.listFile), roots));
  for (const RootProblem &problem : plan.walk.roots) {
    report(words::RootNotTaken(Shown(problem.root), problem));
  }
  if (schedule) {
    for (const RefusedPackageFile &file : refusedFiles) {
      report(words::PackageFileLeftOut(Shown(file.path), file.fault));
    }
    const auto inSet = static_cast<std::size_t>(std::count_if(
        schedule->files.begin(), schedule->files.end(), [](const auto &f) { return f.inSet; }));
    report(words::PackageScheduleTaken(inSet, schedule->files.size(), schedule->others,
                                       request.schedule->unlisted));
    if (listGone) {
      report(words::ListGoneRemovalBySchedule(Shown(request.listFile)));
    }
  }

  bool allDone = true;
  for (Entry &entry : plan.entries) {
    if (entry.kind == EntryKind::Comment) {
      continue;
    }
    ChooseNgens(request, picks, entry);
    if (reported) {
      report(EntryLine(entry, plan));
    }
    allDone = allDone && (LeftAlone(entry) || (entry.handedOn && entry.done));
    // What the line said need not be kept, nor details that held nothing else.
    if (EntryDetails *details = entry.details.get()) {
      details->verdict = std::string();
      if (details->converted.empty() && details->otherCopies.empty() &&
          details->beyondPathLimit.empty() && !details->line) {
        entry.details.reset();
      }
    }
  }

  const Ngens ngens = FindNgens(request, picks, report);
  NgenRuns runs{ngens, startNgen, report, host, beforeNgen};
  runs.allDone = allDone && ngens.allThere;
  // Found names first, then explicit paths, as the script's lines go. The platforms that queued
  // one at priority 1 are those whose queue the start-up compile has work in.
  std::uint8_t atFirstPriority = 0;
  for (const EntryKind kind : {EntryKind::Assembly, EntryKind::Explicit}) {
    for (Entry &entry : plan.entries) {
      if (entry.kind == kind && entry.handedOn) {
        const std::string &path = *HandedOnPath(entry);
        const std::optional<int> priority = entry.startup ? 1 : request.options.priority;
        std::tie(entry.ngensRan, entry.ngensFailed) = RunOnEachNgen(
            runs, entry.ngenPlatforms,
            NgenArguments(ActionOf(request.options), path, priority, request.options.context),
            Shown(path));
        atFirstPriority |= priority == 1 ? entry.ngensRan & ~entry.ngensFailed : 0;
      }
    }
  }
  if (request.options.update && ActionOf(request.options) == NgenAction::Install) {
    RunOnEachNgen(runs, runs.ran, kNgenUpdateArguments, words::UpdateStep());
  }
  // The start-up compile: a limit that runs out ends that ngen, not the run, and the installer's
  // cancel is asked between its waits. After the update, so that its requests are queued already.
  if (request.options.startupFirst && atFirstPriority == 0 && !runs.cancelled) {
    report(words::NothingToCompile());
  } else if (request.options.startupFirst) {
    const platform::RunLimit limit{StartupLimitOf(request.options) * 1000, 500, host.goOn};
    RunOnEachNgen(runs, atFirstPriority, kNgenCompileArguments, words::CompileStep(), &limit);
  }
  // Last in the run: what each platform's ngen holds once everything it was asked is done.
  if (ActionOf(request.options) == NgenAction::Install) {
    Confirm(runs, plan.entries);
  }
  report(words::NativeResult(runs.allDone && !runs.cancelled));
  if (runs.cancelled) {
    return kCancelled;
  }
  return runs.allDone ? kAllDone : kSomeNotDone;
}

} // namespace

int RunNativeImages(const Request &request, const Host &host) noexcept {
  const Options &options = request.parsed.options;
  // Every line goes to --log too, the refusals included, wherever the log can be opened: an
  // installer that shows only the result finds there why it was 2.
  platform::LogFile log;
  LogBlocks blocks(log);
  const auto say = [&host, &log, &blocks](const std::string &line) {
    if (host.report) {
      host.report(line);
    }
    if (log) {
      blocks.Add(line);
    }
  };
  // The one finish: a log that could not be written whole (a full disk) is said where the report
  // goes besides, and the run does not count as done as meant, since the author asked for it.
  const auto finish = [&](int result) noexcept {
    blocks.Flush();
    if (blocks.error == 0) {
      return result;
    }
    try {
      if (host.report) {
        host.report(words::LogCut(Shown(*options.logFile), blocks.error));
      }
    } catch (...) {
    }
    return result == kAllDone ? kSomeNotDone : result;
  };
  // The caller may be built by another compiler, and an exception crossing into it would end the
  // installer: a run that ends early (out of memory) says so where its report goes, the log
  // included, and gives 1.
  const auto endedEarly = [&say](const char *what) noexcept {
    try {
      say(words::EndedEarly(what));
      say(words::NativeResult(false));
    } catch (...) {
    }
  };
  try {
    // Said to the installer alone, before the log is opened: the line is the installer's to read.
    if (options.strict && host.phase == platform::InstallerPhase::Commit && host.report) {
      host.report(words::StrictHasNoEffectAtCommit());
    }
    platform::LogOpening opening;
    if (options.logFile) {
      log = platform::OpenLogFile(*options.logFile, opening);
    }
    std::string refusal = request.parsed.refusal;
    // Exact conversions to UTF-8 (WC_ERR_INVALID_CHARS) came with Vista; before it they fail, and
    // every path would be refused for a reason that is not its own.
    if (platform::QueryWindowsVersion().major < 6) {
      refusal = words::OlderThanVista();
    } else if (refusal.empty() && options.logFile && !log) {
      refusal = words::LogRefused(Shown(*options.logFile), opening);
    } else if (refusal.empty() && options.listFile.empty() && !request.defaultListFile) {
      refusal = words::ModuleDirectoryUnknown();
    }
    if (!refusal.empty()) {
      say(words::NothingStarted(refusal));
      return finish(kNothingStarted);
    }
    const std::string listFile =
        options.listFile.empty() ? *request.defaultListFile : options.listFile;
    const NativeImageRequest asked{options, listFile, request.schedule};
    // A report that nothing reads is not made.
    const ReportSink sink = log ? ReportSink(say) : host.report;
    return finish(RunRequest(asked, request.startNgen, sink, host, [&blocks] { blocks.Flush(); }));
  } catch (const std::exception &failure) {
    endedEarly(failure.what());
  } catch (...) {
    endedEarly("an exception");
  }
  return finish(kSomeNotDone);
}

} // namespace tovrik
