#pragma once

#include "common/entry.h"
#include "common/string_list.h"
#include "locate/resolve_assembly_paths.h"
#include "locate/search_directories.h"
#include "script/install_script.h"
#include "worklist/assembly_list.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tovrik {

// What a plan keeps beyond what carrying it out needs, for whoever explains it. Each costs work
// that a run without it never does.
struct PlanDetails {
  bool walk = false;        // what the walk met that its directories do not show
  bool otherCopies = false; // look on past each winner for the copies that lost
  bool lines = false;       // each entry's script line, or why it has none
  // Each found name as its directory's listing spells it: the installer exports hand ngen the file
  // as it is named.
  bool namesAsOnDisk = false;
};

// What a run will do: every entry of the list in file order, comments included, each with what
// the walk found for it; the list and the walk as a whole; and ProcessFiles' script.
struct RunPlan {
  std::vector<Entry> entries;
  ListEncoding listEncoding = ListEncoding::Ansi;
  StringList roots;
  std::size_t directoriesWalked = 0;
  WalkCounts walk; // with PlanDetails::walk
  std::string script;
};

// A list file's bytes as the run has read them; nullopt where it could not be opened, with the
// system's error.
struct ListBytes {
  std::optional<std::string> bytes;
  std::uint32_t error = 0;
};

// The caller's roots, asked for only once the list file has been read.
using RootSource = std::function<StringList()>;

// The list's entries, every text in the run's encoding: a plan that has found nothing yet.
RunPlan ReadEntries(std::string bytes, platform::Encoding encoding);

// Walks the roots for the names of the plan's entries that have no package's word, and resolves
// them: found names joined to their directories with the separator, each candidate asked of the
// probe.
void FindEntries(RunPlan &plan, const RootSource &roots, platform::Encoding encoding,
                 char separator, const CandidateProbe &probe, const PlanDetails &details = {});

// Reads the list's entries, walks the roots and resolves the names, in that order, every text in
// the run's encoding: a plan without its script, found names joined to their directories with the
// separator, each candidate asked of the probe. Nullopt, with nothing walked, when the list file
// could not be opened (listError says why).
std::optional<RunPlan> LocateEntries(ListBytes list, const RootSource &roots,
                                     platform::Encoding encoding, char separator,
                                     const CandidateProbe &probe, const PlanDetails &details = {},
                                     std::uint32_t *listError = nullptr);

// ProcessFiles' plan: the list file read whole, in the ANSI code page, found names joined with a
// slash, each candidate asked for its kind; and then the script.
std::optional<RunPlan> PlanRun(const std::string &listFile, const RootSource &roots,
                               const PlanDetails &details = {}, std::uint32_t *listError = nullptr);

// Writes the plan's script into the directory, runs it hidden through the system's cmd.exe,
// waits for it without a time limit, and removes it.
void CarryOutRun(const std::string &directory, const RunPlan &plan);

} // namespace tovrik
