#pragma once

#include "common/string_list.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tovrik {

enum class ListEntryKind { Comment, Assembly, Explicit };

// One entry of a list file: a keyword, one separator byte, and the rest of the line as its value.
struct ListEntry {
  std::size_t line = 0; // 1-based line of the keyword
  std::string keyword;
  int separator = -1; // the skipped byte as stored, -1 where the text ended first
  std::string value;  // without its line end; in UTF-8 where the file says so
  ListEntryKind kind = ListEntryKind::Explicit;
};

// Reading position in a list file's bytes. The text ends at the first Ctrl-Z (0x1A), as text mode
// reads it, and a UTF-8 byte-order mark in front is skipped and marks the values as UTF-8.
struct ListCursor {
  std::string_view text;
  std::size_t offset = 0;
  std::size_t line = 1;
  bool utf8 = false;
};

ListCursor StartAssemblyList(std::string_view bytes);

// The next entry, as a text-mode reader sees the bytes: CR LF is one newline, while the separator
// is the one byte that follows the keyword in the file as stored. False at the end of the text.
bool NextListEntry(ListCursor &cursor, ListEntry &entry);

// A text of the list (a value, a keyword) as the run keeps it: in the ANSI code page, converted
// exactly from UTF-8 where the file says it is UTF-8. Nullopt where it has no ANSI form; such a
// value is left out.
std::optional<std::string> AnsiListText(const ListCursor &cursor, const std::string &text);

// Fills the two lists from "assemblies.txt" in the library's directory, in file order. False only
// when the file cannot be opened.
bool ReadAssemblyList(StringList &assemblyNames, StringList &explicitPaths);

// The same for a list file at any path.
bool ReadAssemblyListFile(const std::string &path, StringList &assemblyNames,
                          StringList &explicitPaths);

} // namespace tovrik
