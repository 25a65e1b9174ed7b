#pragma once

#include "common/entry.h"
#include "platform/platform.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrik {

// One entry of a list file: a keyword, one separator byte, and the rest of the line as its value.
struct ListEntry {
  std::size_t line = 0; // 1-based line of the keyword
  std::string keyword;
  int separator = -1; // the skipped byte as stored, -1 where the text ended first
  std::string value;  // without its line end; in UTF-8 where the file says so
  EntryKind kind = EntryKind::Explicit;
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

// What the list file is written in, as its byte-order mark says: ANSI without one.
enum class ListEncoding { Ansi, Utf8, Utf16LittleEndian, Utf16BigEndian };

// Whether its values are read as UTF-8: a UTF-8 list's, and a UTF-16 one's once converted.
inline bool ValuesInUtf8(ListEncoding encoding) {
  return encoding != ListEncoding::Ansi;
}

// Appends the entries of a list file's bytes, read by whoever decides how a list is read (the
// installer exports read a caller's list bounded and from a disk only), in file order, comments
// included. Each value is converted exactly from the file's encoding (ANSI, or UTF-8 or UTF-16
// after its byte-order mark) into the run's, and marked TextForm::None where it has no form
// there: it could only reach ngen changed.
void ReadAssemblyListBytes(std::string bytes, platform::Encoding encoding,
                           std::vector<Entry> &entries, ListEncoding *listEncoding = nullptr);

} // namespace tovrik
