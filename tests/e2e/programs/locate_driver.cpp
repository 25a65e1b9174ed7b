// The walk and the resolution on their own, on a real Win32 file system: prints each search
// directory, then each resolved path after a line "--", for the roots given (one per LF-ended
// line of a file) and the names given on the command line or, with --names, in a file of the
// same form (whose bytes reach the names exactly; the wine command line would re-encode them).
// Names are resolved by probing every pair of name and directory.
//
//   locate_driver.exe ROOTS-FILE [NAME...]
//   locate_driver.exe ROOTS-FILE --names NAMES-FILE

#include "locate/resolve_assembly_paths.h"
#include "locate/search_directories.h"
#include "roots_file.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: locate_driver.exe ROOTS-FILE [NAME... | --names NAMES-FILE]\n");
    return 2;
  }
  tovrik::StringList roots;
  tovrik::StringList names;
  if (!ReadRootsFile(argv[1], roots)) {
    return 2;
  }
  if (argc == 4 && std::strcmp(argv[2], "--names") == 0) {
    if (!ReadRootsFile(argv[3], names)) {
      return 2;
    }
  } else {
    names.assign(argv + 2, argv + argc);
  }
  tovrik::SearchDirectories directories;
  // Asked for no name, the walk's listings answer for none: every pair is probed, and every
  // directory is kept.
  constexpr auto kAnsi = tovrik::platform::Encoding::Ansi;
  tovrik::ListedNames listed;
  tovrik::CollectSearchDirectories(directories, roots, {}, kAnsi, listed);
  std::vector<tovrik::Entry> entries;
  for (const std::string &name : names) {
    tovrik::Entry entry;
    entry.kind = tovrik::EntryKind::Assembly;
    entry.value = name;
    entries.push_back(std::move(entry));
  }
  tovrik::ResolveAssemblyPaths(entries, directories, listed, '/', tovrik::FileKindProbe(kAnsi));
  for (const auto &[position, directory] : directories.kept) {
    std::printf("%s\n", directory.c_str());
  }
  std::printf("--\n");
  for (const tovrik::Entry &entry : entries) {
    if (!entry.found.empty()) {
      std::printf("%s\n", entry.found.c_str());
    }
  }
  return 0;
}
