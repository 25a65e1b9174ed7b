// The library's exports. ProcessFiles is cdecl: the caller passes the address of its root list and
// removes the argument itself. The installer exports are stdcall, as installers call DLLs
// (NSIS's System plug-in, Inno Setup's external, Windows Installer's custom actions); the .def
// file exports them undecorated. The NSIS plug-in functions are cdecl, as NSIS calls every
// plug-in function (TOVRIK::InstallNativeImagesNsis in a script), and named for their host as
// the MSI ones are: System::Call appends a W to a name it does not find, so a call that leaves the
// W off InstallNativeImagesW must find no function of another form under the bare name. x64 has one
// calling convention, which both names stand for.

#include "dll/installer_exports.h"
#include "dll/msi_actions.h"
#include "dll/msi_schedule.h"
#include "dll/nsis_plugin.h"
#include "dll/process_files.h"

#include <cstdint>
#include <string_view>

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows' wide characters are UTF-16 units");

namespace {

// The caller guarantees a valid list, so its memory is read where it stands.
const unsigned char *ReadOwnProcess(std::uint64_t address, std::size_t) {
  return reinterpret_cast<const unsigned char *>(static_cast<std::uintptr_t>(address));
}

// The caller is a process of this library's own bitness: a 64-bit one cannot load a 32-bit DLL.
constexpr tovrik::RootListLayout kCallersLayout =
    sizeof(void *) == 8 ? tovrik::RootListLayout::Msvc64 : tovrik::RootListLayout::Msvc32;

std::u16string_view Utf16(const wchar_t *text) {
  if (text == nullptr) {
    return std::u16string_view();
  }
  return std::u16string_view(reinterpret_cast<const char16_t *>(text),
                             std::wstring_view(text).size());
}

} // namespace

extern "C" {

void __cdecl ProcessFiles(const void *rootList) {
  tovrik::RunProcessFiles(reinterpret_cast<std::uintptr_t>(rootList), kCallersLayout,
                          ReadOwnProcess);
}

int __stdcall InstallNativeImagesW(const wchar_t *arguments) {
  return tovrik::RunStdcallExport(tovrik::NgenAction::Install, Utf16(arguments));
}

int __stdcall UninstallNativeImagesW(const wchar_t *arguments) {
  return tovrik::RunStdcallExport(tovrik::NgenAction::Uninstall, Utf16(arguments));
}

unsigned int __stdcall InstallNativeImagesMsi(unsigned long session) {
  return tovrik::RunMsiExport(tovrik::NgenAction::Install, static_cast<std::uint32_t>(session));
}

unsigned int __stdcall UninstallNativeImagesMsi(unsigned long session) {
  return tovrik::RunMsiExport(tovrik::NgenAction::Uninstall, static_cast<std::uint32_t>(session));
}

// An immediate action, after CostFinalize: it writes the data of the two above.
unsigned int __stdcall ScheduleNativeImagesMsi(unsigned long session) {
  return tovrik::RunMsiSchedule(static_cast<std::uint32_t>(session));
}

// NSIS's plug-in form, Unicode installers only (their TCHAR is wchar_t): the argument line is
// popped from the installer's stack and the result pushed back as text.
void __cdecl InstallNativeImagesNsis(void *window, int stringSize, wchar_t *, void **stackTop,
                                     void *extra) {
  tovrik::RunNsisPlugin(tovrik::NgenAction::Install, window, stringSize, stackTop, extra);
}

void __cdecl UninstallNativeImagesNsis(void *window, int stringSize, wchar_t *, void **stackTop,
                                       void *extra) {
  tovrik::RunNsisPlugin(tovrik::NgenAction::Uninstall, window, stringSize, stackTop, extra);
}

} // extern "C"
