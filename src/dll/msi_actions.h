#pragma once

#include "ngen/native_images.h"

#include <cstdint>

// Windows Installer's deferred, commit and rollback actions: each decodes the session's
// CustomActionData (the scheduling action's schedule, msi_schedule.h, or an argument line as a
// package's own type 51 action sets it) into the run's request, and is its host: the installer's
// log, its window and its progress bar.

namespace tovrik {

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
