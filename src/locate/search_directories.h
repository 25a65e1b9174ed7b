#pragma once

#include "common/string_list.h"

#include <cstddef>
#include <string>

namespace tovrik {

// What a walk met that its list does not show.
struct WalkCounts {
  std::size_t linksCut = 0; // directory links listed but not descended: they may lead back
};

// Every root, less one trailing backslash, and every directory below it, depth first, each before
// those below it, siblings in listing order.
void CollectSearchDirectories(StringList &searchDirectories, const StringList &roots,
                              WalkCounts *counts = nullptr);

// Appends the directory and then, depth first, every directory that its listing shows. A
// directory link that leads back to the directory or one of its ancestors is appended but not
// descended.
void AddDirectoryTree(const std::string &directory, StringList &searchDirectories,
                      WalkCounts *counts = nullptr);

// Replaces each name by its first location (directory, "/", name) that is a regular file, in the
// order of the search directories, and erases the names found nowhere.
void ResolveAssemblyPaths(StringList &assemblyNames, const StringList &searchDirectories);

} // namespace tovrik
