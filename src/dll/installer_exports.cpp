#include "dll/installer_exports.h"

#include "common/text.h"
#include "dll/module_directory.h"
#include "locate/package_files.h"
#include "platform/paths.h"
#include "platform/platform.h"
#include "run/options.h"
#include "run/report_words.h"

#include <algorithm>
#include <utility>

namespace tovrik {

namespace {

// Under Windows Installer the library runs from a temporary copy (MSIxxxx.tmp), whose folder says
// nothing of the product: the MSI exports' reader requires the list to be named, and to lie below
// one of the roots on disk.
Reader ReaderOf(NgenAction action, bool underInstaller) {
  if (action == NgenAction::Install) {
    return underInstaller ? Reader::MsiInstallExport : Reader::InstallExport;
  }
  return underInstaller ? Reader::MsiUninstallExport : Reader::UninstallExport;
}

// A run that an exception ended (out of memory) says so where its report goes, if it can.
void SayEndedEarly(const ReportSink &report, const char *what) noexcept {
  try {
    if (report) {
      report(words::EndedEarly(what));
      report(words::NativeResult(false));
    }
  } catch (...) {
  }
}

} // namespace

// Whether --strict can fail the installer in this phase: an install in the script or before it.
// A removal never fails (a listed file that is gone would keep the product from ever being
// removed), nor a rollback, already the way back from a failure; and at commit a failure rolls
// back the product's files but not the images queued before it, whose removal would then have no
// list to read ("Commit Custom Actions").
bool StrictCounts(NgenAction action, platform::InstallerPhase phase) {
  return action == NgenAction::Install && (phase == platform::InstallerPhase::Scheduled ||
                                           phase == platform::InstallerPhase::Immediate);
}

ExportOutcome RunArgumentLine(NgenAction action, std::string_view utf8Line,
                              const ReportSink &report, const InstallerForm *installer,
                              const std::string &lineFault) noexcept {
  ParsedOptions parsed;
  try {
    parsed = ParseLine(action, utf8Line, installer != nullptr);
  } catch (const std::exception &failure) {
    SayEndedEarly(report, failure.what());
    return ExportOutcome();
  } catch (...) {
    return ExportOutcome();
  }
  return RunParsedLine(std::move(parsed), report, installer, lineFault);
}

ParsedOptions ParseLine(NgenAction action, std::string_view utf8Line, bool underInstaller) {
  // No byte of a UTF-8 character above U+007F is a quote, a space or a backslash.
  return ParseArgumentLine(
      utf8Line, [](unsigned char) { return false; }, ReaderOf(action, underInstaller));
}

ExportOutcome RunParsedLine(ParsedOptions parsed, const ReportSink &report,
                            const InstallerForm *installer, const std::string &lineFault) noexcept {
  // The caller may be built by another compiler, and an exception crossing into it would end the
  // installer.
  ExportOutcome outcome;
  try {
    outcome.strict = parsed.options.strict;
    if (parsed.refusal.empty()) {
      parsed.refusal = lineFault;
    }
    std::optional<std::string> defaultListFile;
    if (installer != nullptr) {
      if (parsed.options.strict && installer->phase == platform::InstallerPhase::Commit) {
        report(words::StrictHasNoEffectAtCommit());
      }
    } else if (parsed.options.listFile.empty()) {
      if (const std::optional<std::string> directory = FindModuleDirectoryUtf8()) {
        defaultListFile = FileIn(*directory, kListFileName);
      }
    }
    outcome.result = RunOptions(parsed, defaultListFile, true, report,
                                installer != nullptr ? installer->proceed : ProceedAsk(),
                                installer != nullptr ? installer->schedule : nullptr);
  } catch (const std::exception &failure) {
    outcome.result = kSomeNotDone;
    SayEndedEarly(report, failure.what());
  } catch (...) {
    outcome.result = kSomeNotDone;
  }
  return outcome;
}

int RunStdcallExport(NgenAction action, std::u16string_view line) noexcept {
  try {
    // A lone surrogate names no path; the line is still read, as U+FFFD, for its --log, where
    // the refusal is written.
    std::optional<std::string> utf8 = Utf8FromUtf16(line);
    const std::string fault = utf8 ? std::string() : words::LoneSurrogateInLine();
    if (!utf8) {
      utf8 = Utf8ShownFromUtf16(line);
    }
    // Without --log nothing reads the report.
    return RunArgumentLine(action, *utf8, ReportSink(), nullptr, fault).result;
  } catch (...) {
    return kSomeNotDone;
  }
}

std::uint32_t RunMsiExport(NgenAction action, std::uint32_t session) noexcept {
  constexpr std::uint32_t kSuccess = 0;
  constexpr std::uint32_t kUserExit = 1602;       // ERROR_INSTALL_USEREXIT
  constexpr std::uint32_t kInstallFailure = 1603; // ERROR_INSTALL_FAILURE
  // Known once the data is read: whether a failure, an exception included, fails the installer.
  bool failInstall = false;
  try {
    std::uint32_t error = 0;
    const std::optional<std::string> data =
        platform::InstallerProperty(session, "CustomActionData", &error);
    if (!data && error == platform::kErrorInvalidHandle) {
      return platform::kErrorInvalidHandle; // no installer's session: nowhere to say anything
    }
    const ReportSink log = [session](const std::string &line) {
      platform::InstallerMessage(session, line);
    };
    const platform::InstallerPhase phase = platform::QueryInstallerPhase(session);
    log(words::InstallerPhaseLine(phase));
    if (!data) {
      // Given but not to be read (text no UTF-8 carries): no data is another fault.
      log(words::NothingStarted(words::CustomActionDataUnread(error)));
      return kSuccess;
    }
    if (data->empty()) {
      log(words::NothingStarted(
          words::NoCustomActionData(phase != platform::InstallerPhase::Immediate)));
      return kSuccess;
    }
    PackageSchedule schedule;
    const ActionDataForm form = ReadPackageSchedule(*data, schedule);
    // Damaged data still says whether the author asked for --strict, where its line is there.
    const std::string arguments = form == ActionDataForm::Schedule  ? schedule.argumentLine
                                  : form == ActionDataForm::Damaged ? ArgumentLineOfDamaged(*data)
                                                                    : *data;
    // The one parse of the action's line: its --strict, and the run.
    ParsedOptions parsed = ParseLine(action, arguments, true);
    failInstall = StrictCounts(action, phase) && parsed.options.strict;
    if (form == ActionDataForm::Damaged) {
      log(words::NothingStarted(words::ScheduleDamaged()));
      return failInstall ? kInstallFailure : kSuccess;
    }
    // The removal's set, and its rollback's, is what leaves.
    schedule.setLeaves =
        action == NgenAction::Uninstall || phase == platform::InstallerPhase::Rollback;
    // A cancel is taken where the installer then undoes what was done: before the script or as
    // it is carried out. A commit or a rollback action runs to its end.
    const bool mayCancel = phase == platform::InstallerPhase::Immediate ||
                           phase == platform::InstallerPhase::Scheduled;
    const bool uninstall = action == NgenAction::Uninstall;
    const platform::InstallerReply started = platform::InstallerActionStart(
        session, uninstall ? "UninstallNativeImagesMsi" : "InstallNativeImagesMsi",
        words::ActionDescription(uninstall));
    if (mayCancel && started == platform::InstallerReply::Cancel) {
      log(words::Cancelled());
      return kUserExit;
    }
    // The bar's share of a scheduled action: what the scheduling action added for it, moved once
    // an ngen run and, at the end, by what is left, so that what is moved is what was added. False
    // where the user cancelled at the move.
    const std::uint32_t budget = form == ActionDataForm::Schedule ? schedule.ticks : 0;
    std::uint32_t moved = 0;
    const auto move = [session, budget, &moved](std::uint32_t ticks) {
      ticks = std::min(ticks, budget - moved);
      moved += ticks;
      constexpr int kMoveBar = 2;
      return ticks == 0 || platform::InstallerProgress(session, kMoveBar, static_cast<int>(ticks),
                                                       0) != platform::InstallerReply::Cancel;
    };
    if (budget != 0) {
      constexpr int kActionInfo = 1; // the action moves the bar itself, not at each ActionData
      platform::InstallerProgress(session, kActionInfo, 0, 0);
    }
    std::size_t runs = 0;
    InstallerForm installer;
    installer.phase = phase;
    installer.schedule = form == ActionDataForm::Schedule ? &schedule : nullptr;
    // Before each ngen: the bar moves for the one before it, then the window names the step.
    installer.proceed = [&](const std::string &step) {
      const bool goOn = runs++ == 0 || move(kTicksPerNgenRun) || !mayCancel;
      return goOn &&
             (platform::InstallerActionData(session, step) != platform::InstallerReply::Cancel ||
              !mayCancel);
    };
    const ExportOutcome outcome = RunParsedLine(std::move(parsed), log, &installer);
    if (outcome.result == kCancelled) {
      return kUserExit;
    }
    const bool lastMoved = runs == 0 || move(kTicksPerNgenRun);
    if (!(lastMoved && move(budget)) && mayCancel) {
      log(words::Cancelled());
      return kUserExit;
    }
    return failInstall && outcome.result != kAllDone ? kInstallFailure : kSuccess;
  } catch (...) {
    return failInstall ? kInstallFailure : kSuccess;
  }
}

} // namespace tovrik
