// The walk and the resolution on their own, on a real Win32 file system: prints each search
// directory, then each resolved path after a line "--", for the roots given (one per LF-ended
// line of a file) and the names given on the command line.
//
//   locate_driver.exe ROOTS-FILE [NAME...]

#include "locate/search_directories.h"
#include "roots_file.h"

#include <cstdio>
#include <string>

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: locate_driver.exe ROOTS-FILE [NAME...]\n");
    return 2;
  }
  tovrik::StringList roots;
  if (!ReadRootsFile(argv[1], roots)) {
    return 2;
  }
  tovrik::StringList directories;
  tovrik::CollectSearchDirectories(directories, roots);
  tovrik::StringList names(argv + 2, argv + argc);
  tovrik::ResolveAssemblyPaths(names, directories);
  for (const std::string &directory : directories) {
    std::printf("%s\n", directory.c_str());
  }
  std::printf("--\n");
  for (const std::string &name : names) {
    std::printf("%s\n", name.c_str());
  }
  return 0;
}
