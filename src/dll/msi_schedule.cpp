#include "dll/msi_schedule.h"

#include "common/text.h"
#include "locate/package_files.h"
#include "ngen/native_images.h"
#include "platform/paths.h"
#include "platform/platform.h"
#include "run/native_image_run.h"
#include "run/options.h"
#include "run/report_words.h"

#include <algorithm>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

namespace tovrik {

namespace {

// What this installation does to a component's files, as its states say ("MsiGetComponentState":
// the state before, and the action's).
enum class FileFate { Arrives, Leaves, Stays };

FileFate FateOf(const platform::ComponentState &state) {
  if (state.action == platform::kInstallStateLocal) {
    return FileFate::Arrives; // installed, or installed again by a repair
  }
  // Only a local file had an image made: it goes where it is removed, advertised, or left to run
  // from the source.
  const bool leavesDisk = state.action == platform::kInstallStateAbsent ||
                          state.action == platform::kInstallStateSource ||
                          state.action == platform::kInstallStateAdvertised;
  return state.installed == platform::kInstallStateLocal && leavesDisk ? FileFate::Leaves
                                                                       : FileFate::Stays;
}

struct Scheduled {
  PackageSchedule install;
  PackageSchedule uninstall;
  bool fullRemoval = false;
};

// The package's files with their fates, into the two schedules; nullopt, once the line that says
// why is in the log, where the installer cannot say a file's place or its component's states.
std::optional<Scheduled> ScheduleFiles(std::uint32_t session, const std::string &argumentLine,
                                       const Options &options, std::uint32_t platforms,
                                       const ReportSink &log) {
  const std::string &listFile = options.listFile;
  Scheduled scheduled;
  std::uint32_t error = 0;
  const std::optional<std::string> remove = platform::InstallerProperty(session, "REMOVE", &error);
  scheduled.fullRemoval = remove && *remove == "ALL";
  // Windows sets it in the old version's removal that a major upgrade runs
  // ("RemoveExistingProducts Action"): the product goes on as the new version.
  const std::optional<std::string> upgrading =
      platform::InstallerProperty(session, "UPGRADINGPRODUCTCODE", &error);
  const bool upgraded = scheduled.fullRemoval && upgrading && !upgrading->empty();
  const std::optional<std::string> listName =
      platform::FoldName(listFile, platform::Encoding::Utf8);
  // Only the files ngen may take, and those of the list's name, need their component and folder.
  struct Wanted {
    std::optional<std::string> listLeaf;
  } wanted;
  if (const std::size_t slash = listFile.find_last_of('\\'); slash != std::string::npos) {
    wanted.listLeaf = platform::FoldName(listFile.substr(slash + 1), platform::Encoding::Utf8);
  }
  const auto take = [](std::string_view fileName, const void *context) {
    const std::string_view name = fileName.substr(fileName.find('|') + 1);
    const auto &leaf = static_cast<const Wanted *>(context)->listLeaf;
    return name.empty() || MayBeAssembly(name) ||
           (leaf && platform::FoldName(name, platform::Encoding::Utf8) == leaf);
  };
  const std::optional<platform::InstallerFileRows> rows =
      platform::InstallerFiles(session, error, take, &wanted);
  if (!rows) {
    log(words::NothingScheduled(words::FileTableUnread(error)));
    return std::nullopt;
  }
  // A package's files share few components and fewer folders, and neither answer changes within
  // this call: each is asked once.
  std::map<std::string, platform::ComponentState> states;
  std::map<std::string, std::string> directories;
  std::size_t othersCounted = rows->others;
  // Each platform's run of a file, added to an action's ticks.
  const auto addTicks = [platforms](std::uint32_t &ticks) {
    const std::uint64_t more = std::uint64_t{platforms} * kTicksPerNgenRun;
    // Half the most each, so that the two added together are still what the bar takes.
    ticks = static_cast<std::uint32_t>(std::min<std::uint64_t>(ticks + more, kMostTicks / 2));
  };
  for (const platform::InstallerFileRow &row : rows->taken) {
    auto state = states.find(row.component);
    if (state == states.end()) {
      const std::optional<platform::ComponentState> asked =
          platform::InstallerComponentState(session, row.component, error);
      if (!asked) {
        log(words::NothingScheduled(words::ComponentStateUnknown(row.component, error)));
        return std::nullopt;
      }
      state = states.emplace(row.component, *asked).first;
    }
    auto directory = directories.find(row.directory);
    if (directory == directories.end()) {
      std::optional<std::string> asked =
          platform::InstallerTargetPath(session, row.directory, error);
      if (!asked) {
        log(words::NothingScheduled(words::TargetPathUnknown(row.directory, error)));
        return std::nullopt;
      }
      directory = directories.emplace(row.directory, std::move(*asked)).first;
    }
    // "short|long": the long name is the one on disk, where there is one.
    const std::string name = row.fileName.substr(row.fileName.find('|') + 1);
    if (name.empty()) {
      log(words::FileNameEmpty(row.fileName, row.component));
      continue;
    }
    const std::string path = FileIn(directory->second, name);
    // The directories' paths come from properties that whoever starts the installer may set.
    if (const std::optional<PathFault> fault = FaultOfPackageFile(path, options.roots)) {
      log(words::PackageFileLeftOut(path, *fault));
      continue;
    }
    const FileFate fate = FateOf(state->second);
    // A removal of the whole product that leaves the list where it is: another product holds its
    // component, as a later version does once it is in and the old one's removal runs, and the
    // list on disk is that version's, which need not name what the old one's did.
    if (scheduled.fullRemoval && fate == FileFate::Stays && !listFile.empty() && listName &&
        platform::FoldName(path, platform::Encoding::Utf8) == listName) {
      scheduled.uninstall.unlisted = true;
      log(words::ListOfAnotherProduct(path));
    }
    // What ngen cannot take needs no word of the deferred actions, nor a line of its own: a
    // package of one assembly and thousands of pages would write every page into both.
    if (!MayBeAssembly(name)) {
      ++othersCounted;
      continue;
    }
    scheduled.install.files.push_back(PackageFile{path, fate == FileFate::Arrives});
    scheduled.uninstall.files.push_back(PackageFile{path, fate == FileFate::Leaves});
    if (fate == FileFate::Arrives) {
      addTicks(scheduled.install.ticks);
    } else if (fate == FileFate::Leaves) {
      addTicks(scheduled.uninstall.ticks);
    }
    log(words::ScheduledFile(path, row.component, state->second.installed, state->second.action,
                             fate == FileFate::Arrives  ? words::FileDecision::Install
                             : fate == FileFate::Leaves ? words::FileDecision::Uninstall
                                                        : words::FileDecision::Keep));
  }
  if (othersCounted != 0) {
    log(words::OtherFilesNotScheduled(othersCounted));
  }
  // The start-up compile is one run more on each platform, where the install has work.
  if (options.startupFirst && scheduled.install.ticks != 0) {
    addTicks(scheduled.install.ticks);
  }
  for (PackageSchedule *schedule : {&scheduled.install, &scheduled.uninstall}) {
    schedule->argumentLine = argumentLine;
  }
  // The names no file of the package holds follow the product: installed with it, removed
  // only where all of it goes, and not where a new version takes its place.
  scheduled.install.others = !scheduled.fullRemoval;
  scheduled.uninstall.others = scheduled.fullRemoval && !upgraded;
  if (upgraded) {
    log(words::OthersStayWithTheUpgrade(*upgrading));
  }
  return scheduled;
}

// The author's template word by word, as the argument line's grammar splits it: each word formatted
// on its own and written back as one word, so that no property's value adds, removes or joins
// words (a double quote in [INSTALLDIR] would otherwise end a word and start others). The words
// are given back too, parsed as they are, since the line written back splits into them again.
// Nullopt, once the log says why, where a word cannot be had or cannot stay one word.
struct FormattedLine {
  std::string line;
  StringList words;
};
std::optional<FormattedLine> FormatWordByWord(std::uint32_t session, const StringList &words,
                                              const ReportSink &log) {
  FormattedLine formattedLine;
  std::string &line = formattedLine.line;
  for (const std::string &word : words) {
    std::uint32_t error = 0;
    std::optional<std::string> formatted = platform::FormatInstallerText(session, word, error);
    if (!formatted) {
      log(words::NothingScheduled(words::PropertyUnformatted(kScheduleProperty, error)));
      return std::nullopt;
    }
    // The data holds one fact a line.
    if (formatted->find_first_of("\r\n") != std::string::npos) {
      log(words::NothingScheduled(words::LineBreakInProperty(kScheduleProperty)));
      return std::nullopt;
    }
    if (const std::optional<unsigned char> byte = UnquotableByte(*formatted)) {
      log(words::NothingScheduled(words::PropertyWordUnquotable(kScheduleProperty, word, *byte)));
      return std::nullopt;
    }
    // Options stay bare, so that the line reads as the author wrote it.
    const bool bare =
        formatted->compare(0, 2, "--") == 0 && formatted->find_first_of(" \t") == std::string::npos;
    line += (line.empty() ? "" : " ") + (bare ? *formatted : QuotedArgument(*formatted));
    formattedLine.words.push_back(std::move(*formatted));
  }
  return formattedLine;
}

// Sets the data of the actions that share it; false, once the log says so, where the installer
// refused it.
bool SetActionData(std::uint32_t session, std::initializer_list<const char *> actions,
                   const std::string &data, std::uint32_t ticks, const ReportSink &log) {
  if (const std::uint32_t error = platform::SetInstallerProperty(session, actions, data);
      error != 0) {
    log(words::NothingScheduled(words::PropertyNotSet(*actions.begin(), error)));
    return false;
  }
  for (const char *action : actions) {
    log(words::ActionScheduled(action, ticks));
  }
  return true;
}

} // namespace

std::uint32_t RunMsiSchedule(std::uint32_t session) noexcept {
  bool strict = false;
  // The template's words, whose --strict stands where the formatted line cannot be had: the
  // template is parsed only then, and the formatted line once.
  StringList templateWords;
  const auto templateStrict = [&templateWords] {
    return ParseOptions(templateWords, Reader::MsiInstallExport).options.strict;
  };
  try {
    std::uint32_t error = 0;
    const std::optional<std::string> property =
        platform::InstallerProperty(session, kScheduleProperty, &error);
    if (!property && error == platform::kErrorInvalidHandle) {
      return platform::kErrorInvalidHandle;
    }
    const ReportSink log = [session](const std::string &line) {
      platform::InstallerMessage(session, line);
    };
    if (!property && error == platform::kErrorNoUnicodeTranslation) {
      log(words::NothingScheduled(words::PropertyHoldsLoneSurrogate(kScheduleProperty)));
      return platform::kErrorSuccess;
    }
    if (!property || property->empty()) {
      log(words::NothingScheduled(words::NoScheduleProperty(kScheduleProperty)));
      return platform::kErrorSuccess;
    }
    // No byte of a UTF-8 character above U+007F is a quote, a space or a backslash.
    bool unclosed = false;
    templateWords = SplitCommandLine(*property, NoLeadBytes, &unclosed);
    if (unclosed) {
      log(words::NothingScheduled(words::PropertyQuoteNotClosed(kScheduleProperty)));
      return templateStrict() ? platform::kErrorInstallFailure : platform::kErrorSuccess;
    }
    const std::optional<FormattedLine> formatted = FormatWordByWord(session, templateWords, log);
    if (!formatted) {
      return templateStrict() ? platform::kErrorInstallFailure : platform::kErrorSuccess;
    }
    const std::string &line = formatted->line;
    const ParsedOptions parsed = ParseOptions(formatted->words, Reader::MsiInstallExport);
    strict = parsed.options.strict;
    const auto fail = [&strict] {
      return strict ? platform::kErrorInstallFailure : platform::kErrorSuccess;
    };
    log(words::ScheduleHeader(line));
    const auto platforms = static_cast<std::uint32_t>(
        ChoosePlatforms(PlatformsOf(parsed.options), platform::QueryMachine()).platforms.size());
    const std::optional<Scheduled> scheduled =
        ScheduleFiles(session, line, parsed.options, platforms, log);
    if (!scheduled) {
      return fail();
    }
    // The install's data goes to both its forms: at commit, and in the script where rollback is
    // disabled; which of them runs is the sequence's to say. The rollback of the removal puts back
    // what it took and moves no bar: it runs only where the installation fails.
    std::uint32_t ticks = 0;
    if (!scheduled->fullRemoval) {
      const std::string data = FormatPackageSchedule(scheduled->install);
      const std::uint32_t installTicks = scheduled->install.ticks;
      if (!SetActionData(session, {kInstallAction, kInstallNowAction}, data, installTicks, log)) {
        return fail();
      }
      ticks += scheduled->install.ticks;
    }
    const std::vector<PackageFile> &leaving = scheduled->uninstall.files;
    if (scheduled->uninstall.others ||
        std::any_of(leaving.begin(), leaving.end(), [](const auto &file) { return file.inSet; })) {
      PackageSchedule reinstall = scheduled->uninstall;
      reinstall.ticks = 0;
      if (!SetActionData(session, {kReinstallAction}, FormatPackageSchedule(reinstall), 0, log) ||
          !SetActionData(session, {kUninstallAction}, FormatPackageSchedule(scheduled->uninstall),
                         scheduled->uninstall.ticks, log)) {
        return fail();
      }
      ticks += scheduled->uninstall.ticks;
    }
    if (ticks != 0) {
      platform::InstallerProgress(session, platform::Progress::AddTicks, static_cast<int>(ticks),
                                  0);
    }
    return platform::kErrorSuccess;
  } catch (...) {
    try {
      strict = strict || templateStrict();
    } catch (...) {
    }
    return strict ? platform::kErrorInstallFailure : platform::kErrorSuccess;
  }
}

} // namespace tovrik
