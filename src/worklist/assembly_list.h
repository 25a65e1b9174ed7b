#pragma once

#include "common/platform.h"
#include "common/string_list.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// A list written in UTF-16 (Notepad's "Unicode", PowerShell 5's Out-File), which its byte-order
// mark tells: FF FE for little-endian, FE FF for big-endian; nullopt for any other list.
std::optional<bool> Utf16ListIsBigEndian(std::string_view bytes);

// Such a list as UTF-8 after its own mark, for StartAssemblyList. A unit that is no text (a
// surrogate alone, the odd byte at the end) becomes bytes that are no UTF-8 either (a surrogate's
// three bytes, 0xFF), so that a value holding one has no exact form and is left out.
std::string Utf8OfUtf16List(std::string_view bytes, bool bigEndian);

// The next entry, as a text-mode reader sees the bytes: CR LF is one newline, while the separator
// is the one byte that follows the keyword in the file as stored. False at the end of the text.
bool NextListEntry(ListCursor &cursor, ListEntry &entry);

// One entry as whoever explains a run sees it.
struct ListNote {
  ListEntry entry; // its texts as stored in the file
  // The keyword and the value in the run's encoding; nullopt where they have no form there (such a
  // value is left out).
  std::optional<std::string> keyword;
  std::optional<std::string> value;
};

struct ListNotes {
  bool utf8 = false;             // the values are UTF-8: a UTF-8 or UTF-16 byte-order mark
  bool utf16 = false;            // the file is UTF-16
  std::uint32_t openError = 0;   // the system's, where the file cannot be opened
  std::vector<ListNote> entries; // every entry in file order, comments included
};

// Fills the two lists from the list file (a path in the run's encoding), in file order:
// "Assembly" entries' names, and the values of every other keyword but comments. Each value is
// converted exactly from the file's encoding (ANSI, or UTF-8 or UTF-16 after its byte-order mark)
// into the run's, and left out where it has no form there. False only when the file cannot be
// opened. Notes, when asked for, get every entry.
bool ReadAssemblyList(const std::string &listFile, platform::Encoding encoding,
                      StringList &assemblyNames, StringList &explicitPaths,
                      ListNotes *notes = nullptr);

// The same over the list's bytes, read by whoever decides how a list is read (the installer
// exports read a caller's list bounded and from a disk only).
void ReadAssemblyListBytes(std::string bytes, platform::Encoding encoding,
                           StringList &assemblyNames, StringList &explicitPaths,
                           ListNotes *notes = nullptr);

} // namespace tovrik
