#pragma once

#include "assembly/image_file.h"
#include "common/string_list.h"
#include "platform/paths.h"
#include "platform/platform.h"
#include "run/run_plan.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrik::check {

// What the plan knows of one entry of the list file, and what a report needs beyond that.
struct EntryFacts {
  Entry entry;
  // An explicit entry: its path as cmd expands it here (nullopt where that cannot be told), the
  // variables it names that are not set, and what the expanded path is.
  std::optional<std::string> expanded;
  StringList unsetVariables;
  platform::FileKind expandedKind = platform::FileKind::Missing;
  // What the file of an entry the script queues is, where it can be told: shown for information,
  // since the script hands every entry to the one ngen the installer's PATH finds.
  std::optional<ImageFile> image;
};

struct Inspection {
  std::string listFile;
  ListEncoding listEncoding = ListEncoding::Ansi;
  // How a library beside the list would name its folder: its exact ANSI name, or its 8.3 one.
  AnsiForm libraryFolder = AnsiForm::Exact;
  StringList roots;
  std::vector<EntryFacts> entries; // in file order, comments included
  RunPlan plan;                    // what a run would do: its lists and its script's bytes
  std::size_t directoriesWalked = 0;
  WalkCounts walkCounts;
  std::string scriptPath;
  std::string interpreter; // the system's cmd.exe; empty where the system directory is unknown
  std::string commandLine;
  unsigned ansiCodePage = 0;
  unsigned oemCodePage = 0;
  std::string currentDirectory;
  std::optional<std::string> ngen; // what the script's bare "ngen" starts; nullopt: nothing
};

// An entry's keyword and value in the ANSI code page, as the report shows them: as stored where
// the list is ANSI, else converted from its UTF-8; nullopt where a text has no form there.
std::optional<std::string> AnsiKeyword(const Inspection &inspection, const Entry &entry);
std::optional<std::string> AnsiValue(const Inspection &inspection, const Entry &entry);

// Plans the run as a call of ProcessFiles would with the list file's directory for its own, with
// notes, the copies that lost included; then looks further where a report needs it. Nullopt when
// the list file cannot be read.
std::optional<Inspection> Inspect(const std::string &listFile, const StringList &roots);

using VariableLookup = std::function<std::optional<std::string>(const std::string &name)>;

// An explicit entry as cmd reads it in a batch line: nullopt text where it uses forms this cannot
// follow (%0 to %9, %*, %~, and the :~ and := forms); unset lists the variables not set.
struct BatchExpansion {
  std::optional<std::string> text;
  StringList unset;
};
BatchExpansion ExpandAsBatchLine(std::string_view text, const VariableLookup &lookup);

// The files that cmd tries, in order, for a bare "ngen": the current directory first, then each
// PATH directory, each with .com, .exe, .bat and .cmd (the start of the default PATHEXT).
StringList NgenCandidates(const std::string &currentDirectory,
                          const std::optional<std::string> &path);

} // namespace tovrik::check
