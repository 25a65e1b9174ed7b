#include "run/native_image_run.h"

#include "assembly/image_file.h"
#include "common/paths.h"
#include "common/platform.h"
#include "common/text.h"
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
    const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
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
                           ? byte >= 0xC0 &&
                                 length < (byte >= 0xF0   ? 4u
                                           : byte >= 0xE0 ? 3u
                                                          : 2u) &&
                                 at + length == run.output.size()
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

// What ngen gets for an entry: the path as one argument, or why it cannot have it; and what its
// file is, with the chosen platforms that can serve it.
struct Fate {
  std::optional<std::string> utf8;
  std::string leftOut;
  std::string image; // what the file is and which ngens it goes to, for its line
  std::vector<NgenPlatform> platforms;
  bool done = true; // false: no platform it was asked for by name can serve it
};

Fate FateOf(const EntryRecord &record) {
  Fate fate;
  const std::string &path = *record.path;
  if (path.empty()) {
    fate.leftOut = words::EmptyValueLeftOut(); // ngen would be asked for nothing
    return fate;
  }
  if (const auto byte = UnquotableByte(path)) {
    fate.leftOut = words::Unquotable(*byte, words::Carrier::CommandLine);
    return fate;
  }
  // An explicit path is read here and handed to ngen, which runs in its own folder: a path that is
  // not full would name one file for the headers and another for ngen, and a device or a pipe
  // names no file.
  if (record.list.entry.kind != ListEntryKind::Assembly) {
    if (const PathFault fault = FaultOfPath(path); fault != PathFault::None) {
      fate.leftOut = words::ExplicitPathRefused(fault);
      return fate;
    }
  }
  fate.utf8 = path;
  return fate;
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

StringList PlatformNames(const std::vector<NgenPlatform> &platforms) {
  StringList names;
  for (const NgenPlatform platform : platforms) {
    names.push_back(PlatformName(platform));
  }
  return names;
}

// Reads the file's headers and narrows the platforms asked for to those that can serve it. A
// platform the choice names (32 or 64, not all) that cannot serve it is skipped with a reason,
// and where none that was named can, the entry is not done; with all, an assembly for a platform
// this machine does not have has nothing to be done. A file that is no assembly goes nowhere,
// except that an uninstall whose file no longer opens goes everywhere it was asked, as its images
// may still be there.
void ChooseNgensFor(const NativeImageRequest &request, const PlatformPicks &picks, Fate &fate) {
  const ImageFile image = ReadImageFile(*fate.utf8);
  const ImageKind kind = KindOfImage(image.headers);
  const bool unopened = image.openError && *image.openError != 0;
  if (ActionOf(request.options) == NgenAction::Uninstall && unopened) {
    for (const PlatformPick &pick : picks.picks) {
      fate.platforms.push_back(pick.platform);
    }
    fate.image = words::HeadersUnreadForUninstall(*image.openError);
    if (!fate.platforms.empty()) {
      fate.image += ", " + words::ForPlatforms(PlatformNames(fate.platforms));
    }
    return;
  }
  if (kind == ImageKind::NotAssembly || kind == ImageKind::OtherMachine) {
    fate.leftOut = words::NotAnAssembly(image);
    fate.utf8.reset();
    return;
  }
  // ngen serves .NET Framework assemblies alone: not a precompiled image, a module or an
  // assembly of .NET (Core), whatever its machine.
  if (std::string unserved = words::UnservedReason(image, Shown); !unserved.empty()) {
    fate.leftOut = std::move(unserved);
    fate.utf8.reset();
    return;
  }
  fate.image = words::AssemblyText(kind, image, Shown);
  std::string skipped;
  for (const PlatformPick &pick : picks.picks) {
    if (Serves(pick.platform, kind)) {
      fate.platforms.push_back(pick.platform);
    } else if (PlatformsOf(request.options) != PlatformChoice::All && pick.required) {
      skipped += "; " + words::PlatformNotServed(PlatformName(pick.platform), kind);
    }
  }
  if (!fate.platforms.empty()) {
    fate.image += ", " + words::ForPlatforms(PlatformNames(fate.platforms));
  } else if (skipped.empty() && !picks.picks.empty()) {
    skipped = "; " + words::NoPlatformServes(kind);
  }
  fate.image += skipped;
  fate.done = PlatformsOf(request.options) == PlatformChoice::All || !fate.platforms.empty();
}

// An entry's line: its keyword and value as the list holds them, and what became of it.
std::string EntryLine(const EntryRecord &record, const Fate &fate, const RunNotes &notes) {
  const ListNote &note = record.list;
  // A text that is no text in the file's encoding is shown as its bytes.
  const unsigned fileCodePage = notes.utf8 ? platform::kCodePageUtf8 : platform::AnsiCodePage();
  const auto stored = [fileCodePage](const std::optional<std::string> &utf8,
                                     const std::string &raw) {
    return utf8 ? Shown(*utf8) : ReportText(raw, fileCodePage);
  };
  if (note.value && note.value->empty()) {
    // No entry came of the line, so its text is not echoed: the list may be any file.
    return words::NativeLineNumber(note.entry.line) +
           words::LeftOutBecause("", words::EmptyValueLeftOut());
  }
  std::string line = words::NativeEntry(note.entry.line, stored(note.keyword, note.entry.keyword),
                                        stored(note.value, note.entry.value));
  const bool name = note.entry.kind == ListEntryKind::Assembly;
  if (!note.value) {
    return line + words::NativeLeftOutNoText(notes.utf8, notes.utf16, platform::AnsiCodePage());
  }
  if (!record.path && record.beyondPathLimit) {
    return line + words::FoundBeyondPathLimit(Shown(*record.beyondPathLimit));
  }
  if (!record.path) {
    return line + words::NotFound(notes.directoriesWalked, notes.walk.unlistable);
  }
  const std::string foundAs = name ? Shown(*record.path) : "";
  if (!fate.utf8) {
    return line + words::LeftOutBecause(foundAs, fate.leftOut);
  }
  return line + (name ? words::NativeFoundAs(foundAs) : words::NativeAsWritten()) + "; " +
         fate.image;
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
  for (const PlatformPick &pick : picks.picks) {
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

// One ngen run and its report: the run's line, then each line the ngen wrote. False where it did
// not do as meant.
bool RunOne(const std::string &ngen, const std::string &arguments, bool startNgen,
            const ReportSink &report) {
  const std::string shown = ReportText(arguments, platform::kCodePageUtf8);
  if (!startNgen) {
    report(words::NgenWouldStart(ngen, shown));
    return true;
  }
  // Said before it starts, so that the log of a run that never ended names the ngen that hung.
  report(words::NgenStarting(ngen, shown));
  platform::ProgramRun run = RunNgen(ngen, arguments);
  if (!run.started) {
    report(words::NgenNotStarted(ngen, shown, run.error));
    return false;
  }
  report(words::NgenExited(ngen, shown, static_cast<std::int32_t>(run.exitCode)));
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
  return run.exitCode == 0;
}

// How the ngen runs have gone so far.
struct Progress {
  std::vector<bool> ran; // for each ngen there: whether it was started
  bool allDone = true;
  bool cancelled = false; // the installer's user cancelled: nothing more starts
};

// For each ngen there, whether an entry's file is for its platform.
std::vector<bool> ServedBy(const Ngens &ngens, const std::vector<NgenPlatform> &platforms) {
  std::vector<bool> chosen;
  for (const auto &present : ngens.present) {
    chosen.push_back(std::find(platforms.begin(), platforms.end(), present.first) !=
                     platforms.end());
  }
  return chosen;
}

// One step (an entry's path, or the update) on each ngen there that it is for (chosen, one flag
// for each), in turn.
void RunOnEachNgen(const Ngens &ngens, const std::vector<bool> &chosen,
                   const std::string &arguments, const std::string &what, bool startNgen,
                   const ReportSink &report, const ProceedAsk &proceed, Progress &progress) {
  for (std::size_t i = 0; i < ngens.present.size() && !progress.cancelled; ++i) {
    if (!chosen[i]) {
      continue;
    }
    const auto &[ngenPlatform, ngen] = ngens.present[i];
    if (startNgen && proceed && !proceed(words::Step(what, PlatformName(ngenPlatform)))) {
      report(words::Cancelled());
      progress.cancelled = true;
      return;
    }
    progress.allDone = RunOne(ngen, arguments, startNgen, report) && progress.allDone;
    progress.ran[i] = true;
  }
}

} // namespace

// The list as a caller's file is read: bounded, from a disk only, and where the request says so
// (under Windows Installer, where the action runs elevated and its log is the user's to read)
// below one of the roots on disk, links and short forms resolved on both sides before they are
// compared. Nullopt, once the line that says why is reported, where it is not read.
std::optional<std::string> ReadRequestList(const NativeImageRequest &request,
                                           const ReportSink &report) {
  platform::NamedFileBytes list = platform::ReadNamedFile(request.listFile, kListFileLimit);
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
    for (const std::string &root : request.options.roots) {
      std::uint32_t error = 0;
      const std::optional<std::string> rootOnDisk = platform::FinalPathOf(root, error);
      if (!rootOnDisk) {
        why = words::RootWhereUnknown(Shown(root), error);
        break;
      }
      if (list.finalPath && IsBelow(*list.finalPath, *rootOnDisk, kUtf8)) {
        why.clear();
        break;
      }
    }
  }
  if (!why.empty()) {
    report(words::NothingStarted(why));
    return std::nullopt;
  }
  return std::move(list.bytes);
}

// Each found name as the listing has it on disk (the case it was made in, the long name for an
// 8.3 one), so that ngen and the report name the file as it is named.
void NameFoundFilesAsOnDisk(RunNotes &notes) {
  for (EntryRecord &record : notes.entries) {
    if (record.list.entry.kind != ListEntryKind::Assembly || !record.path) {
      continue;
    }
    if (const std::optional<std::string> name = platform::NameOnDisk(*record.path)) {
      record.path = DirectoryOf(*record.path, kUtf8) + *name;
    }
  }
}

int RunRequest(const NativeImageRequest &request, bool startNgen, const ReportSink &report,
               const ProceedAsk &proceed) {
  std::optional<std::string> listBytes = ReadRequestList(request, report);
  if (!listBytes) {
    return kNothingStarted;
  }
  RunNotes notes;
  LocateEntries(
      ListBytes{std::move(listBytes), 0}, [&request] { return request.options.roots; }, kUtf8, '\\',
      &notes);
  NameFoundFilesAsOnDisk(notes);
  StringList roots;
  for (const std::string &root : request.options.roots) {
    roots.push_back(Shown(root));
  }
  report(words::NativeHeader(ActionOf(request.options) == NgenAction::Uninstall,
                             Shown(request.listFile), roots));
  for (const RootProblem &problem : notes.walk.roots) {
    report(words::RootNotTaken(Shown(problem.root), problem));
  }

  bool allDone = true;
  const PlatformPicks picks =
      ChoosePlatforms(PlatformsOf(request.options), platform::QueryMachine());
  std::vector<Fate> fates; // one for each entry, in file order
  for (const EntryRecord &record : notes.entries) {
    fates.push_back(record.path ? FateOf(record) : Fate{});
    if (record.list.entry.kind == ListEntryKind::Comment) {
      continue;
    }
    if (fates.back().utf8) {
      ChooseNgensFor(request, picks, fates.back());
    }
    report(EntryLine(record, fates.back(), notes));
    allDone = allDone && fates.back().utf8.has_value() && fates.back().done;
  }

  const Ngens ngens = FindNgens(request, picks, report);
  Progress progress;
  progress.ran.assign(ngens.present.size(), false);
  progress.allDone = allDone && ngens.allThere;
  // Found names first, then explicit paths, as the script's lines go.
  for (const bool names : {true, false}) {
    for (std::size_t i = 0; i < notes.entries.size(); ++i) {
      const bool name = notes.entries[i].list.entry.kind == ListEntryKind::Assembly;
      if (name == names && fates[i].utf8) {
        RunOnEachNgen(ngens, ServedBy(ngens, fates[i].platforms),
                      NgenArguments(ActionOf(request.options), *fates[i].utf8,
                                    request.options.priority, request.options.context),
                      Shown(*fates[i].utf8), startNgen, report, proceed, progress);
      }
    }
  }
  if (request.options.update && ActionOf(request.options) == NgenAction::Install) {
    const std::vector<bool> ran = progress.ran;
    RunOnEachNgen(ngens, ran, kNgenUpdateArguments, words::UpdateStep(), startNgen, report, proceed,
                  progress);
  }
  report(words::NativeResult(progress.allDone && !progress.cancelled));
  if (progress.cancelled) {
    return kCancelled;
  }
  return progress.allDone ? kAllDone : kSomeNotDone;
}

int RunOptions(const ParsedOptions &parsed, const std::optional<std::string> &defaultListFile,
               bool startNgen, const ReportSink &report, const ProceedAsk &proceed) {
  const Options &options = parsed.options;
  // Every line goes to --log too, the refusals included, wherever the log can be opened: an
  // installer that shows only the result finds there why it was 2.
  platform::LogOpening opening;
  platform::LogFile log;
  if (options.logFile) {
    log = platform::OpenLogFile(*options.logFile, opening);
  }
  const ReportSink sink = !log ? report : [&report, &log](const std::string &line) {
    report(line);
    platform::AppendToLogFile(log, line + "\r\n");
  };
  std::string refusal = parsed.refusal;
  // Exact conversions to UTF-8 (WC_ERR_INVALID_CHARS) came with Vista; before it they fail, and
  // every path would be refused for a reason that is not its own.
  if (platform::QueryWindowsVersion().major < 6) {
    refusal = words::OlderThanVista();
  } else if (refusal.empty() && options.logFile && !log) {
    refusal = words::LogRefused(Shown(*options.logFile), opening);
  } else if (refusal.empty() && options.listFile.empty() && !defaultListFile) {
    refusal = words::ModuleDirectoryUnknown();
  }
  if (!refusal.empty()) {
    sink(words::NothingStarted(refusal));
    return kNothingStarted;
  }
  const std::string listFile =
      options.listFile.empty() ? defaultListFile.value_or(std::string()) : options.listFile;
  const NativeImageRequest request{options, listFile};
  // A run that ends early (out of memory) says so where its report goes, the log included.
  try {
    return RunRequest(request, startNgen, sink, proceed);
  } catch (const std::exception &failure) {
    sink(words::EndedEarly(failure.what()));
  } catch (...) {
    sink(words::EndedEarly("an exception"));
  }
  sink(words::NativeResult(false));
  return kSomeNotDone;
}

} // namespace tovrik
