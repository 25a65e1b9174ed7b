#include "check/report.h"

#include "check/check_words.h"
#include "common/text.h"

namespace tovrik::check {

namespace {

// A text for the report: control bytes as <XX>; where the text stays in UTF-8 (it has no ANSI
// form), every byte above 0x7F as well, so that nothing prints as another character.
std::string Shown(std::string_view text, bool raw = false) {
  return ShowUnprintable(text, raw);
}

std::string Shown(const std::optional<std::string> &ansi, const std::string &stored) {
  return ansi ? Shown(*ansi) : Shown(stored, true);
}

std::string ExplicitOutcome(const EntryFacts &facts) {
  std::string line = words::CheckQueuedAsWritten();
  if (HandedOnPath(facts.entry)->find('%') == std::string::npos) {
    return line;
  }
  if (!facts.expanded) {
    return line + words::CheckExpansionUnchecked();
  }
  return line + words::CheckExpandsTo(Shown(*facts.expanded));
}

std::string OutcomeLine(const Inspection &inspection, const EntryFacts &facts,
                        const EntryAssessment &assessment) {
  const bool name = facts.entry.kind == EntryKind::Assembly;
  const std::string *path = HandedOnPath(facts.entry);
  switch (assessment.outcome) {
  case Outcome::Comment:
    break;
  case Outcome::Queued:
    return name ? words::CheckQueued(Shown(*path)) : ExplicitOutcome(facts);
  case Outcome::NotFound:
    return words::NotFound(inspection.directoriesWalked);
  case Outcome::LeftOut:
    return words::LeftOutBecause(name && path != nullptr ? Shown(*path) : "", assessment.reason);
  }
  return std::string();
}

} // namespace

std::string FormatTextReport(const Inspection &inspection, const Report &report) {
  std::string text = words::CheckListFile(Shown(inspection.listFile)) + "\n";
  if (inspection.libraryFolder == AnsiForm::Short) {
    text += words::CheckLibraryFolderShort(inspection.ansiCodePage) + "\n";
  }
  StringList roots;
  for (const std::string &root : inspection.roots) {
    roots.push_back(Shown(root));
  }
  text += words::CheckRoots(roots) + "\n\n";

  for (std::size_t i = 0; i < inspection.entries.size(); ++i) {
    const EntryFacts &facts = inspection.entries[i];
    const Entry &entry = facts.entry;
    const EntryAssessment &assessment = report.entries[i];
    text += words::CheckEntry(entry.line, Shown(AnsiKeyword(inspection, entry), entry.keyword),
                              Shown(AnsiValue(inspection, entry), entry.value), entry.kind) +
            "\n";
    const std::string outcome = OutcomeLine(inspection, facts, assessment);
    if (!outcome.empty()) {
      text += "    " + outcome + "\n";
    }
    const LineNote *line = entry.details && entry.details->line ? &*entry.details->line : nullptr;
    if (line != nullptr && line->shortPath && assessment.outcome == Outcome::Queued) {
      text += "    " + words::CheckShortPath(Shown(*line->shortPath)) + "\n";
    }
    if (facts.image) {
      // The file's texts in no known code page: every byte above 0x7F as <XX>.
      const auto raw = [](std::string_view shown) { return Shown(shown, true); };
      text += "    " + words::CheckImage(words::DescribeImage(*facts.image, raw)) + "\n";
    }
    for (const Warning &warning : assessment.warnings) {
      text += "    " + words::CheckWarning(Shown(warning.message)) + "\n";
    }
  }
  for (const Warning &warning : report.warnings) {
    text += "\n" + words::CheckWarning(Shown(warning.message)) + "\n";
  }

  text += "\n" + words::CheckScript(Shown(inspection.scriptPath), inspection.oemCodePage) + "\n";
  const std::string &script = inspection.plan.script;
  if (script.empty()) {
    text += "    " + words::CheckNoLine() + "\n";
  }
  for (std::size_t start = 0; start < script.size();) {
    std::size_t end = script.find("\r\n", start);
    if (end == std::string::npos) {
      end = script.size();
    }
    text += "    " + script.substr(start, end - start) + "\n";
    start = end + 2;
  }
  text += words::CheckCommandLine(Shown(inspection.commandLine)) + "\n";
  text +=
      "    " +
      (inspection.interpreter.empty() ? words::CheckNoInterpreter()
                                      : words::CheckInterpreter(Shown(inspection.interpreter))) +
      "\n";

  text += "\n" +
          words::CheckSummary(report.queued, report.notFound, report.leftOut,
                              inspection.directoriesWalked, inspection.walkCounts.linksCut,
                              report.warningCount) +
          "\n";
  text += words::CheckCodePages(inspection.ansiCodePage, inspection.oemCodePage) + "\n";
  text += "    " + words::CheckCurrentDirectory(Shown(inspection.currentDirectory)) + "\n";
  text += "    " + words::CheckNgen(inspection.ngen ? Shown(*inspection.ngen) : "") + "\n";
  text += words::CheckResult(report.exitCode == 0) + "\n";
  return text;
}

} // namespace tovrik::check
