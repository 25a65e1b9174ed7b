#include "locate/search_directories.h"

#include "common/platform.h"

namespace tovrik {

void ResolveAssemblyPaths(StringList &assemblyNames, const StringList &searchDirectories) {
  // Names found nowhere are dropped while the rest keep their order, as erasing each in turn would.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < assemblyNames.size(); ++i) {
    for (const std::string &directory : searchDirectories) {
      std::string candidate = directory + "/" + assemblyNames[i];
      // Only a regular file is an assembly; a directory of that name is not a hit.
      if (platform::QueryFileKind(candidate) == platform::FileKind::RegularFile) {
        assemblyNames[kept++] = std::move(candidate);
        break;
      }
    }
  }
  assemblyNames.resize(kept);
}

} // namespace tovrik
