#include "dll/msi_actions.h"

#include "dll/installer_exports.h"
#include "locate/package_files.h"
#include "platform/platform.h"
#include "run/native_image_run.h"
#include "run/options.h"
#include "run/report_words.h"

#include <algorithm>
#include <optional>
#include <string>

namespace tovrik {

namespace {

// Whether --strict can fail the installer in this phase: an install in the script or before it.
// A removal never fails (a listed file that is gone would keep the product from ever being
// removed), nor a rollback, already the way back from a failure; and at commit a failure rolls
// back the product's files but not the images queued before it, whose removal would then have no
// list to read ("Commit Custom Actions").
bool StrictCounts(NgenAction action, platform::InstallerPhase phase) {
  return action == NgenAction::Install && (phase == platform::InstallerPhase::Scheduled ||
                                           phase == platform::InstallerPhase::Immediate);
}

} // namespace

std::uint32_t RunMsiExport(NgenAction action, std::uint32_t session) noexcept {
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
    if (!data && error == platform::kErrorNoUnicodeTranslation) {
      // A lone surrogate: refused with the line of every way in, though no --log can be read.
      log(words::NothingStarted(words::LoneSurrogateInLine()));
      return platform::kErrorSuccess;
    }
    if (!data) {
      // Given but not to be read: no data is another fault.
      log(words::NothingStarted(words::CustomActionDataUnread(error)));
      return platform::kErrorSuccess;
    }
    if (data->empty()) {
      log(words::NothingStarted(
          words::NoCustomActionData(phase != platform::InstallerPhase::Immediate)));
      return platform::kErrorSuccess;
    }
    PackageSchedule schedule;
    const ActionDataForm form = ReadPackageSchedule(*data, schedule);
    // Damaged data still says whether the author asked for --strict, where its line is there.
    const std::string arguments = form == ActionDataForm::Schedule  ? schedule.argumentLine
                                  : form == ActionDataForm::Damaged ? ArgumentLineOfDamaged(*data)
                                                                    : *data;
    // The one parse of the action's line: its --strict, and the run.
    Request request;
    request.parsed = ReadArgumentLine(arguments, ExportReader(action, true));
    failInstall = StrictCounts(action, phase) && request.parsed.options.strict;
    if (form == ActionDataForm::Damaged) {
      log(words::NothingStarted(words::ScheduleDamaged()));
      return failInstall ? platform::kErrorInstallFailure : platform::kErrorSuccess;
    }
    // The removal's set, and its rollback's, is what leaves.
    schedule.setLeaves =
        action == NgenAction::Uninstall || phase == platform::InstallerPhase::Rollback;
    request.schedule = form == ActionDataForm::Schedule ? &schedule : nullptr;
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
      return platform::kErrorInstallUserExit;
    }
    // The bar's share of a scheduled action: what the scheduling action added for it, moved once
    // an ngen run and, at the end, by what is left, so that what is moved is what was added. False
    // where the user cancelled at the move.
    const std::uint32_t budget = form == ActionDataForm::Schedule ? schedule.ticks : 0;
    std::uint32_t moved = 0;
    const auto move = [session, budget, &moved](std::uint32_t ticks) {
      ticks = std::min(ticks, budget - moved);
      moved += ticks;
      return ticks == 0 ||
             platform::InstallerProgress(session, platform::Progress::Move, static_cast<int>(ticks),
                                         0) != platform::InstallerReply::Cancel;
    };
    if (budget != 0) {
      // The action moves the bar itself, not at each ActionData.
      platform::InstallerProgress(session, platform::Progress::ActionInfo, 0, 0);
    }
    Host host;
    host.report = log;
    host.phase = phase;
    // Before each ngen the window names the step; after it the bar moves by its share.
    host.proceed = [session, mayCancel](const std::string &step) {
      return platform::InstallerActionData(session, step) != platform::InstallerReply::Cancel ||
             !mayCancel;
    };
    host.progress = [&move, mayCancel] { return move(kTicksPerNgenRun) || !mayCancel; };
    // While the start-up compile runs, a step that moves the bar by nothing: the installer answers
    // it as any other, so its Cancel button works meanwhile, and its log gets no line for it.
    host.goOn = [session, mayCancel] {
      return platform::InstallerProgress(session, platform::Progress::Move, 0, 0) !=
                 platform::InstallerReply::Cancel ||
             !mayCancel;
    };
    const int result = RunNativeImages(request, host);
    if (result == kCancelled) {
      return platform::kErrorInstallUserExit;
    }
    if (!move(budget) && mayCancel) {
      log(words::Cancelled());
      return platform::kErrorInstallUserExit;
    }
    return failInstall && result != kAllDone ? platform::kErrorInstallFailure
                                             : platform::kErrorSuccess;
  } catch (...) {
    return failInstall ? platform::kErrorInstallFailure : platform::kErrorSuccess;
  }
}

} // namespace tovrik
