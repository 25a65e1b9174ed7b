// The Win32 half of the NSIS plug-in's platform operations (platform/nsis.h).

#include "platform/nsis.h"
#include "platform/win32.h"

#include <commctrl.h>

#include <optional>
#include <string>

namespace tovrik::platform {

void *AllocateInstallerBlock(std::size_t bytes) {
  return GlobalAlloc(GPTR, bytes);
}

void FreeInstallerBlock(void *block) {
  GlobalFree(block);
}

namespace {

// The controls of the page that shows the install's progress, as NSIS numbers them.
constexpr int kDetailsListId = 1016;
constexpr int kStatusTextId = 1006;

} // namespace

DetailsWindow FindDetailsWindow(void *installerWindow) {
  DetailsWindow window;
  if (installerWindow == nullptr) {
    return window;
  }
  const win32::SystemCalls *user32 = win32::CallsWith(win32::Module::User32);
  if (user32 == nullptr) {
    return window;
  }
  const HWND inner =
      user32->FindWindowExW(static_cast<HWND>(installerWindow), nullptr, L"#32770", nullptr);
  if (inner == nullptr) {
    return window;
  }
  window.list = user32->GetDlgItem(inner, kDetailsListId);
  window.text = user32->GetDlgItem(inner, kStatusTextId);
  return window;
}

void WriteDetailsLine(const DetailsWindow &window, const std::string &utf8Line, bool toList,
                      bool toText) {
  const win32::SystemCalls *user32 = win32::CallsWith(win32::Module::User32);
  std::optional<std::wstring> line = win32::WideFromUtf8(utf8Line);
  if (user32 == nullptr || !line) {
    return;
  }
  if (toList && window.list != nullptr) {
    const HWND list = static_cast<HWND>(window.list);
    LVITEMW item{};
    item.mask = LVIF_TEXT;
    item.iItem = static_cast<int>(user32->SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
    item.pszText = line->data();
    const LRESULT index =
        user32->SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
    if (index >= 0) {
      user32->SendMessageW(list, LVM_ENSUREVISIBLE, static_cast<WPARAM>(index), FALSE);
    }
  }
  if (toText && window.text != nullptr) {
    user32->SendMessageW(static_cast<HWND>(window.text), WM_SETTEXT, 0,
                         reinterpret_cast<LPARAM>(line->c_str()));
  }
}

} // namespace tovrik::platform
