#pragma once

#include "common/string_list.h"
#include "locate/resolve_assembly_paths.h"
#include "locate/search_directories.h"
#include "script/install_script.h"
#include "worklist/assembly_list.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tovrik {

// Everything the plan knows of one entry of the list file, joined once here so that whoever
// explains or carries out a run reads one record per entry.
struct EntryRecord {
  ListNote list; // the entry as the list holds it, and its texts in the run's encoding
  // What the entry hands on: an assembly's found path (joined with the run's separator) or an
  // explicit entry's value; nullopt for a comment, a name found nowhere, or a value that has no
  // ANSI form.
  std::optional<std::string> path;
  std::optional<std::size_t> foundIn; // the search directory whose copy of a name won
  // A name the listings show where its path passes the path limit, and so found nowhere: that
  // path, the first such one in search order.
  std::optional<std::string> beyondPathLimit;
  StringList otherCopies;       // the later copies that lost, when asked for
  std::optional<LineNote> line; // what the script holds for an entry with a path
};

// Everything a plan can tell about itself, for whoever explains a run. Asking for it costs work
// that a run without notes never does.
struct RunNotes {
  bool findOtherCopies = false; // set before planning: look on past each winner
  bool utf8 = false;            // the list's values are UTF-8 (a UTF-8 or UTF-16 list)
  bool utf16 = false;           // the list file is UTF-16
  std::uint32_t listError = 0;  // the system's, where the list file cannot be opened
  StringList roots;
  std::size_t directoriesWalked = 0;
  WalkCounts walk;
  std::vector<EntryRecord> entries; // every entry in file order, comments included
};

// What a run will do: the stages' lists, and the script that carries them out.
struct RunPlan {
  StringList assemblyNames; // each found name's path, in list order
  StringList explicitPaths;
  std::string script;
};

// The caller's roots, asked for only once the list file has been read.
using RootSource = std::function<StringList()>;

// A list file's bytes as the run has read them; nullopt where it could not be opened, with the
// system's error.
struct ListBytes {
  std::optional<std::string> bytes;
  std::uint32_t error = 0;
};

// Reads the list's entries, walks the roots and resolves the names, in that order, every text in
// the run's encoding: a plan without its script, found names joined to their directories with the
// separator. Nullopt, with nothing walked, when the list file could not be opened.
std::optional<RunPlan> LocateEntries(ListBytes list, const RootSource &roots,
                                     platform::Encoding encoding, char separator, RunNotes *notes);

// The same in the ANSI code page, found names joined with a slash, and then the script.
std::optional<RunPlan> PlanRun(const std::string &listFile, const RootSource &roots,
                               RunNotes *notes = nullptr);

// Writes the plan's script into the directory, runs it hidden through the system's cmd.exe,
// waits for it without a time limit, and removes it.
void CarryOutRun(const std::string &directory, const RunPlan &plan);

} // namespace tovrik
