#pragma once

#include "ngen/native_images.h"
#include "run/native_image_run.h"
#include "run/options.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The installer exports' side of the boundary: each decodes its own form (UTF-16 from the stdcall
// exports and the NSIS plug-in, CustomActionData from an installer session) into the run's request
// and host, sends the report where its caller looks, and lets nothing escape.

namespace tovrik {

// Who reads an export's line. Under Windows Installer the library runs from a temporary copy
// (MSIxxxx.tmp), whose folder says nothing of the product: the MSI exports' reader requires the
// list to be named, and to lie below one of the roots on disk.
Reader ExportReader(NgenAction action, bool underInstaller);

// The request of a stdcall export's line, or the NSIS plug-in's: the export's reader, and by
// default the list beside the library, where its folder is known.
Request ExportRequest(NgenAction action, std::u16string_view line);
Request ExportRequest(NgenAction action, std::string_view utf8Line);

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
