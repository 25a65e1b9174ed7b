#include "check/inspection.h"

#include "common/text.h"
#include "platform/paths.h"

#include <algorithm>

namespace tovrik::check {

namespace {

void InspectExplicitPath(EntryFacts &facts) {
  BatchExpansion expansion =
      ExpandAsBatchLine(*HandedOnPath(facts.entry), platform::EnvironmentVariable);
  facts.unsetVariables = std::move(expansion.unset);
  facts.expanded = std::move(expansion.text);
  if (facts.expanded) {
    facts.expandedKind = platform::QueryFileKind(*facts.expanded, platform::Encoding::Ansi);
  }
}

// The headers of the file a queued entry names: a found path, or an explicit one as cmd expands
// it where that is a file.
void InspectImage(EntryFacts &facts) {
  const Entry &entry = facts.entry;
  if (!entry.details || !entry.details->line || !entry.details->line->line) {
    return;
  }
  const bool name = entry.kind == EntryKind::Assembly;
  if (!name && (!facts.expanded || facts.expandedKind != platform::FileKind::RegularFile)) {
    return;
  }
  const std::string &path = name ? entry.found : *facts.expanded;
  if (const auto utf8 =
          platform::ConvertCodePage(path, platform::AnsiCodePage(), platform::kCodePageUtf8)) {
    facts.image = ReadImageFile(*utf8);
  }
}

} // namespace

std::optional<std::string> AnsiKeyword(const Inspection &inspection, const Entry &entry) {
  if (!ValuesInUtf8(inspection.listEncoding) || IsAscii(entry.keyword)) {
    return entry.keyword;
  }
  return platform::ConvertCodePage(entry.keyword, platform::kCodePageUtf8,
                                   platform::AnsiCodePage());
}

std::optional<std::string> AnsiValue(const Inspection &inspection, const Entry &entry) {
  if (entry.kind != EntryKind::Comment) {
    const std::string *text = RunText(entry); // the check runs as ProcessFiles does, in ANSI
    return text != nullptr ? std::optional<std::string>(*text) : std::nullopt;
  }
  if (!ValuesInUtf8(inspection.listEncoding) || IsAscii(entry.value)) {
    return entry.value;
  }
  return platform::ConvertCodePage(entry.value, platform::kCodePageUtf8, platform::AnsiCodePage());
}

std::optional<Inspection> Inspect(const std::string &listFile, const StringList &roots) {
  PlanDetails details;
  details.walk = true;
  details.otherCopies = true;
  details.lines = true;
  std::optional<RunPlan> plan = PlanRun(
      listFile, [&roots] { return roots; }, details);
  if (!plan) {
    return std::nullopt;
  }
  Inspection inspection;
  inspection.listFile = listFile;
  inspection.listEncoding = plan->listEncoding;
  inspection.roots = roots;
  for (Entry &entry : plan->entries) {
    EntryFacts facts;
    facts.entry = std::move(entry);
    if (facts.entry.kind == EntryKind::Explicit && HandedOnPath(facts.entry) != nullptr) {
      InspectExplicitPath(facts);
    }
    InspectImage(facts);
    inspection.entries.push_back(std::move(facts));
  }
  plan->entries.clear();
  inspection.directoriesWalked = plan->directoriesWalked;
  inspection.walkCounts = std::move(plan->walk);
  inspection.plan = std::move(*plan);

  inspection.scriptPath = ScriptPathIn(DirectoryOf(listFile, platform::Encoding::Ansi));
  inspection.interpreter = InterpreterPath().value_or(std::string());
  inspection.commandLine = InstallCommandLine(inspection.scriptPath);

  inspection.ansiCodePage = platform::AnsiCodePage();
  inspection.oemCodePage = platform::OemCodePage();
  inspection.currentDirectory = platform::CurrentDirectory(platform::Encoding::Ansi);
  for (const std::string &candidate :
       NgenCandidates(inspection.currentDirectory, platform::EnvironmentVariable("PATH"))) {
    if (platform::QueryFileKind(candidate, platform::Encoding::Ansi) ==
        platform::FileKind::RegularFile) {
      inspection.ngen = candidate;
      break;
    }
  }
  return inspection;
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
      candidates.push_back(JoinPath(directory, name, platform::Encoding::Ansi));
    }
  }
  return candidates;
}

} // namespace tovrik::check
