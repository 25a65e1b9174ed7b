#pragma once

#include "ngen/native_images.h"
#include "run/native_image_run.h"
#include "run/options.h"

#include <string_view>

// The stdcall exports' side of the boundary, and what the other installer exports share with it
// (msi_actions.h, nsis_plugin.h): the reader of an export's line, and its request.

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

} // namespace tovrik
