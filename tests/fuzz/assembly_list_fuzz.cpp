// The list file reader on any bytes. Beyond not crashing, it must keep to what a list file can
// mean: every entry is the input's own text in input order, one keyword and one value per entry,
// the kind follows from the keyword alone, a comment hands nothing on, and a comment
// line in front changes nothing. A UTF-16 list reads as its UTF-8 form, which keeps every line and
// every ASCII unit and is the same whichever the byte order.

#include "entries.h"
#include "require.h"
#include "worklist/assembly_list.h"

#include "platform/fake.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using namespace tovrik;

namespace {

bool IsListSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool StartsWithAssembly(std::string_view keyword) {
  static constexpr std::string_view kWord = "assembly";
  if (keyword.size() < kWord.size()) {
    return false;
  }
  for (std::size_t i = 0; i < kWord.size(); ++i) {
    const char c = keyword[i] >= 'A' && keyword[i] <= 'Z' ? keyword[i] + 32 : keyword[i];
    if (c != kWord[i]) {
      return false;
    }
  }
  return true;
}

std::vector<ListEntry> ReadEntries(std::string_view bytes) {
  std::vector<ListEntry> entries;
  ListCursor cursor = StartAssemblyList(bytes);
  const std::string_view text = cursor.text;
  Require(text.find('\x1a') == std::string_view::npos, "the text ends before the first Ctrl-Z");
  ListEntry entry;
  std::size_t consumed = cursor.offset;
  std::size_t lastLine = 0;
  while (NextListEntry(cursor, entry)) {
    Require(cursor.offset > consumed && cursor.offset <= text.size(), "each entry moves on");
    // Keyword, separator and value lie in what this entry consumed, one after the other: white
    // space, the keyword's run (kept up to a NUL, as C text), one separator byte, and the rest of
    // the line less its line end (the LF and the CRs before it), cut at a NUL.
    const std::string_view span = text.substr(consumed, cursor.offset - consumed);
    std::size_t at = 0;
    while (at < span.size() && IsListSpace(span[at])) {
      ++at;
    }
    std::size_t runEnd = at;
    while (runEnd < span.size() && !IsListSpace(span[runEnd])) {
      ++runEnd;
    }
    const std::string_view run = span.substr(at, runEnd - at);
    Require(entry.keyword == run.substr(0, run.find('\0')), "the keyword is the input's text");
    Require(runEnd < span.size() && entry.separator == static_cast<unsigned char>(span[runEnd]),
            "one separator byte follows the keyword");
    std::string_view rest = span.substr(runEnd + 1);
    Require(rest.find('\n') == std::string_view::npos || rest.find('\n') == rest.size() - 1,
            "an entry ends at its line's end");
    if (!rest.empty() && rest.back() == '\n') {
      rest.remove_suffix(1);
    }
    if (rest.find('\0') != std::string_view::npos) {
      rest = rest.substr(0, rest.find('\0'));
    } else {
      while (!rest.empty() && rest.back() == '\r') {
        rest.remove_suffix(1);
      }
    }
    Require(entry.value == rest, "the value is the rest of its line, less the line end");
    Require(entry.line > lastLine, "each entry starts on a later line");
    lastLine = entry.line;
    const EntryKind kind = !entry.keyword.empty() && entry.keyword[0] == '#' ? EntryKind::Comment
                           : StartsWithAssembly(entry.keyword)               ? EntryKind::Assembly
                                                                             : EntryKind::Explicit;
    Require(entry.kind == kind, "the kind follows from the keyword alone");
    consumed = cursor.offset;
    entries.push_back(entry);
  }
  // Reading ends only where no value is left: white space, then at most a keyword and one byte.
  const std::string_view tail = text.substr(consumed);
  std::size_t at = 0;
  while (at < tail.size() && IsListSpace(tail[at])) {
    ++at;
  }
  while (at < tail.size() && !IsListSpace(tail[at])) {
    ++at;
  }
  Require(tail.size() - at <= 1, "no value is left unread");
  return entries;
}

bool SameEntries(const std::vector<ListEntry> &a, const std::vector<ListEntry> &b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].keyword != b[i].keyword || a[i].value != b[i].value || a[i].kind != b[i].kind ||
        a[i].separator != b[i].separator) {
      return false;
    }
  }
  return true;
}

