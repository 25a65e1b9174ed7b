#include "check/report.h"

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

std::string Count(std::size_t count, const char *one, const char *many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

const char *KindName(ListEntryKind kind) {
  switch (kind) {
  case ListEntryKind::Comment:
    return "comment";
  case ListEntryKind::Assembly:
    return "assembly";
  case ListEntryKind::Explicit:
    break;
  }
  return "explicit path";
}

std::string ExplicitOutcome(const EntryFacts &facts) {
  std::string line = "queued as written";
  if (facts.value->find('%') == std::string::npos) {
    return line;
  }
  if (!facts.expanded) {
    return line + "; what cmd makes of its % forms is not checked";
  }
  return line + "; cmd makes it " + Shown(*facts.expanded);
}

std::string OutcomeLine(const Inspection &inspection, const EntryFacts &facts,
                        const EntryAssessment &assessment) {
  switch (assessment.outcome) {
  case Outcome::Comment:
    break;
  case Outcome::Queued:
    return facts.entry.kind == ListEntryKind::Assembly ? "queued: " + Shown(*facts.resolved)
                                                       : ExplicitOutcome(facts);
  case Outcome::NotFound:
    return inspection.directoriesWalked == 0
               ? "not found: there is no directory to search"
               : "not found in any of " +
                     Count(inspection.directoriesWalked, "directory", "directories");
  case Outcome::LeftOut:
    return (facts.resolved ? "found as " + Shown(*facts.resolved) + ", but left out: "
                           : std::string("left out: ")) +
           assessment.reason;
  }
  return std::string();
}

} // namespace

std::string FormatTextReport(const Inspection &inspection, const Report &report) {
  std::string text = "list file: " + Shown(inspection.listFile) + "\n";
  text += "roots:";
  for (const std::string &root : inspection.roots) {
    text += (&root == &inspection.roots.front() ? " \"" : ", \"") + Shown(root) + "\"";
  }
  text += inspection.roots.empty() ? " none\n\n" : "\n\n";

  for (std::size_t i = 0; i < inspection.entries.size(); ++i) {
    const EntryFacts &facts = inspection.entries[i];
    const EntryAssessment &assessment = report.entries[i];
    text += "line " + std::to_string(facts.entry.line) + ": " +
            Shown(facts.keyword, facts.entry.keyword) + " \"" +
            Shown(facts.value, facts.entry.value) + "\" (" + KindName(facts.entry.kind) + ")\n";
    const std::string outcome = OutcomeLine(inspection, facts, assessment);
    if (!outcome.empty()) {
      text += "    " + outcome + "\n";
    }
    if (facts.writtenAs && assessment.outcome == Outcome::Queued) {
      text += "    the script holds its short path " + Shown(*facts.writtenAs) + "\n";
    }
    for (const Warning &warning : assessment.warnings) {
      text += "    warning: " + Shown(warning.message) + "\n";
    }
  }
  for (const Warning &warning : report.warnings) {
    text += "\nwarning: " + Shown(warning.message) + "\n";
  }

  text += "\nscript " + Shown(inspection.scriptPath) + ", as the DLL would write it (code page " +
          std::to_string(inspection.oemCodePage) + "):\n";
  if (inspection.plan.script.empty()) {
    text += "    (no line)\n";
  }
  for (std::size_t start = 0; start < inspection.plan.script.size();) {
    std::size_t end = inspection.plan.script.find("\r\n", start);
    if (end == std::string::npos) {
      end = inspection.plan.script.size();
    }
    text += "    " + inspection.plan.script.substr(start, end - start) + "\n";
    start = end + 2;
  }
  text += "command line: " + Shown(inspection.commandLine) + "\n";
  text += inspection.interpreter.empty()
              ? "    not started: the system directory cannot be had\n"
              : "    started hidden by " + Shown(inspection.interpreter) +
                    ", and waited for without a time limit\n";

  text += "\nsummary: " + std::to_string(report.queued) + " queued, " +
          std::to_string(report.notFound) + " not found, " + std::to_string(report.leftOut) +
          " left out, " + Count(inspection.directoriesWalked, "directory", "directories") +
          " walked, " + Count(inspection.walkCounts.linksCut, "link cycle cut", "link cycles cut") +
          ", " + Count(report.warningCount, "warning", "warnings") + "\n";
  text += "context: ANSI code page " + std::to_string(inspection.ansiCodePage) +
          ", OEM code page " + std::to_string(inspection.oemCodePage) + "\n";
  text += "    current directory " +
          (inspection.currentDirectory.empty() ? std::string("unknown")
                                               : Shown(inspection.currentDirectory)) +
          "\n";
  text +=
      "    ngen " + (inspection.ngen ? Shown(*inspection.ngen) : std::string("not found")) + "\n";
  text += report.exitCode == 0 ? "result: 0, every entry would be queued as meant\n"
                               : "result: 1, some entries would not be queued as meant\n";
  return text;
}

} // namespace tovrik::check
