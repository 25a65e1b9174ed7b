#include "worklist/assembly_list.h"

#include "common/platform.h"
#include "common/text.h"

namespace tovrik {

// The bytes that fscanf's %s treats as white space in the C locale.
static bool IsListSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

static ListEntryKind ClassifyKeyword(std::string_view keyword) {
  if (!keyword.empty() && keyword[0] == '#') {
    return ListEntryKind::Comment;
  }
  // "Assembly" is ASCII, so a multibyte-aware comparison of 8 bytes and an ASCII one agree: no
  // trail byte can stand in the first 8 bytes without a lead byte, which is no ASCII letter.
  if (keyword.size() >= 8 && EqualsIgnoringAsciiCase(keyword.substr(0, 8), "Assembly")) {
    return ListEntryKind::Assembly;
  }
  return ListEntryKind::Explicit;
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
  std::string utf8 = "\xef\xbb\xbf";
  const auto unitAt = [&](std::size_t at) {
    const auto first = static_cast<unsigned char>(bytes[at]);
    const auto second = static_cast<unsigned char>(bytes[at + 1]);
    return static_cast<char32_t>(bigEndian ? first << 8 | second : second << 8 | first);
  };
  const auto append = [&utf8](char32_t c) {
    if (c < 0x80) {
      utf8 += static_cast<char>(c);
    } else if (c < 0x800) {
      utf8 += static_cast<char>(0xC0 | (c >> 6));
      utf8 += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      utf8 += static_cast<char>(0xE0 | (c >> 12));
      utf8 += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      utf8 += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      utf8 += static_cast<char>(0xF0 | (c >> 18));
      utf8 += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      utf8 += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      utf8 += static_cast<char>(0x80 | (c & 0x3F));
    }
  };
  std::size_t at = 2; // past the mark
  for (; at + 1 < bytes.size(); at += 2) {
    char32_t unit = unitAt(at);
    if (unit >= 0xD800 && unit <= 0xDBFF && at + 3 < bytes.size()) {
      const char32_t next = unitAt(at + 2);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        unit = 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00);
        at += 2;
      }
    }
    append(unit); // a surrogate alone stays one, in three bytes that no UTF-8 holds
  }
  if (at < bytes.size()) {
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

bool ReadAssemblyList(const std::string &listFile, platform::Encoding encoding,
                      StringList &assemblyNames, StringList &explicitPaths, ListNotes *notes) {
  std::string bytes;
  std::uint32_t error = 0;
  if (!platform::ReadFileBytes(listFile, encoding, bytes, &error)) {
    if (notes != nullptr) {
      notes->openError = error;
    }
    return false;
  }
  ReadAssemblyListBytes(std::move(bytes), encoding, assemblyNames, explicitPaths, notes);
  return true;
}

void ReadAssemblyListBytes(std::string bytes, platform::Encoding encoding,
                           StringList &assemblyNames, StringList &explicitPaths, ListNotes *notes) {
  const std::optional<bool> bigEndian = Utf16ListIsBigEndian(bytes);
  if (bigEndian) {
    bytes = Utf8OfUtf16List(bytes, *bigEndian);
  }
  ListCursor cursor = StartAssemblyList(bytes);
  if (notes != nullptr) {
    notes->utf8 = cursor.utf8;
    notes->utf16 = bigEndian.has_value();
  }
  ListEntry entry;
  while (NextListEntry(cursor, entry)) {
    std::optional<std::string> value;
    StringList *list = nullptr;
    if (entry.kind != ListEntryKind::Comment) {
      // A value with no ANSI form could only reach ngen changed.
      value = ListText(cursor, encoding, entry.value);
      list = entry.kind == ListEntryKind::Assembly ? &assemblyNames : &explicitPaths;
    }
    if (notes != nullptr) {
      ListNote note;
      note.keyword = ListText(cursor, encoding, entry.keyword);
      note.value =
          entry.kind == ListEntryKind::Comment ? ListText(cursor, encoding, entry.value) : value;
      note.entry = std::move(entry);
      notes->entries.push_back(std::move(note));
    }
    if (list != nullptr && value) {
      list->push_back(std::move(*value));
    }
  }
}

} // namespace tovrik
