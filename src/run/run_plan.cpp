#include "run/run_plan.h"

namespace tovrik {

std::optional<RunPlan> LocateEntries(ListBytes list, const RootSource &roots,
                                     platform::Encoding encoding, char separator,
                                     const CandidateProbe &probe, const PlanDetails &details,
                                     std::uint32_t *listError) {
  if (!list.bytes) {
    if (listError != nullptr) {
      *listError = list.error;
    }
    return std::nullopt;
  }
  RunPlan plan;
  ReadAssemblyListBytes(std::move(*list.bytes), encoding, plan.entries, &plan.listEncoding);
  // The walk notes which directories list each name, so that a name costs one status query
  // where it is found and none where it is missing.
  StringList names;
  for (const Entry &entry : plan.entries) {
    if (const std::string *name = entry.kind == EntryKind::Assembly ? RunText(entry) : nullptr) {
      names.push_back(*name);
    }
  }
  plan.roots = roots();
  SearchDirectories searchDirectories;
  ListedNames listed;
  CollectSearchDirectories(searchDirectories, plan.roots, names, encoding, listed,
                           details.walk ? &plan.walk : nullptr);
  names = StringList();
  ResolveAssemblyPaths(plan.entries, searchDirectories, listed, separator, probe,
                       details.otherCopies);
  plan.directoriesWalked = searchDirectories.count;
  return plan;
}

std::optional<RunPlan> PlanRun(const std::string &listFile, const RootSource &roots,
                               const PlanDetails &details, std::uint32_t *listError) {
  ListBytes list;
  std::string bytes;
  if (platform::ReadFileBytes(listFile, platform::Encoding::Ansi, bytes, &list.error)) {
    list.bytes = std::move(bytes);
  }
  std::optional<RunPlan> plan =
      LocateEntries(std::move(list), roots, platform::Encoding::Ansi, '/',
                    FileKindProbe(platform::Encoding::Ansi), details, listError);
  if (plan) {
    plan->script = FormatInstallScript(plan->entries, details.lines);
  }
  return plan;
}

void CarryOutRun(const std::string &directory, const RunPlan &plan) {
  RunInstallScript(directory, plan.script);
}

} // namespace tovrik
