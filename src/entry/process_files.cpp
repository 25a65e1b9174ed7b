#include "entry/process_files.h"

#include "entry/module_directory.h"
#include "locate/search_directories.h"
#include "script/install_script.h"
#include "worklist/assembly_list.h"

namespace tovrik {

void RunProcessFiles(std::uint32_t rootListAddress, const ReadCallerMemory &read) noexcept {
  try {
    if (!FindModuleDirectory()) {
      return;
    }
    StringList assemblyNames;
    StringList explicitPaths;
    if (!ReadAssemblyList(assemblyNames, explicitPaths)) {
      return;
    }
    StringList searchDirectories;
    CollectSearchDirectories(searchDirectories, DecodeRootList(rootListAddress, read));
    ResolveAssemblyPaths(assemblyNames, searchDirectories);
    RunInstallScript(assemblyNames, explicitPaths);
  } catch (...) {
    // Every list, file and handle of the run has been released on the way here.
  }
}

} // namespace tovrik
