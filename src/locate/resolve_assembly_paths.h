#pragma once

#include "common/string_list.h"
#include "locate/search_directories.h"

#include <cstddef>
#include <optional>
#include <vector>

namespace tovrik {

// What the resolution found for one name.
struct NameNote {
  std::optional<std::size_t> found; // the search directory whose copy won
  StringList otherCopies;           // the later copies, when asked for: they lost
  // Where a listing shows the name but its path passes the path limit, so that no call opens it:
  // the first such path, for a name found nowhere.
  std::optional<std::string> beyondPathLimit;
};

struct ResolutionNotes {
  bool findOtherCopies = false; // look on past each winner, which the run itself never does
  std::vector<NameNote> names;  // one for each name, in list order
};

// Replaces each name by its first location (directory, separator, name) that is a regular file,
// in the order of the search directories, and erases the names found nowhere, the others keeping
// their order. A name that holds a character no file name can hold is found nowhere without a
// probe.
//
// The walk's listings answer for the names it was asked for: such a name is probed only in the
// directories whose listing holds it, names compared as the file system compares them (one status
// query confirms each, since a listing can show a name that the file system will not open as a
// regular file: case-sensitive directories, dangling links, paths past the limit) and in those
// left unlisted. Every other name is probed in every directory; the answers are the same either
// way. Names and directories are in the run's encoding.
void ResolveAssemblyPaths(StringList &assemblyNames, const SearchDirectories &searchDirectories,
                          const ListedNames &listed, platform::Encoding encoding,
                          ResolutionNotes *notes = nullptr, char separator = '/');

} // namespace tovrik
