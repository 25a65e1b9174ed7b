#pragma once

#include "ngen/native_images.h"

// The NSIS plug-in exports' side of the boundary: NSIS calls a plug-in function with its window,
// the size of its strings, its variables, its stack and its extra parameters. The function pops
// one string, the argument line as the stdcall exports take it, runs the same run, writes each
// report line into the installer's details as DetailPrint would, and pushes the result as text.

namespace tovrik {

// Everything is read and written where the installer keeps it, in this process. The details
// follow SetDetailsPrint, and nothing is written while the installer is silent; the error flag is
// set where the result is not 0, so that IfErrors can tell, and never cleared. Nothing escapes:
// the result is pushed on every way out, 1 where the run could not be made.
void RunNsisPlugin(NgenAction action, void *installerWindow, int stringSize, void **stackTop,
                   void *extra) noexcept;

} // namespace tovrik
