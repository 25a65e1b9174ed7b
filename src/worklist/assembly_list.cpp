#include "worklist/assembly_list.h"

#include "common/text.h"
#include "platform/platform.h"

namespace tovrik {

// The bytes that fscanf's %s treats as white space in the C locale.
static bool IsListSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

static EntryKind ClassifyKeyword(std::string_view keyword) {
  if (!keyword.empty() && keyword[0] == '#') {
    return EntryKind::Comment;
  }
  // "Assembly" is ASCII, so a multibyte-aware comparison of 8 bytes and an ASCII one agree: no
  // trail byte can stand in the first 8 bytes without a lead byte, which is no ASCII letter.
  if (keyword.size() >= 8 && EqualsIgnoringAsciiCase(keyword.substr(0, 8), "Assembly")) {
    return EntryKind::Assembly;
  }
  return EntryKind::Explicit;
}

ListCursor StartAssemblyList(std::string_view bytes) {
  ListCursor cursor;
  cursor.text = bytes.substr(0, bytes.find('\x1a'));
  if (cursor.text.substr(0, 3) == "\xef\xbb\xbf") {
    cursor.offset = 3;
    cursor.utf8 = true;
  }
  return cursor;
}

bool NextListEntry(ListCursor &cursor, ListEntry &entry) {
  const std::string_view text = cursor.text;
  std::size_t at = cursor.offset;
  for (; at < text.size() && IsListSpace(text[at]); ++at) {
    cursor.line += text[at] == '\n';
  }
  if (at == text.size()) {
    cursor.offset = at;
    return false;
  }

  const std::size_t keywordStart = at;
  while (at < text.size() && !IsListSpace(text[at])) {
    ++at;
  }
  std::string_view keyword = text.substr(keywordStart, at - keywordStart);
  keyword = keyword.substr(0, keyword.find('\0')); // the runtime stores it as C text

  entry.line = cursor.line;
  entry.keyword.assign(keyword);
  entry.kind = ClassifyKeyword(keyword);
  entry.separator = -1;
  entry.value.clear();

  // A keyword that ends the text has no value to read; nothing is made of it.
  if (at == text.size()) {
    cursor.offset = at;
    return false;
  }
  entry.separator = static_cast<unsigned char>(text[at]);
  cursor.line += text[at] == '\n';
  ++at;
  if (at == text.size()) {
    cursor.offset = at;
    return false;
  }

  // The value runs through the next newline, however long the line.
  const std::size_t newline = text.find('\n', at);
  const std::size_t end = newline == std::string_view::npos ? text.size() : newline;
  std::string_view value = text.substr(at, end - at);
  cursor.offset = newline == std::string_view::npos ? text.size() : newline + 1;
  cursor.line += newline != std::string_view::npos;

  const std::size_t nul = value.find('\0');
  if (nul != std::string_view::npos) {
    value = value.substr(0, nul);
  } else if (newline != std::string_view::npos || (!value.empty() && value.back() == '\r')) {
    // Only the line end goes: the newline and every CR before it (CR CR LF files exist), or a
    // lone CR that ends the file.
    while (!value.empty() && value.back() == '\r') {
      value.remove_suffix(1);
    }
  }
  entry.value.assign(value);
  return true;
}

std::optional<bool> Utf16ListIsBigEndian(std::string_view bytes) {
  if (bytes.substr(0, 2) == "\xff\xfe") {
    return false;
  }
  if (bytes.substr(0, 2) == "\xfe\xff") {
    return true;
  }
  return std::nullopt;
}

std::string Utf8OfUtf16List(std::string_view bytes, bool bigEndian) {
  std::u16string units;
  for (std::size_t at = 2; at + 1 < bytes.size(); at += 2) { // past the mark
    const auto first = static_cast<unsigned char>(bytes[at]);
    const auto second = static_cast<unsigned char>(bytes[at + 1]);
    units.push_back(static_cast<char16_t>(bigEndian ? first << 8 | second : second << 8 | first));
  }
  // A surrogate alone stays one, in three bytes that no UTF-8 holds; so does the odd byte.
  std::string utf8 = "\xef\xbb\xbf" + *Utf8FromUtf16(units, LoneSurrogate::Keep);
  if (bytes.size() % 2 != 0 && bytes.size() > 2) {
    utf8 += '\xff';
  }
  return utf8;
}

namespace {

// A text of the list (a value, a keyword) as the run keeps it: converted exactly from the file's
// encoding into the run's. Even where the two agree the text must be one: a lone lead byte would
// swallow what follows it, and bytes that are no UTF-8 name nothing.
std::optional<std::string> ListText(const ListCursor &cursor, platform::Encoding encoding,
                                    const std::string &text) {
  const bool fileUtf8 = cursor.utf8;
  const bool runUtf8 = encoding == platform::Encoding::Utf8;
  if (IsAscii(text) || (!fileUtf8 && !runUtf8)) {
    return text;
  }
  const unsigned ansi = platform::AnsiCodePage();
  return platform::ConvertCodePage(text, fileUtf8 ? platform::kCodePageUtf8 : ansi,
                                   runUtf8 ? platform::kCodePageUtf8 : ansi);
}

} // namespace

void ReadAssemblyListBytes(std::string bytes, platform::Encoding encoding,
                           std::vector<Entry> &entries, ListEncoding *listEncoding) {
  const std::optional<bool> bigEndian = Utf16ListIsBigEndian(bytes);
  if (bigEndian) {
    bytes = Utf8OfUtf16List(bytes, *bigEndian);
  }
  ListCursor cursor = StartAssemblyList(bytes);
  // Room for every entry at once, so that the records are not copied as they grow: at most one
  // for each line that holds anything but white space.
  std::size_t lines = 0;
  bool blank = true;
  for (const char c : cursor.text) {
    if (c == '\n') {
      lines += blank ? 0 : 1;
      blank = true;
    } else if (!IsListSpace(c)) {
      blank = false;
    }
  }
  entries.reserve(entries.size() + lines + (blank ? 0 : 1));
  if (listEncoding != nullptr) {
    *listEncoding =
        bigEndian ? (*bigEndian ? ListEncoding::Utf16BigEndian : ListEncoding::Utf16LittleEndian)
        : cursor.utf8 ? ListEncoding::Utf8
                      : ListEncoding::Ansi;
  }
  ListEntry token;
  while (NextListEntry(cursor, token)) {
    Entry entry;
    entry.line = static_cast<std::uint32_t>(token.line);
    entry.kind = token.kind;
    entry.separator = token.separator;
    // A value with no form in the run's encoding could only reach ngen changed. A comment's
    // text is only ever shown, from its bytes as stored.
    if (entry.kind != EntryKind::Comment) {
      std::optional<std::string> text = ListText(cursor, encoding, token.value);
      if (!text) {
        entry.form = TextForm::None;
      } else if (*text != token.value) {
        entry.form = TextForm::Converted;
        DetailsOf(entry).converted = std::move(*text);
      }
    }
    entry.keyword = std::move(token.keyword);
    entry.value = std::move(token.value);
    entries.push_back(std::move(entry));
  }
}

} // namespace tovrik
