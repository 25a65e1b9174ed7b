// The script formatter on any two lists, under code pages 1252 and 437 (where the console code page
// lacks characters the entries have) or 932 for both (where bytes may be no text at all). The
// script is parsed back the way cmd.exe reads it: lines ending in CR LF and nothing else; each
// line exactly ngen install "<entry>" /queue /silent with no double quote or control byte between
// the quotes, so that no entry can end its quotes or its line; no line longer than cmd.exe reads;
// in a found path every % doubled, so that it comes back literal.
//
// Two oracles. Independently of the formatter's rules: every line read back (%% as % in a found
// path) is valid text in the console code page and gives an entry's bytes in the ANSI code page,
// or its short path's, the lines following the entries' order, names first. By the rules: the
// lines are exactly those of the entries that can be written, none lost, none invented, and each
// entry without a line is noted with the true reason.
//
// Input: a flags byte (bit 0: code page 932 for both), then records of a control byte (bit 0:
// explicit path rather than found path; bit 1: padded; bit 2: the entry has a short path), a
// length byte and the text; a padded entry gets a run of one byte long enough to straddle
// cmd.exe's line limit.

#include "require.h"
#include "script/install_script.h"

#include "platform/fake.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

using namespace tovrik;

namespace {

constexpr std::string_view kHead = "ngen install \"";
constexpr std::string_view kTail = "\" /queue /silent";

struct Given {
  std::string text;
  EntrySource source;
  std::optional<std::string> shortPath;
};

// The text between the quotes of a line as cmd.exe hands it on: %% is one %. Nullopt where a
// found path's line has a % that is not so doubled: it would not come back literal.
std::optional<std::string> ArgumentOfLine(std::string_view line, EntrySource source) {
  Require(line.size() <= kMaxBatchLine, "no line is longer than cmd.exe reads");
  Require(line.size() >= kHead.size() + kTail.size() && line.substr(0, kHead.size()) == kHead &&
              line.substr(line.size() - kTail.size()) == kTail,
          "every line is one ngen install line");
  const std::string_view quoted =
      line.substr(kHead.size(), line.size() - kHead.size() - kTail.size());
  std::string argument;
  for (std::size_t i = 0; i < quoted.size(); ++i) {
    const char c = quoted[i];
    Require(c != '"', "no entry ends its quotes");
    Require(static_cast<unsigned char>(c) >= 0x20, "no entry holds a control byte");
    if (c == '%' && source == EntrySource::Resolved) {
      if (i + 1 == quoted.size() || quoted[i + 1] != '%') {
        return std::nullopt;
      }
      ++i;
    }
    argument.push_back(c);
  }
  return argument;
}

// What the rules make of an entry: its text in the console code page (where the two agree, its own
// bytes if they are text), else its short path's, else nothing; then a line unless it cannot be
// quoted or would be too long.
std::optional<std::string> ExpectedArgument(const Given &entry, LeftOut::Reason &reason) {
  const unsigned ansi = platform::AnsiCodePage();
  const unsigned oem = platform::OemCodePage();
  std::optional<std::string> text = platform::ConvertCodePage(entry.text, ansi, oem);
  if (text && ansi == oem) {
    text = entry.text;
  }
  if (!text && entry.shortPath) {
    text = platform::ConvertCodePage(*entry.shortPath, ansi, oem);
  }
  if (!text) {
    reason = LeftOut::Reason::NoConsoleForm;
    return std::nullopt;
  }
  std::size_t length = kHead.size() + text->size() + kTail.size();
  for (char c : *text) {
    if (c == '"' || static_cast<unsigned char>(c) < 0x20) {
      reason = LeftOut::Reason::Unquotable;
      return std::nullopt;
    }
    length += c == '%' && entry.source == EntrySource::Resolved;
  }
  if (length > kMaxBatchLine) {
    reason = LeftOut::Reason::TooLong;
    return std::nullopt;
  }
  return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  fake::Reset();
  const bool shiftJis = (data[0] & 1) != 0;
  fake::Configure().ansiCodePage = shiftJis ? 932 : 1252;
  fake::Configure().oemCodePage = shiftJis ? 932 : 437;
  std::vector<Given> entries;
  std::size_t at = 1;
  while (at + 2 <= size && entries.size() < 64) {
    const std::uint8_t control = data[at];
    std::size_t length = std::min<std::size_t>(data[at + 1], size - at - 2);
    at += 2;
    Given entry{std::string(reinterpret_cast<const char *>(data + at), length),
                (control & 1) != 0 ? EntrySource::Explicit : EntrySource::Resolved, std::nullopt};
    at += length;
    if ((control & 2) != 0 && at + 2 <= size) {
      entry.text.append(8040 + data[at + 1], static_cast<char>(data[at]));
      at += 2;
    }
    // A found path is a directory and a name: never empty.
    if (entry.source == EntrySource::Resolved && entry.text.empty()) {
      entry.text = "x";
    }
    // A path call sees a text only up to a NUL, so only a text without one can have a short path.
    if ((control & 4) != 0 && !entry.text.empty() && entry.text.find('\0') == std::string::npos) {
      entry.shortPath = "C:\\S~" + std::to_string(entries.size());
      fake::Configure().shortPaths[entry.text] = *entry.shortPath;
    }
    entries.push_back(std::move(entry));
  }
  // A short path is the file's, so every entry of the same text has it, as far as the platform
  // sees the text: up to a NUL.
  for (Given &entry : entries) {
    const auto &shortPaths = fake::Configure().shortPaths;
    if (const auto found = shortPaths.find(entry.text.substr(0, entry.text.find('\0')));
        found != shortPaths.end()) {
      entry.shortPath = found->second;
    }
  }
  // The script's order: every found name, then every explicit path.
  std::vector<Given> ordered;
  for (const EntrySource source : {EntrySource::Resolved, EntrySource::Explicit}) {
    for (const Given &entry : entries) {
      if (entry.source == source) {
        ordered.push_back(entry);
      }
    }
  }

  // The stage's entries: found names (their found paths) and explicit entries, in file order.
  std::vector<tovrik::Entry> staged;
  for (const Given &given : entries) {
    tovrik::Entry entry;
    if (given.source == EntrySource::Resolved) {
      entry.kind = EntryKind::Assembly;
      entry.value = "x.dll";
      entry.found = given.text;
    } else {
      entry.kind = EntryKind::Explicit;
      entry.value = given.text;
    }
    staged.push_back(std::move(entry));
  }
  const std::string script = FormatInstallScript(staged, true);
  std::vector<const LineNote *> notes; // in the script's order, as ordered is
  for (const EntryKind kind : {EntryKind::Assembly, EntryKind::Explicit}) {
    for (const tovrik::Entry &entry : staged) {
      if (entry.kind == kind) {
        notes.push_back(entry.details && entry.details->line ? &*entry.details->line : nullptr);
      }
    }
  }
  const bool sameCodePages = platform::AnsiCodePage() == platform::OemCodePage();

  std::vector<std::string> lines;
  for (std::size_t from = 0; from < script.size();) {
    const std::size_t end = script.find("\r\n", from);
    Require(end != std::string::npos, "every line ends in CR LF");
    lines.push_back(script.substr(from, end - from));
    from = end + 2;
  }

  // Independently of the rules: read back, each line is some entry's, in order.
  std::size_t next = 0;
  for (const std::string &line : lines) {
    Require(platform::ConvertCodePage(line, platform::OemCodePage(), platform::AnsiCodePage())
                .has_value(),
            "every line is text in the console code page");
    bool matched = false;
    for (; next < ordered.size() && !matched; ++next) {
      const Given &entry = ordered[next];
      const std::optional<std::string> argument = ArgumentOfLine(line, entry.source);
      if (!argument) {
        continue;
      }
      const std::optional<std::string> back =
          platform::ConvertCodePage(*argument, platform::OemCodePage(), platform::AnsiCodePage());
      matched = back && (*back == entry.text || (entry.shortPath && *back == *entry.shortPath));
      if (matched && sameCodePages && *back == entry.text) {
        Require(*argument == entry.text, "where the code pages agree an entry keeps its bytes");
      }
    }
    Require(matched, "each line hands ngen an entry's text or its short path, in order");
  }

  // By the rules: exactly the entries that can be written have lines, and the notes say why the
  // others have none.
  Require(notes.size() == ordered.size(), "every entry is noted");
  std::size_t line = 0;
  for (std::size_t i = 0; i < ordered.size(); ++i) {
    LeftOut::Reason reason = LeftOut::Reason::Unquotable;
    const std::optional<std::string> expected = ExpectedArgument(ordered[i], reason);
    Require(notes[i] != nullptr, "every entry is noted");
    const LineNote &note = *notes[i];
    Require(note.line.has_value() == expected.has_value(), "an entry has a line by the rules");
    if (!expected) {
      Require(note.leftOut.reason == reason, "an entry without a line is noted with its reason");
      continue;
    }
    Require(line < lines.size() && lines[line] == *note.line, "no line is invented or lost");
    Require(ArgumentOfLine(lines[line], ordered[i].source) == *expected,
            "each line holds its entry as the rules make it, a found path's % doubled");
    ++line;
  }
  Require(line == lines.size(), "no entry that can be written is lost");
  return 0;
}
