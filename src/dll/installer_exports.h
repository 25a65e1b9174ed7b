#pragma once

#include "ngen/native_images.h"
#include "run/native_image_run.h"
#include "run/options.h"

#include <cstdint>
#include <string_view>

// The installer exports' side of the boundary: each takes its argument line in its own form (UTF-16
// from the stdcall exports, CustomActionData from an installer session), sends the report where
// its caller looks, and lets nothing escape.

namespace tovrik {

// What one call of an export came to.
struct ExportOutcome {
  int result = kSomeNotDone;
  bool strict = false; // --strict stood among the options
};

// How a Windows Installer session runs an export: the phase it runs in, and what to ask before
// each ngen (the installer's window, which may answer Cancel).
struct InstallerForm {
  platform::InstallerPhase phase = platform::InstallerPhase::Scheduled;
  ProceedAsk proceed;
  const PackageSchedule *schedule = nullptr; // where the scheduling action wrote the data
};

// One argument line in UTF-8: the list beside the library unless --list names one, the report to
// report and, with --log, appended to that file. lineFault, where not empty, refuses the line
// (a lone surrogate in the caller's UTF-16, read as U+FFFD) once --log is found in it. Under
// Windows Installer (installer) the list must be named and lie below one of the roots on disk,
// and --strict has no effect at commit, which the report says.
ExportOutcome RunArgumentLine(NgenAction action, std::string_view utf8Line,
                              const ReportSink &report, const InstallerForm *installer = nullptr,
                              const std::string &lineFault = {}) noexcept;

// The same in two steps, so that a caller that must know the options first parses the line once:
// the line as the action's reader parses it (an MSI export's under an installer), then the run of
// what it gave.
ParsedOptions ParseLine(NgenAction action, std::string_view utf8Line, bool underInstaller);
ExportOutcome RunParsedLine(ParsedOptions parsed, const ReportSink &report,
                            const InstallerForm *installer = nullptr,
                            const std::string &lineFault = {}) noexcept;

// The stdcall exports: the argument line in UTF-16, the report only to --log. Yields the result.
int RunStdcallExport(NgenAction action, std::u16string_view line) noexcept;

// The Windows Installer exports: the arguments from the session's CustomActionData (the
// scheduling action's schedule, or an argument line as a package's own type 51 action sets it),
// every report line into the installer's log, the action and each step in the installer's window;
// with a schedule, the progress bar moved once a run by what was added for it, and all of that
// by the end.
// ERROR_SUCCESS (0) whatever happened, so that a missing framework never fails an install; with
// --strict, an install in the script or before it (not at commit, not a rollback) gives
// ERROR_INSTALL_FAILURE (1603) unless every entry was done, an exception included.
// ERROR_INSTALL_USEREXIT (1602) where the user cancelled (at an ActionData or progress message)
// in a deferred or immediate action; ERROR_INVALID_HANDLE (6) where the handle is no installer's
// session.
std::uint32_t RunMsiExport(NgenAction action, std::uint32_t session) noexcept;

} // namespace tovrik
