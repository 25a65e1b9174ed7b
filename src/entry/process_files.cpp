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
    // The walk notes which directories list each name, so that a name costs one status query
    // where it is found and none where it is missing.
    ListedNames listed;
    CollectSearchDirectories(searchDirectories, DecodeRootList(rootListAddress, read),
                             assemblyNames, listed);
    ResolveAssemblyPathsFromListings(assemblyNames, searchDirectories, listed);
    RunInstallScript(assemblyNames, explicitPaths);
  } catch (...) {
    // Every list, file and handle of the run has been released on the way here.
  }
}

} // namespace tovrik
