#pragma once

#include "common/string_list.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

// One entry of the list file, from the list to what a run made of it: each stage fills in its own
// part, in file order, and reads what the stages before it filled. Whoever explains or carries out
// a run reads the same records; nothing about an entry is kept beside it.

namespace tovrik {

enum class EntryKind : std::uint8_t { Comment, Assembly, Explicit };

// How an entry's value stands in the run's encoding.
enum class TextForm : std::uint8_t {
  Same,      // as stored (ASCII, or the run's encoding is the file's)
  Converted, // converted exactly: the run's text is in the entry's details
  None,      // no exact form there: the entry is left out
};

// Why the script has no line for an entry.
struct LeftOut {
  enum class Reason {
    Unquotable,    // it holds byte: a double quote or a control byte
    NoConsoleForm, // it is no text in the console code page, nor is its short path
    TooLong,       // its line would pass the line limit of cmd.exe
  };
  Reason reason = Reason::Unquotable;
  unsigned char byte = 0;
};

// What ProcessFiles' script holds for an entry that has a path.
struct LineNote {
  std::optional<std::string> line;      // its line (in the console code page) without the line end
  LeftOut leftOut;                      // why it has none
  std::optional<std::string> shortPath; // the short path the line holds, in the ANSI code page
};

// What few entries have, or what only a run that explains itself asks for: kept apart, so that an
// entry that has none of it costs only its texts.
struct EntryDetails {
  std::string converted;        // the value in the run's encoding, where TextForm::Converted
  StringList otherCopies;       // the copies of a found name that lost, where asked for
  std::string beyondPathLimit;  // where a listing shows the name but its path passes the limit
  std::optional<LineNote> line; // ProcessFiles' script line, where asked for
  std::string verdict;          // the native image run's word on the entry's file
};

// Windows Installer's word on an entry, where the package's scheduling action gave one: an entry
// with a word is not looked for below the roots.
enum class PackageWord : std::uint8_t {
  None,       // no word: looked for as ever
  InSet,      // a file of the package in the action's set: its path is the found one
  NotInSet,   // the package's files of its name are not this action's: left alone
  NotPackage, // no file of the package holds it, and this action takes no such entry: left alone
};

struct Entry {
  // The list, as its reader found the entry: a keyword, one separator byte, the value.
  // The small fields together, since a list may hold many thousands of records.
  std::uint32_t line = 0; // 1-based line of the keyword
  EntryKind kind = EntryKind::Explicit;
  TextForm form = TextForm::Same;
  std::int16_t separator = -1; // the skipped byte as stored, -1 where the text ended first
  std::string keyword;         // as stored
  std::string value;           // as stored, without its line end; UTF-8 where the file says so

  // The walk, for an Assembly entry: the path of the first copy found (its directory, the run's
  // separator, the name), and that directory's place in the search; empty where it was found
  // nowhere.
  std::string found;
  std::size_t foundIn = 0;
  PackageWord package = PackageWord::None;

  // The native image run: the platforms (bits by NgenPlatform) whose ngens it goes to, those that
  // ran it and those where it failed; handedOn, whether any ngen is handed its path; done,
  // whether what it was asked for can be done.
  std::uint8_t ngenPlatforms = 0;
  std::uint8_t ngensRan = 0;
  std::uint8_t ngensFailed = 0;
  // What the ngens that ran it said they hold of it, asked after the runs (install only): its
  // images made, its root queued, no root for it; one that said none of these could not tell.
  std::uint8_t ngensMade = 0;
  std::uint8_t ngensQueued = 0;
  std::uint8_t ngensMissing = 0;
  bool handedOn = false;
  bool done = true;
  bool startup = false; // with --startup-first: a program, or --exe-config's file, queued at 1

  std::unique_ptr<EntryDetails> details;
};

// The value in the run's encoding, or null where it has no form there (and for a comment, none
// is asked for).
inline const std::string *RunText(const Entry &entry) {
  switch (entry.form) {
  case TextForm::Same:
    return &entry.value;
  case TextForm::Converted:
    return &entry.details->converted;
  case TextForm::None:
    break;
  }
  return nullptr;
}

// What an entry hands on: a found name's path, or an explicit entry's value; null for a comment,
// a name found nowhere, or a value with no form in the run's encoding.
inline const std::string *HandedOnPath(const Entry &entry) {
  if (entry.kind == EntryKind::Assembly) {
    return entry.found.empty() ? nullptr : &entry.found;
  }
  return entry.kind == EntryKind::Explicit ? RunText(entry) : nullptr;
}

inline bool LeftAlone(const Entry &entry) {
  return entry.package == PackageWord::NotInSet || entry.package == PackageWord::NotPackage;
}

// The entry's details, made where it has none yet.
inline EntryDetails &DetailsOf(Entry &entry) {
  if (!entry.details) {
    entry.details = std::make_unique<EntryDetails>();
  }
  return *entry.details;
}

} // namespace tovrik
