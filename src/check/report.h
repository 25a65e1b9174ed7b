#pragma once

#include "check/inspection.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tovrik::check {

enum class Outcome { Comment, Queued, NotFound, LeftOut };

// Every warning the check gives, one row each: its fixed code (for pipelines, in the JSON report)
// and what it warns of, as the help lists it and as the README's table of warnings says it.
enum class WarningKind {
  Copies,
  MisspeltKeyword,
  Spaces,
  EmptyValue,
  NextLineValue,
  NotFullPath,
  UnsetVariable,
  MissingPath,
  Duplicate,
  WholeDrive,
  Root,
  Unnamed,
  NoNgen,
};
struct WarningRow {
  WarningKind kind;
  std::string_view code;
  const char *help;   // one item of the help's list, wrapped where it is laid out
  const char *readme; // its row of the README's table (Markdown)
};
struct WarningTable {
  const WarningRow *rows;
  std::size_t count;
  const WarningRow *begin() const { return rows; }
  const WarningRow *end() const { return rows + count; }
};
extern const WarningTable kWarningTable;

struct Warning {
  std::string code;    // its row's
  std::string message; // in the ANSI code page
};

struct EntryAssessment {
  Outcome outcome = Outcome::Comment;
  std::string reason;  // why an entry is left out
  bool asMeant = true; // false: the entry would not reach ngen as the author meant it
  std::vector<Warning> warnings;
};

struct Report {
  std::vector<EntryAssessment> entries; // one for each entry of the inspection, in order
  std::vector<Warning> warnings;        // about the run as a whole
  std::size_t queued = 0;
  std::size_t notFound = 0;
  std::size_t leftOut = 0;
  std::size_t warningCount = 0; // of the entries and of the run
  int exitCode = 0;             // 0: every entry as meant; 1: some not
};

// Outcomes, warnings and the summary, from what the stages made of the list and the roots.
Report AssessInspection(const Inspection &inspection);

// A UTF-8 text in the ANSI code page, each character that has no form there as <U+XXXX>.
std::string AnsiOrEscaped(std::string_view utf8);

// Edit distance of a keyword from "Assembly", ASCII letters compared without regard to case.
std::size_t DistanceFromAssembly(std::string_view keyword);

// The report for a person: entries, warnings, the script, the summary and the context. Texts of
// the list and paths are in the ANSI code page, the script's lines in the console (OEM) one.
std::string FormatTextReport(const Inspection &inspection, const Report &report);

// The same report as one JSON document in UTF-8.
std::string FormatJsonReport(const Inspection &inspection, const Report &report);

// The content of a JSON string for a text in a code page: UTF-8, each character that converts
// exactly as itself, each byte that does not as \udcXX (XX its value, as Python's surrogateescape
// reads it).
std::string JsonText(std::string_view text, unsigned codePage);

} // namespace tovrik::check
