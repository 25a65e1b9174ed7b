#include "entry/module_directory.h"

#include "common/platform.h"
#include "common/text.h"

#include <cstring>
#include <string_view>

namespace tovrik {

char ModuleDirectory[kModuleDirectorySize];

bool FindModuleDirectory() {
  char path[kModuleDirectorySize] = {};
  const std::uint32_t length =
      platform::ModuleFileName("TOVRIK.DLL", path, static_cast<std::uint32_t>(sizeof path));
  ModuleDirectory[0] = '\0';
  // A path cut at the buffer's end would name some parent directory: better none at all.
  if (length == 0 || length >= sizeof path) {
    return false;
  }
  const std::size_t backslash =
      FindLastBackslash(std::string_view(path, length), platform::IsAnsiLeadByte);
  if (backslash == std::string_view::npos) {
    return false;
  }
  std::memcpy(ModuleDirectory, path, backslash + 1);
  ModuleDirectory[backslash + 1] = '\0';
  return true;
}

} // namespace tovrik
