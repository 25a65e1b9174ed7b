#include "locate/search_directories.h"

#include "common/platform.h"
#include "common/text.h"

namespace tovrik {

namespace {

// Only a regular file is an assembly; a directory of that name is not a hit.
bool HoldsAssembly(const std::string &directory, const std::string &name, std::string &found) {
  std::string candidate = directory + "/" + name;
  if (platform::QueryFileKind(candidate) != platform::FileKind::RegularFile) {
    return false;
  }
  found = std::move(candidate);
  return true;
}

bool ProbeEveryDirectory(const std::string &name, const StringList &searchDirectories,
                         std::string &found) {
  for (const std::string &directory : searchDirectories) {
    if (HoldsAssembly(directory, name, found)) {
      return true;
    }
  }
  return false;
}

// The directories that may hold the name, in the order of the search directories: those whose
// listing shows it and those that no listing covers, merged.
bool ProbeListedDirectories(const std::string &name, const std::vector<std::size_t> &holders,
                            const std::vector<std::size_t> &unlisted,
                            const StringList &searchDirectories, std::string &found) {
  auto holder = holders.begin();
  auto gap = unlisted.begin();
  while (holder != holders.end() || gap != unlisted.end()) {
    std::size_t position;
    if (gap == unlisted.end() || (holder != holders.end() && *holder <= *gap)) {
      position = *holder++;
      if (gap != unlisted.end() && *gap == position) {
        ++gap; // listed in part: probed once
      }
    } else {
      position = *gap++;
    }
    if (HoldsAssembly(searchDirectories[position], name, found)) {
      return true;
    }
  }
  return false;
}

} // namespace

void ResolveAssemblyPaths(StringList &assemblyNames, const StringList &searchDirectories) {
  // Names found nowhere are dropped while the rest keep their order, as erasing each in turn would.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < assemblyNames.size(); ++i) {
    if (ProbeEveryDirectory(assemblyNames[i], searchDirectories, assemblyNames[kept])) {
      ++kept;
    }
  }
  assemblyNames.resize(kept);
}

void ResolveAssemblyPathsFromListings(StringList &assemblyNames,
                                      const StringList &searchDirectories,
                                      const ListedNames &listed) {
  std::size_t kept = 0;
  std::string folded;
  for (std::size_t i = 0; i < assemblyNames.size(); ++i) {
    const std::string &name = assemblyNames[i];
    bool found = false;
    FoldAsciiCase(name, folded);
    const auto wanted = IsListingAnswerable(name) ? FindWantedName(listed, folded) : std::nullopt;
    if (wanted) {
      found = ProbeListedDirectories(name, listed.holders[*wanted], listed.unlisted,
                                     searchDirectories, assemblyNames[kept]);
    } else {
      found = ProbeEveryDirectory(name, searchDirectories, assemblyNames[kept]);
    }
    kept += found ? 1 : 0;
  }
  assemblyNames.resize(kept);
}

} // namespace tovrik