// The fuzz input as the units of a UTF-16 list, in both byte orders.
void CheckUtf16Forms(const std::string &units) {
  std::string bigEndian = units;
  for (std::size_t at = 0; at + 1 < bigEndian.size(); at += 2) {
    std::swap(bigEndian[at], bigEndian[at + 1]);
  }
  const std::string little = Utf8OfUtf16List("\xff\xfe" + units, false);
  Require(little == Utf8OfUtf16List("\xfe\xff" + bigEndian, true),
          "both byte orders read the same");
  Require(little.compare(0, 3, "\xef\xbb\xbf") == 0, "the UTF-8 form has its mark");
  std::size_t lineFeeds = 0;
  bool ascii = true;
  std::string low;
  for (std::size_t at = 0; at + 1 < units.size(); at += 2) {
    lineFeeds += units[at] == '\n' && units[at + 1] == '\0';
    ascii = ascii && static_cast<unsigned char>(units[at]) < 0x80 && units[at + 1] == '\0';
    low += units[at];
  }
  Require(static_cast<std::size_t>(std::count(little.begin(), little.end(), '\n')) == lineFeeds,
          "every line of the UTF-16 list is a line of its UTF-8 form");
  if (ascii) {
    Require(little == "\xef\xbb\xbf" + low + (units.size() % 2 != 0 ? "\xff" : ""),
            "ASCII units become their bytes");
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char *>(data), size);
  CheckUtf16Forms(bytes);
  // The bytes as the file reader reads them: a UTF-16 list by its UTF-8 form.
  const std::optional<bool> utf16BigEndian = Utf16ListIsBigEndian(bytes);
  const std::string text = utf16BigEndian ? Utf8OfUtf16List(bytes, *utf16BigEndian) : bytes;
  const std::vector<ListEntry> entries = ReadEntries(text);

  // A comment line in front (after a byte-order mark, which only counts at the very start) is
  // read and dropped, and everything after it reads as before.
  const std::size_t mark = StartAssemblyList(text).offset;
  const std::string commented = text.substr(0, mark) + "# a comment\r\n" + text.substr(mark);
  std::vector<ListEntry> afterComment = ReadEntries(commented);
  Require(!afterComment.empty() && afterComment.front().kind == EntryKind::Comment,
          "a comment line reads as a comment");
  afterComment.erase(afterComment.begin());
  Require(SameEntries(afterComment, entries), "a comment line in front changes nothing");

  // The reader's entries are the cursor's, in order, each value in the run's encoding; where the
  // mark says UTF-8, a value with no ANSI form has none and the others are converted.
  fake::Reset();
  fake::AddFile("D:\\Setup\\assemblies.txt", bytes);
  std::vector<Entry> read;
  Require(tovrik::test_support::ReadListFile("D:\\Setup\\assemblies.txt", platform::Encoding::Ansi,
                                             read),
          "a list file that opens is read");
  Require(read.size() == entries.size(), "the reader gives every entry, comments included");
  const bool utf8 = mark == 3;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const ListEntry &entry = entries[i];
    const Entry &got = read[i];
    Require(got.line == entry.line && got.kind == entry.kind && got.separator == entry.separator &&
                got.keyword == entry.keyword && got.value == entry.value,
            "each entry holds its texts as the reader reads them");
    if (entry.kind == EntryKind::Comment) {
      continue;
    }
    std::optional<std::string> expected = entry.value;
    if (utf8) {
      expected = tovrik::platform::ConvertCodePage(entry.value, tovrik::platform::kCodePageUtf8,
                                                   tovrik::platform::AnsiCodePage());
    }
    const std::string *text = RunText(got);
    Require(expected ? text != nullptr && *text == *expected : text == nullptr,
            "each value stands in the run's encoding exactly, or has no form there");
  }
  return 0;
}
