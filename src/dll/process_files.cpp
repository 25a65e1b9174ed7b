#include "dll/process_files.h"

#include "dll/module_directory.h"
#include "platform/paths.h"
#include "run/run_plan.h"

namespace tovrik {

void RunProcessFiles(std::uint64_t rootListAddress, RootListLayout layout,
                     const ReadCallerMemory &read) noexcept {
  try {
    if (!FindModuleDirectory()) {
      return;
    }
    // A list that is none the caller meant (another compiler's vector) gets no run at all: its
    // roots would be the current drive or garbage.
    bool meant = true;
    const std::optional<RunPlan> plan = PlanRun(FileIn(ModuleDirectory, kListFileName), [&] {
      std::optional<StringList> roots = DecodeRootList(rootListAddress, layout, read);
      meant = roots.has_value();
      return roots ? std::move(*roots) : StringList();
    });
    if (plan && meant) {
      CarryOutRun(ModuleDirectory, *plan);
    }
  } catch (...) {
    // Every list, file and handle of the run has been released on the way here.
  }
}

} // namespace tovrik
