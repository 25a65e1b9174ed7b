#include "check/inspection.h"

#include "common/text.h"

#include <algorithm>

namespace tovrik::check {

namespace {

void InspectExplicitPath(EntryFacts &facts) {
  BatchExpansion expansion = ExpandAsBatchLine(*facts.value, platform::EnvironmentVariable);
  facts.unsetVariables = std::move(expansion.unset);
  facts.expanded = std::move(expansion.text);
  if (facts.expanded) {
    facts.expandedKind = platform::QueryFileKind(*facts.expanded);
  }
}

void TakeLine(EntryFacts &facts, const LineNote &line) {
  facts.scriptLine = line.line;
  facts.leftOut = line.leftOut;
  facts.writtenAs = line.shortPath;
}

// Each entry's facts from the plan's notes: a name's from what the resolution found, and each
// queued entry's line from the script's, found names' lines first.
void TakeEntries(const RunNotes &notes, const RunPlan &plan, Inspection &inspection) {
  for (const ListNote &note : notes.list.entries) {
    EntryFacts facts;
    facts.entry = note.entry;
    facts.keyword = note.keyword;
    facts.value = note.value;
    if (note.entry.kind == ListEntryKind::Assembly && note.value) {
      const NameNote &name = notes.resolution.names.at(note.index);
      if (name.found) {
        const std::size_t position = name.position;
        facts.resolved = plan.assemblyNames.at(position);
        facts.otherCopies = name.otherCopies;
        TakeLine(facts, notes.script.lines.at(position));
      }
    } else if (note.entry.kind == ListEntryKind::Explicit && note.value) {
      InspectExplicitPath(facts);
      TakeLine(facts, notes.script.lines.at(plan.assemblyNames.size() + note.index));
    }
    inspection.entries.push_back(std::move(facts));
  }
}

} // namespace

std::optional<Inspection> Inspect(const std::string &listFile, const StringList &roots) {
  RunNotes notes;
  notes.resolution.findOtherCopies = true;
  std::optional<RunPlan> plan = PlanRun(
      listFile, [&roots] { return roots; }, &notes);
  if (!plan) {
    return std::nullopt;
  }
  Inspection inspection;
  inspection.listFile = listFile;
  inspection.utf8 = notes.list.utf8;
  inspection.roots = roots;
  TakeEntries(notes, *plan, inspection);
  inspection.plan = std::move(*plan);
  inspection.directoriesWalked = notes.directoriesWalked;
  inspection.walkCounts = notes.walk;

  inspection.scriptPath = ScriptPathIn(DirectoryOf(listFile));
  inspection.interpreter = InterpreterPath().value_or(std::string());
  inspection.commandLine = InstallCommandLine(inspection.scriptPath);

  inspection.ansiCodePage = platform::AnsiCodePage();
  inspection.oemCodePage = platform::OemCodePage();
  inspection.currentDirectory = platform::CurrentDirectory();
  for (const std::string &candidate :
       NgenCandidates(inspection.currentDirectory, platform::EnvironmentVariable("PATH"))) {
    if (platform::QueryFileKind(candidate) == platform::FileKind::RegularFile) {
      inspection.ngen = candidate;
      break;
    }
  }
  return inspection;
}

std::string DirectoryOf(const std::string &file) {
  std::size_t end = FindLastBackslash(file, platform::IsAnsiLeadByte);
  const std::size_t slash = file.rfind('/'); // no trail byte is 0x2F
  if (slash != std::string::npos && (end == std::string::npos || slash > end)) {
    end = slash;
  }
  if (end != std::string::npos) {
    return file.substr(0, end + 1);
  }
  // "C:assemblies.txt" lies in the current directory of drive C.
  if (file.size() >= 2 && file[1] == ':') {
    return file.substr(0, 2);
  }
  return std::string();
}

BatchExpansion ExpandAsBatchLine(std::string_view text, const VariableLookup &lookup) {
  // No trail byte of a double-byte code page is 0x25, so every '%' byte is a percent sign.
  BatchExpansion expansion;
  std::string expanded;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] != '%') {
      expanded.push_back(text[i++]);
      continue;
    }
    const char next = i + 1 < text.size() ? text[i + 1] : '\0';
    if (next == '%') {
      expanded.push_back('%');
      i += 2;
      continue;
    }
    if ((next >= '0' && next <= '9') || next == '*' || next == '~') {
      return expansion; // the script's own arguments: not what the author wrote
    }
    const std::size_t close = text.find('%', i + 1);
    if (close == std::string_view::npos) {
      ++i; // a lone % is dropped
      continue;
    }
    const std::string name(text.substr(i + 1, close - i - 1));
    if (name.find(':') != std::string::npos) {
      return expansion;
    }
    if (auto value = lookup(name)) {
      expanded += *value;
    } else {
      expansion.unset.push_back(name); // an unset variable is dropped
    }
    i = close + 1;
  }
  expansion.text = std::move(expanded);
  return expansion;
}

std::string JoinPath(const std::string &directory, std::string_view name) {
  std::string path = directory;
  if (!path.empty() && path.back() != '/' &&
      FindLastBackslash(path, platform::IsAnsiLeadByte) != path.size() - 1) {
    path += '\\';
  }
  path.append(name);
  return path;
}

StringList NgenCandidates(const std::string &currentDirectory,
                          const std::optional<std::string> &path) {
  StringList directories{currentDirectory};
  if (path) {
    std::size_t start = 0;
    while (start <= path->size()) {
      std::size_t end = path->find(';', start);
      if (end == std::string::npos) {
        end = path->size();
      }
      std::string directory = path->substr(start, end - start);
      // A PATH entry may be quoted; cmd takes the quotes away.
      directory.erase(std::remove(directory.begin(), directory.end(), '"'), directory.end());
      if (!directory.empty()) {
        directories.push_back(std::move(directory));
      }
      start = end + 1;
    }
  }
  StringList candidates;
  for (const std::string &directory : directories) {
    for (const char *name : {"ngen.com", "ngen.exe", "ngen.bat", "ngen.cmd"}) {
      candidates.push_back(JoinPath(directory, name));
    }
  }
  return candidates;
}

} // namespace tovrik::check
