#include "check/report.h"

#include "check/check_words.h"
#include "common/text.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

namespace tovrik::check {

namespace {

constexpr WarningRow kWarningRows[] = {
    {WarningKind::Copies, "copies",
     "a name found in more than one directory (the first one found wins)",
     "a name found in more than one directory: the other copies are listed, and the first one "
     "found wins"},
    {WarningKind::MisspeltKeyword, "misspelt-keyword",
     "a keyword close to \"Assembly\" that is not it",
     "a keyword close to `Assembly` that is not it (`Asembly`: the line becomes an explicit path)"},
    {WarningKind::Spaces, "spaces", "a value that starts or ends with white space",
     "a value that starts or ends with white space, which is part of it"},
    {WarningKind::EmptyValue, "empty-value",
     "a keyword alone on its line with CR LF (its value is empty)",
     "a keyword alone on its line, CR LF ending it: its value is empty"},
    {WarningKind::NextLineValue, "next-line-value",
     "a keyword alone on its line with LF (the next line is its value)",
     "a keyword alone on its line, LF ending it: the next line is its value"},
    {WarningKind::NotFullPath, "not-full-path",
     "an explicit path that is no full path to a file on a disk",
     "an explicit path that is no full path to a file on a disk: ngen would take `bin\\X.dll` "
     "against the installer's current directory (the installer exports leave such an entry out)"},
    {WarningKind::UnsetVariable, "unset-variable",
     "a %VARIABLE% in an explicit path that this program's environment does not set",
     "a `%VARIABLE%` in an explicit path that this program's environment does not set, which cmd "
     "drops"},
    {WarningKind::MissingPath, "missing-path",
     "an explicit path that does not exist (after cmd's %VARIABLE% expansion, with this program's "
     "environment)",
     "an explicit path that is no file once cmd has expanded its `%VARIABLE%`s in this program's "
     "environment"},
    {WarningKind::Duplicate, "duplicate", "the same entry twice",
     "the same entry twice, or two that queue the same path"},
    {WarningKind::WholeDrive, "whole-drive",
     "a root that is the current drive's root directory (an empty one, \\ or /)",
     "a root that the DLL reads as the current drive's root directory (empty, `\\` or `/`): it "
     "walks the whole drive"},
    {WarningKind::Root, "root", "a root the walk cannot take (missing, no directory, unlistable)",
     "a root the walk cannot take: missing, no directory, unlistable or beyond the path limit"},
    {WarningKind::Unnamed, "unnamed",
     "an item of a walked directory that the DLL cannot name in the ANSI code page",
     "an item of a walked directory that has no name in the ANSI code page, nor an 8.3 name that "
     "has one (or is listed under a text that is no name): the DLL cannot name it, nor search it"},
    {WarningKind::NoNgen, "no-ngen",
     "no ngen (.com, .exe, .bat, .cmd) in the current directory or on PATH",
     "no `ngen` (`.com`, `.exe`, `.bat`, `.cmd`) in the current directory or on `PATH`"},
};

constexpr bool RowsInKindOrder() {
  for (std::size_t i = 0; i < std::size(kWarningRows); ++i) {
    if (static_cast<std::size_t>(kWarningRows[i].kind) != i) {
      return false;
    }
  }
  return std::size(kWarningRows) == static_cast<std::size_t>(WarningKind::NoNgen) + 1;
}
static_assert(RowsInKindOrder(), "one row a kind of warning, in the kinds' order");

Warning WarningOf(WarningKind kind, std::string message) {
  return Warning{std::string(kWarningRows[static_cast<std::size_t>(kind)].code),
                 std::move(message)};
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

} // namespace

std::string AnsiOrEscaped(std::string_view utf8) {
  std::string ansi;
  for (std::size_t at = 0; at < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[at]);
    const std::size_t size = std::max<std::size_t>(Utf8SequenceLength(lead), 1);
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

void Warn(EntryAssessment &assessment, WarningKind kind, std::string message) {
  assessment.warnings.push_back(WarningOf(kind, std::move(message)));
}

void AssessListForm(const Inspection &inspection, const EntryFacts &facts,
                    EntryAssessment &assessment) {
  const Entry &entry = facts.entry;
  if (entry.kind == EntryKind::Explicit) {
    const std::size_t distance = DistanceFromAssembly(entry.keyword);
    if (distance >= 1 && distance <= 2) {
      Warn(assessment, WarningKind::MisspeltKeyword,
           words::MisspeltKeyword(AnsiKeyword(inspection, entry).value_or(entry.keyword)));
    }
  }
  if (entry.separator == '\r') {
    Warn(assessment, WarningKind::EmptyValue, words::EmptyValue());
  } else if (entry.separator == '\n') {
    Warn(assessment, WarningKind::NextLineValue, words::NextLineValue(entry.line + 1));
  }
  const std::string &value = entry.value;
  const bool leading = !value.empty() && IsBlank(value.front());
  const bool trailing = !value.empty() && IsBlank(value.back());
  if (leading || trailing) {
    Warn(assessment, WarningKind::Spaces, words::Spaces(leading, trailing));
  }
}

void AssessExplicitPath(const EntryFacts &facts, EntryAssessment &assessment) {
  for (const std::string &name : facts.unsetVariables) {
    Warn(assessment, WarningKind::UnsetVariable, words::UnsetVariable(name));
  }
  // ProcessFiles hands it on as written; ngen then takes a partial path against the
  // installer's current directory (the installer exports leave such an entry out).
  if (const PathFault fault = FaultOfPath(facts.expanded.value_or(*HandedOnPath(facts.entry)));
      fault != PathFault::None) {
    Warn(assessment, WarningKind::NotFullPath, words::ExplicitPathNotFull(fault));
  }
  if (!facts.expanded || facts.expandedKind == platform::FileKind::RegularFile) {
    return;
  }
  assessment.asMeant = false;
  Warn(assessment, WarningKind::MissingPath,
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
    Warn(assessment, WarningKind::Copies, words::OtherCopies(entry.details->otherCopies));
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
        Warn(report.entries[i], WarningKind::Duplicate, words::SamePathAs(earlier.line));
        break;
      }
      if (later.kind == earlier.kind && EqualsIgnoringAsciiCase(*laterValue, *earlierValue)) {
        Warn(report.entries[i], WarningKind::Duplicate, words::SameAs(earlier.line));
        break;
      }
    }
  }
}

} // namespace

const WarningTable kWarningTable{kWarningRows, std::size(kWarningRows)};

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
      report.warnings.push_back(WarningOf(WarningKind::WholeDrive, words::WholeDrive(root)));
    }
  }
  for (const RootProblem &problem : inspection.walkCounts.roots) {
    report.warnings.push_back(
        WarningOf(WarningKind::Root, words::RootNotTaken(problem.root, problem)));
  }
  for (const UnnamedItem &unnamed : inspection.walkCounts.unnamed) {
    const bool noName = unnamed.why == UnnamedItem::Why::NoName;
    report.warnings.push_back(WarningOf(
        WarningKind::Unnamed,
        words::Unnamed(unnamed.directory, noName ? unnamed.shown : AnsiOrEscaped(unnamed.shown),
                       unnamed.isDirectory, noName, inspection.ansiCodePage)));
  }
  if (!inspection.ngen) {
    report.warnings.push_back(WarningOf(WarningKind::NoNgen, words::NoNgen()));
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
