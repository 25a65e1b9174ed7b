#include "check/report.h"

#include "check/check_words.h"
#include "common/text.h"

#include <algorithm>
#include <cstdio>

namespace tovrik::check {

namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

} // namespace

std::string AnsiOrEscaped(std::string_view utf8) {
  std::string ansi;
  for (std::size_t at = 0; at < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[at]);
    const std::size_t size = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    const std::string_view character = utf8.substr(at, size);
    at += size;
    if (auto converted = platform::ConvertCodePage(character, platform::kCodePageUtf8,
                                                   platform::AnsiCodePage())) {
      ansi += *converted;
      continue;
    }
    char32_t code = size == 1 ? lead : lead & (0x7F >> size);
    for (std::size_t i = 1; i < character.size(); ++i) {
      code = (code << 6) | (static_cast<unsigned char>(character[i]) & 0x3F);
    }
    char escaped[16];
    std::snprintf(escaped, sizeof escaped, "<U+%04X>", static_cast<unsigned>(code));
    ansi += escaped;
  }
  return ansi;
}

namespace {

void Warn(EntryAssessment &assessment, const char *code, std::string message) {
  assessment.warnings.push_back(Warning{code, std::move(message)});
}

void AssessListForm(const Inspection &inspection, const EntryFacts &facts,
                    EntryAssessment &assessment) {
  const Entry &entry = facts.entry;
  if (entry.kind == EntryKind::Explicit) {
    const std::size_t distance = DistanceFromAssembly(entry.keyword);
    if (distance >= 1 && distance <= 2) {
      Warn(assessment, "misspelt-keyword",
           words::MisspeltKeyword(AnsiKeyword(inspection, entry).value_or(entry.keyword)));
    }
  }
  if (entry.separator == '\r') {
    Warn(assessment, "empty-value", words::EmptyValue());
  } else if (entry.separator == '\n') {
    Warn(assessment, "next-line-value", words::NextLineValue(entry.line + 1));
  }
  const std::string &value = entry.value;
  const bool leading = !value.empty() && IsBlank(value.front());
  const bool trailing = !value.empty() && IsBlank(value.back());
  if (leading || trailing) {
    Warn(assessment, "spaces", words::Spaces(leading, trailing));
  }
}

void AssessExplicitPath(const EntryFacts &facts, EntryAssessment &assessment) {
  for (const std::string &name : facts.unsetVariables) {
    Warn(assessment, "unset-variable", words::UnsetVariable(name));
  }
  // ProcessFiles hands it on as written; ngen then takes a partial path against the
  // installer's current directory (the installer exports leave such an entry out).
  if (const PathFault fault = FaultOfPath(facts.expanded.value_or(*HandedOnPath(facts.entry)));
      fault != PathFault::None) {
    Warn(assessment, "not-full-path", words::ExplicitPathNotFull(fault));
  }
  if (!facts.expanded || facts.expandedKind == platform::FileKind::RegularFile) {
    return;
  }
  assessment.asMeant = false;
  Warn(assessment, "missing-path",
       words::MissingPath(*facts.expanded, facts.expandedKind == platform::FileKind::Missing,
                          facts.expandedKind == platform::FileKind::Directory));
}

EntryAssessment AssessEntry(const Inspection &inspection, const EntryFacts &facts) {
  EntryAssessment assessment;
  const Entry &entry = facts.entry;
  if (entry.kind == EntryKind::Comment) {
    return assessment;
  }
  AssessListForm(inspection, facts, assessment);
  if (RunText(entry) == nullptr) {
    assessment.outcome = Outcome::LeftOut;
    assessment.asMeant = false;
    assessment.reason = words::NoAnsiForm(inspection.ansiCodePage);
    return assessment;
  }
  if (HandedOnPath(entry) == nullptr) {
    assessment.outcome = Outcome::NotFound;
    assessment.asMeant = false;
    return assessment;
  }
  const LineNote *line = entry.details && entry.details->line ? &*entry.details->line : nullptr;
  if (line == nullptr || !line->line) {
    assessment.outcome = Outcome::LeftOut;
    assessment.asMeant = false;
    assessment.reason =
        words::LeftOutOfScript(line != nullptr ? line->leftOut : LeftOut{}, inspection.oemCodePage);
    return assessment;
  }
  assessment.outcome = Outcome::Queued;
  if (!entry.details->otherCopies.empty()) {
    Warn(assessment, "copies", words::OtherCopies(entry.details->otherCopies));
  }
  if (entry.kind == EntryKind::Explicit) {
    AssessExplicitPath(facts, assessment);
  }
  return assessment;
}

// An entry that queues the same path as an earlier one, or names the same as an earlier one of
// its kind: Windows file names compare without regard to case.
void AssessDuplicates(const Inspection &inspection, Report &report) {
  const auto &entries = inspection.entries;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry &later = entries[i].entry;
    const std::string *laterValue = later.kind == EntryKind::Comment ? nullptr : RunText(later);
    if (laterValue == nullptr) {
      continue;
    }
    for (std::size_t j = 0; j < i; ++j) {
      const Entry &earlier = entries[j].entry;
      const std::string *earlierValue =
          earlier.kind == EntryKind::Comment ? nullptr : RunText(earlier);
      if (earlierValue == nullptr) {
        continue;
      }
      const bool bothQueued = report.entries[i].outcome == Outcome::Queued &&
                              report.entries[j].outcome == Outcome::Queued;
      if (bothQueued && EqualsIgnoringAsciiCase(*HandedOnPath(later), *HandedOnPath(earlier))) {
        Warn(report.entries[i], "duplicate", words::SamePathAs(earlier.line));
        break;
      }
      if (later.kind == earlier.kind && EqualsIgnoringAsciiCase(*laterValue, *earlierValue)) {
        Warn(report.entries[i], "duplicate", words::SameAs(earlier.line));
        break;
      }
    }
  }
}

} // namespace

