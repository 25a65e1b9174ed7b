#include "run/run_plan.h"

namespace tovrik {

namespace {

// Each entry's record, from what each stage noted in its own order. The lists keep file order
// (the names in the resolution, the found ones and the explicit values in the plan, the script's
// lines found names first), so one pass in file order meets each stage's next note in turn.
void JoinRecords(const ListNotes &list, const ResolutionNotes &resolution, const RunPlan &plan,
                 RunNotes &notes) {
  std::size_t name = 0;      // next of the resolution's names
  std::size_t found = 0;     // next of the plan's found names
  std::size_t explicit_ = 0; // next of the plan's explicit values
  notes.entries.clear();
  for (const ListNote &note : list.entries) {
    EntryRecord record;
    record.list = note;
    const bool valued = note.entry.kind != ListEntryKind::Comment && note.value.has_value();
    if (valued && note.entry.kind == ListEntryKind::Assembly) {
      const NameNote &resolved = resolution.names.at(name++);
      record.beyondPathLimit = resolved.beyondPathLimit;
      if (resolved.found) {
        record.foundIn = resolved.found;
        record.otherCopies = resolved.otherCopies;
        record.path = plan.assemblyNames.at(found++);
      }
    } else if (valued) {
      record.path = plan.explicitPaths.at(explicit_++);
    }
    notes.entries.push_back(std::move(record));
  }
}

// Each record's script line: found names' lines come first, then the explicit paths'.
void JoinLines(const ScriptNotes &script, std::size_t foundNames, RunNotes &notes) {
  std::size_t found = 0;
  std::size_t explicit_ = 0;
  for (EntryRecord &record : notes.entries) {
    if (!record.path) {
      continue;
    }
    const bool name = record.list.entry.kind == ListEntryKind::Assembly;
    record.line = script.lines.at(name ? found++ : foundNames + explicit_++);
  }
}

} // namespace

std::optional<RunPlan> LocateEntries(ListBytes listBytes, const RootSource &roots,
                                     platform::Encoding encoding, char separator, RunNotes *notes) {
  if (!listBytes.bytes) {
    if (notes != nullptr) {
      notes->listError = listBytes.error;
    }
    return std::nullopt;
  }
  RunPlan plan;
  ListNotes list;
  ReadAssemblyListBytes(std::move(*listBytes.bytes), encoding, plan.assemblyNames,
                        plan.explicitPaths, notes != nullptr ? &list : nullptr);
  SearchDirectories searchDirectories;
  // The walk notes which directories list each name, so that a name costs one status query
  // where it is found and none where it is missing.
  ListedNames listed;
  const StringList rootList = roots();
  ResolutionNotes resolution;
  resolution.findOtherCopies = notes != nullptr && notes->findOtherCopies;
  CollectSearchDirectories(searchDirectories, rootList, plan.assemblyNames, encoding, listed,
                           notes != nullptr ? &notes->walk : nullptr);
  ResolveAssemblyPaths(plan.assemblyNames, searchDirectories, listed, encoding,
                       notes != nullptr ? &resolution : nullptr, separator);
  if (notes != nullptr) {
    notes->utf8 = list.utf8;
    notes->utf16 = list.utf16;
    notes->roots = rootList;
    notes->directoriesWalked = searchDirectories.count;
    JoinRecords(list, resolution, plan, *notes);
  }
  return plan;
}

std::optional<RunPlan> PlanRun(const std::string &listFile, const RootSource &roots,
                               RunNotes *notes) {
  ListBytes list;
  std::string bytes;
  if (platform::ReadFileBytes(listFile, platform::Encoding::Ansi, bytes, &list.error)) {
    list.bytes = std::move(bytes);
  }
  std::optional<RunPlan> plan =
      LocateEntries(std::move(list), roots, platform::Encoding::Ansi, '/', notes);
  if (plan) {
    ScriptNotes script;
    plan->script = FormatInstallScript(plan->assemblyNames, plan->explicitPaths,
                                       notes != nullptr ? &script : nullptr);
    if (notes != nullptr) {
      JoinLines(script, plan->assemblyNames.size(), *notes);
    }
  }
  return plan;
}

void CarryOutRun(const std::string &directory, const RunPlan &plan) {
  RunInstallScript(directory, plan.script);
}

} // namespace tovrik
