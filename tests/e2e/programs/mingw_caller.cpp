// The README's caller of ProcessFiles as mingw-w64's g++ builds it: its std::vector<std::string>
// is libstdc++'s, the same size as MSVC's with the fields elsewhere, which the DLL must not take
// for MSVC's.
//
//   mingw_caller.exe DIR DLL ROOT...
//
// DIR becomes the current directory first: the drive an empty root would walk.

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

// ProcessFiles from a setup program built by MSVC, in a release build: the DLL reads the roots as
// that compiler's std::vector<std::string> lays them out.
bool PrecompileAssemblies(const char *dllPath, const std::vector<std::string> &roots) {
  typedef void(__cdecl * ProcessFilesFn)(const void *rootList);
  HMODULE dll = LoadLibraryA(dllPath);
  if (dll == nullptr) {
    return false;
  }
  const auto processFiles = reinterpret_cast<ProcessFilesFn>(
      reinterpret_cast<void *>(GetProcAddress(dll, "ProcessFiles")));
  if (processFiles != nullptr) {
    processFiles(&roots); // returns once the script's process has ended
  }
  FreeLibrary(dll);
  return processFiles != nullptr;
}

int main(int argc, char **argv) {
  if (argc < 3 || !SetCurrentDirectoryA(argv[1])) {
    std::fprintf(stderr, "usage: mingw_caller.exe DIR DLL ROOT...\n");
    return 2;
  }
  const std::vector<std::string> roots(argv + 3, argv + argc);
  if (!PrecompileAssemblies(argv[2], roots)) {
    std::fprintf(stderr, "mingw_caller: cannot load %s (%lu)\n", argv[2], GetLastError());
    return 2;
  }
  std::printf("returned\n");
  return 0;
}