std::size_t DistanceFromAssembly(std::string_view keyword) {
  static constexpr std::string_view kAssembly = "assembly";
  std::vector<std::size_t> row(kAssembly.size() + 1);
  for (std::size_t j = 0; j < row.size(); ++j) {
    row[j] = j;
  }
  for (std::size_t i = 1; i <= keyword.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= kAssembly.size(); ++j) {
      const std::size_t above = row[j];
      const bool same =
          EqualsIgnoringAsciiCase(keyword.substr(i - 1, 1), kAssembly.substr(j - 1, 1));
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
      diagonal = above;
    }
  }
  return row.back();
}

Report AssessInspection(const Inspection &inspection) {
  Report report;
  for (const EntryFacts &facts : inspection.entries) {
    report.entries.push_back(AssessEntry(inspection, facts));
  }
  AssessDuplicates(inspection, report);
  for (const std::string &root : inspection.roots) {
    // The DLL reads such a root as the current drive's root directory.
    if (root.empty() || root == "\\" || root == "/") {
      report.warnings.push_back(Warning{"whole-drive", words::WholeDrive(root)});
    }
  }
  for (const RootProblem &problem : inspection.walkCounts.roots) {
    report.warnings.push_back(Warning{"root", words::RootNotTaken(problem.root, problem)});
  }
  for (const UnnamedItem &unnamed : inspection.walkCounts.unnamed) {
    const bool noName = unnamed.why == UnnamedItem::Why::NoName;
    report.warnings.push_back(
        Warning{"unnamed", words::Unnamed(unnamed.directory,
                                          noName ? unnamed.shown : AnsiOrEscaped(unnamed.shown),
                                          unnamed.isDirectory, noName, inspection.ansiCodePage)});
  }
  if (!inspection.ngen) {
    report.warnings.push_back(Warning{"no-ngen", words::NoNgen()});
  }
  report.warningCount = report.warnings.size();
  for (const EntryAssessment &assessment : report.entries) {
    report.queued += assessment.outcome == Outcome::Queued;
    report.notFound += assessment.outcome == Outcome::NotFound;
    report.leftOut += assessment.outcome == Outcome::LeftOut;
    report.warningCount += assessment.warnings.size();
    if (!assessment.asMeant) {
      report.exitCode = 1;
    }
  }
  return report;
}

} // namespace tovrik::check
