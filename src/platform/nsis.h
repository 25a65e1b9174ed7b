#pragma once

// The platform operations of the NSIS plug-in exports: the installer's stack memory and the
// details list of its window. Beside platform.h, as a section of its own; the Win32 half is
// win32_nsis.cpp, the fake half fake_nsis.cpp.

#include <cstddef>
#include <string>

namespace tovrik::platform {

// GlobalAlloc(GPTR): a zeroed block the installer frees with GlobalFree, as it frees every stack
// entry it pops. Null where it cannot be had.
void *AllocateInstallerBlock(std::size_t bytes);
// GlobalFree, of a block the installer allocated (a stack entry popped).
void FreeInstallerBlock(void *block);

// The window NSIS writes its details into: the inner dialog (class #32770) of the installer's
// window, its list view (control 1016) and its status text (1006), as the Users Manual's
// Appendix D reads the list back. Null members where there is no such window: a silent
// installer has none, nor has a page before the install. The windows are the installer's, and
// nothing is closed.
struct DetailsWindow {
  void *list = nullptr;
  void *text = nullptr;
};
// user32's FindWindowExW and GetDlgItem, looked up in the user32.dll the installer has loaded (or
// by its full path in the system folder), so that the library imports nothing of user32.
DetailsWindow FindDetailsWindow(void *installerWindow);

// One line, UTF-8, as NSIS's DetailPrint writes one: appended to the list (LVM_INSERTITEMW after
// the last item, LVM_ENSUREVISIBLE) and set as the status text (WM_SETTEXT), each where asked
// and where the window has it. A line with no UTF-16 form is not written.
void WriteDetailsLine(const DetailsWindow &window, const std::string &utf8Line, bool toList,
                      bool toText);

} // namespace tovrik::platform
