#include "dll/module_directory.h"

#include "platform/paths.h"
#include "platform/platform.h"

#include <cstring>
#include <string>
#include <string_view>

namespace tovrik {

char ModuleDirectory[kModuleDirectorySize];

bool FindModuleDirectory() {
  ModuleDirectory[0] = '\0';
  // The name in UTF-16, whole: its ANSI form is a best-fit stand-in where it has none (the
  // fullwidth "．．" of a folder is "..", and "Ｄｅｍｏ" is "Demo", another folder's name), and
  // under a double-byte code page a long one comes back cut without a sign.
  const std::optional<std::string> path = platform::ModuleFileNameUtf8("TOVRIK.DLL");
  const std::size_t backslash =
      path ? path->rfind('\\') : std::string::npos; // no byte of a UTF-8 character is 0x5C
  if (backslash == std::string::npos) {
    return false;
  }
  const AnsiFolder folder = AnsiFormOfFolder(path->substr(0, backslash + 1));
  // The stages append file names to the directory; a directory that does not fit, or that has no
  // name in the ANSI code page, cannot be named: the call then reads, writes and deletes nothing.
  if (folder.form == AnsiForm::None || folder.text.size() + 1 > kModuleDirectorySize) {
    return false;
  }
  std::memcpy(ModuleDirectory, folder.text.data(), folder.text.size());
  ModuleDirectory[folder.text.size()] = '\0';
  return true;
}

std::optional<std::string> FindModuleDirectoryUtf8() {
  const std::optional<std::string> path = platform::OwnModuleFileNameUtf8();
  const std::size_t backslash =
      path ? path->rfind('\\') : std::string::npos; // no byte of a UTF-8 character is 0x5C
  if (backslash == std::string::npos) {
    return std::nullopt;
  }
  return path->substr(0, backslash + 1);
}

} // namespace tovrik
