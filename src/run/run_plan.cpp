#include "run/run_plan.h"

#include <algorithm>

namespace tovrik {

RunPlan ReadEntries(std::string bytes, platform::Encoding encoding) {
  RunPlan plan;
  ReadAssemblyListBytes(std::move(bytes), encoding, plan.entries, &plan.listEncoding);
  return plan;
}

void FindEntries(RunPlan &plan, const RootSource &roots, platform::Encoding encoding,
                 char separator, const CandidateProbe &probe, const PlanDetails &details) {
  // The walk notes which directories list each name, so that a name costs one status query
  // where it is found and none where it is missing. It is given the entries' own texts.
  std::vector<const std::string *> names;
  names.reserve(static_cast<std::size_t>(
      std::count_if(plan.entries.begin(), plan.entries.end(),
                    [](const Entry &entry) { return SoughtName(entry) != nullptr; })));
  bool settled = false;
  for (const Entry &entry : plan.entries) {
    if (const std::string *name = SoughtName(entry)) {
      names.push_back(name);
    }
    settled = settled || entry.package != PackageWord::None;
  }
  plan.roots = roots();
  // Where the package's schedule settled every name, a walk would look for none: a product of
  // thousands of files is not listed for nothing.
  if (names.empty() && settled) {
    return;
  }
  SearchDirectories searchDirectories;
  ListedNames listed;
  CollectSearchDirectories(searchDirectories, plan.roots, std::move(names), encoding, listed,
                           details.walk ? &plan.walk : nullptr, details.namesAsOnDisk);
  ResolveAssemblyPaths(plan.entries, searchDirectories, listed, separator, probe,
                       details.otherCopies);
  plan.directoriesWalked = searchDirectories.count;
}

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
  RunPlan plan = ReadEntries(std::move(*list.bytes), encoding);
  FindEntries(plan, roots, encoding, separator, probe, details);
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
