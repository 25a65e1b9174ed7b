#include "check/report.h"

#include "common/text.h"
#include "script/install_script.h"

#include <algorithm>
#include <cstdio>

namespace tovrik::check {

namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

std::string Hex(unsigned char byte) {
  char hex[3];
  std::snprintf(hex, sizeof hex, "%02X", byte);
  return hex;
}

void Warn(EntryAssessment &assessment, const char *code, std::string message) {
  assessment.warnings.push_back(Warning{code, std::move(message)});
}

// The path an entry puts into the script: the found path of a name, an explicit entry's text.
const std::optional<std::string> &QueuedText(const EntryFacts &facts) {
  return facts.entry.kind == ListEntryKind::Assembly ? facts.resolved : facts.value;
}

void AssessListForm(const EntryFacts &facts, EntryAssessment &assessment) {
  const ListEntry &entry = facts.entry;
  if (entry.kind == ListEntryKind::Explicit) {
    const std::size_t distance = DistanceFromAssembly(entry.keyword);
    if (distance >= 1 && distance <= 2) {
      Warn(assessment, "misspelt-keyword",
           "the keyword \"" + facts.keyword.value_or(entry.keyword) +
               "\" is close to Assembly but is not it: the line is an explicit path, not a name "
               "to search for");
    }
  }
  if (entry.separator == '\r') {
    Warn(assessment, "empty-value",
         "the keyword stands alone on its line (CR LF line end), so its value is empty");
  } else if (entry.separator == '\n') {
    Warn(assessment, "next-line-value",
         "the keyword stands alone on its line (LF line end), so line " +
             std::to_string(entry.line + 1) + " is taken as its value");
  }
  const std::string &value = entry.value;
  const bool leading = !value.empty() && IsBlank(value.front());
  const bool trailing = !value.empty() && IsBlank(value.back());
  if (leading || trailing) {
    Warn(assessment, "spaces",
         std::string("the value ") +
             (leading && trailing ? "starts and ends"
              : leading           ? "starts"
                                  : "ends") +
             " with white space, which is part of it");
  }
}

void AssessExplicitPath(const EntryFacts &facts, EntryAssessment &assessment) {
  for (const std::string &name : facts.unsetVariables) {
    Warn(assessment, "unset-variable", "%" + name + "% is not set here, and cmd drops it");
  }
  if (!facts.expanded || facts.expandedKind == platform::FileKind::RegularFile) {
    return;
  }
  assessment.asMeant = false;
  Warn(assessment, "missing-path",
       *facts.expanded + (facts.expandedKind == platform::FileKind::Missing ? " does not exist"
                          : facts.expandedKind == platform::FileKind::Directory
                              ? " is a directory, not a file"
                              : " is not a file"));
}

EntryAssessment AssessEntry(const Inspection &inspection, const EntryFacts &facts) {
  EntryAssessment assessment;
  if (facts.entry.kind == ListEntryKind::Comment) {
    return assessment;
  }
  AssessListForm(facts, assessment);
  if (!facts.value) {
    assessment.outcome = Outcome::LeftOut;
    assessment.asMeant = false;
    assessment.reason = "its UTF-8 text has no form in the ANSI code page " +
                        std::to_string(inspection.ansiCodePage);
    return assessment;
  }
  if (facts.entry.kind == ListEntryKind::Assembly && !facts.resolved) {
    assessment.outcome = Outcome::NotFound;
    assessment.asMeant = false;
    return assessment;
  }
  if (!facts.scriptLine) {
    assessment.outcome = Outcome::LeftOut;
    assessment.asMeant = false;
    assessment.reason = LeftOutReason(facts.leftOut, inspection.oemCodePage);
    return assessment;
  }
  assessment.outcome = Outcome::Queued;
  if (!facts.otherCopies.empty()) {
    std::string copies;
    for (const std::string &copy : facts.otherCopies) {
      copies += (copies.empty() ? "" : ", ") + copy;
    }
    Warn(assessment, "copies", "also found as " + copies + ", which the first one found beats");
  }
  if (facts.entry.kind == ListEntryKind::Explicit) {
    AssessExplicitPath(facts, assessment);
  }
  return assessment;
}

// An entry that queues the same path as an earlier one, or names the same as an earlier one of
// its kind: Windows file names compare without regard to case.
void AssessDuplicates(const Inspection &inspection, Report &report) {
  const auto &entries = inspection.entries;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const EntryFacts &later = entries[i];
    if (later.entry.kind == ListEntryKind::Comment || !later.value) {
      continue;
    }
    for (std::size_t j = 0; j < i; ++j) {
      const EntryFacts &earlier = entries[j];
      if (earlier.entry.kind == ListEntryKind::Comment || !earlier.value) {
        continue;
      }
      const bool bothQueued = report.entries[i].outcome == Outcome::Queued &&
                              report.entries[j].outcome == Outcome::Queued;
      if (bothQueued && EqualsIgnoringAsciiCase(*QueuedText(later), *QueuedText(earlier))) {
        Warn(report.entries[i], "duplicate",
             "queues the same path as line " + std::to_string(earlier.entry.line));
        break;
      }
      if (later.entry.kind == earlier.entry.kind &&
          EqualsIgnoringAsciiCase(*later.value, *earlier.value)) {
        Warn(report.entries[i], "duplicate",
             "the same as line " + std::to_string(earlier.entry.line));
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

std::string LeftOutReason(const LeftOut &leftOut, unsigned oemCodePage) {
  switch (leftOut.reason) {
  case LeftOut::Reason::Unquotable:
    return leftOut.byte == '"'
               ? "it holds a double quote, which would end its argument in the batch line"
               : "it holds the control byte 0x" + Hex(leftOut.byte) +
                     ", which cannot stand in a batch line";
  case LeftOut::Reason::NoConsoleForm:
    return "it has no form in the console code page " + std::to_string(oemCodePage) +
           ", and no short path that has one";
  case LeftOut::Reason::TooLong:
    break;
  }
  return "its line would pass the " + std::to_string(kMaxBatchLine) +
         " characters that cmd reads of a batch line";
}

Report AssessInspection(const Inspection &inspection) {
  Report report;
  for (const EntryFacts &facts : inspection.entries) {
    report.entries.push_back(AssessEntry(inspection, facts));
  }
  AssessDuplicates(inspection, report);
  if (!inspection.ngen) {
    report.warnings.push_back(Warning{
        "no-ngen",
        "no ngen (.com, .exe, .bat or .cmd) in the current directory or any PATH directory, so "
        "the script would queue nothing: the installer must set PATH or its current directory to "
        "the .NET Framework's directory (such as C:\\Windows\\Microsoft.NET\\Framework\\"
        "v4.0.30319)"});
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
