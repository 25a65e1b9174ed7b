#include "check/inspection.h"

#include "common/text.h"
#include "script/install_script.h"

#include <algorithm>

namespace tovrik::check {

namespace {

// A file name joined to a directory with a backslash, unless the directory already ends in a
// separator (judged multibyte-aware: 0x5C may be a trail byte) or is empty.
std::string JoinPath(const std::string &directory, std::string_view name) {
  std::string path = directory;
  if (!path.empty() && path.back() != '/' &&
      FindLastBackslash(path, platform::IsAnsiLeadByte) != path.size() - 1) {
    path += '\\';
  }
  path.append(name);
  return path;
}

// The found name's path through the stage itself, one name at a time, so that each entry gets
// the stage's own answer; together they are the list that the stage makes of all the names.
std::optional<std::string> Resolve(const std::string &name, const StringList &searchDirectories) {
  StringList one{name};
  ResolveAssemblyPaths(one, searchDirectories);
  if (one.empty()) {
    return std::nullopt;
  }
  return std::move(one.front());
}

// The copies that lost: the same name as a regular file in the directories after the winner's.
StringList OtherCopies(const std::string &name, const std::string &winner,
                       const StringList &searchDirectories) {
  StringList copies;
  bool afterWinner = false;
  for (const std::string &directory : searchDirectories) {
    std::string candidate = directory + "/" + name;
    if (!afterWinner) {
      afterWinner = candidate == winner;
      continue;
    }
    // A root given twice, or one inside another, lists the same path again: that is no copy.
    if (candidate == winner || std::find(copies.begin(), copies.end(), candidate) != copies.end()) {
      continue;
    }
    if (platform::QueryFileKind(candidate) == platform::FileKind::RegularFile) {
      copies.push_back(std::move(candidate));
    }
  }
  return copies;
}

void InspectExplicitPath(EntryFacts &facts) {
  BatchExpansion expansion = ExpandAsBatchLine(*facts.value, platform::EnvironmentVariable);
  facts.unsetVariables = std::move(expansion.unset);
  facts.expanded = std::move(expansion.text);
  if (facts.expanded) {
    facts.expandedKind = platform::QueryFileKind(*facts.expanded);
  }
}

void FormatEntryLine(EntryFacts &facts, const std::string &text, EntrySource source) {
  // The same two steps as the script's formatter takes for each of its entries.
  facts.consoleText = EncodeForConsole(text);
  if (!facts.consoleText) {
    return;
  }
  facts.scriptLine = FormatScriptLine(*facts.consoleText, source);
  if (*facts.consoleText != text) {
    auto back = platform::ConvertCodePage(*facts.consoleText, platform::OemCodePage(),
                                          platform::AnsiCodePage());
    if (back && *back != text) {
      facts.writtenAs = std::move(back);
    }
  }
}

} // namespace

std::optional<Inspection> Inspect(const std::string &listFile, const StringList &roots) {
  std::string bytes;
  if (!platform::ReadFileBytes(listFile, bytes)) {
    return std::nullopt;
  }
  Inspection inspection;
  inspection.listFile = listFile;
  inspection.roots = roots;

  ListCursor cursor = StartAssemblyList(bytes);
  inspection.utf8 = cursor.utf8;
  ListEntry entry;
  while (NextListEntry(cursor, entry)) {
    EntryFacts facts;
    facts.keyword = AnsiListText(cursor, entry.keyword);
    facts.value = AnsiListText(cursor, entry.value);
    facts.entry = std::move(entry);
    inspection.entries.push_back(std::move(facts));
  }

  StringList searchDirectories;
  CollectSearchDirectories(searchDirectories, roots, &inspection.walkCounts);
  inspection.directoriesWalked = searchDirectories.size();

  for (EntryFacts &facts : inspection.entries) {
    if (facts.entry.kind == ListEntryKind::Comment || !facts.value) {
      continue;
    }
    if (facts.entry.kind == ListEntryKind::Assembly) {
      facts.resolved = Resolve(*facts.value, searchDirectories);
      if (facts.resolved) {
        facts.otherCopies = OtherCopies(*facts.value, *facts.resolved, searchDirectories);
        inspection.assemblyNames.push_back(*facts.resolved);
        FormatEntryLine(facts, *facts.resolved, EntrySource::Resolved);
      }
    } else {
      inspection.explicitPaths.push_back(*facts.value);
      InspectExplicitPath(facts);
      FormatEntryLine(facts, *facts.value, EntrySource::Explicit);
    }
  }

  inspection.scriptPath = DirectoryOf(listFile) + "tovrik.bat";
  inspection.script =
      FormatInstallScript(inspection.assemblyNames, inspection.explicitPaths, EncodeForConsole);
  std::string systemDirectory;
  if (platform::SystemDirectory(systemDirectory)) {
    inspection.interpreter = systemDirectory + "\\cmd.exe";
  }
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
