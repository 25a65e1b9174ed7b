/*
 * Joins, splits, classifies and compares Windows paths as text, asking the platform only for code
 * pages, short names and case folding. Where a backslash is searched for from the end, the
 * encoding goes through LeadBytesOf, because an ANSI trail byte can equal a backslash. DirectoryOf
 * keeps the separator it cuts at, so FileIn can append a name to its result directly, while
 * JoinPath adds a separator where one is needed.
 */
#include "platform/paths.h"

#include "common/text.h"
#include "platform/platform.h"

#include <algorithm>

namespace tovrik {

// Adds no separator: the directory must already end in one, or the name fuses with its last
// component.
std::string FileIn(std::string_view directory, std::string_view name) {
  std::string path(directory);
  path.append(name);
  return path;
}

std::string ScriptPathIn(std::string_view directory) {
  return FileIn(directory, kScriptFileName);
}

// In code page 932 a character's second byte can be 0x5C, so the search must know the lead bytes.
// UTF-8 never uses that value inside a longer character.
LeadByteTest LeadBytesOf(platform::Encoding encoding) {
  return encoding == platform::Encoding::Ansi ? platform::IsAnsiLeadByte : NoLeadBytes;
}

namespace {

bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}

} // namespace

namespace {

char AsciiUpper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
}

// The second argument must already be in upper case, since only the first is folded.
bool SameAsciiWord(std::string_view text, std::string_view upper) {
  if (text.size() != upper.size()) {
    return false;
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (AsciiUpper(text[i]) != upper[i]) {
      return false;
    }
  }
  return true;
}

// A component that names a device: its name before the first dot or colon ("NUL:", "COM1:"),
// trailing spaces dropped as Windows drops them.
bool IsDeviceComponent(std::string_view component) {
  std::string_view base = component.substr(0, component.find_first_of(".:"));
  while (!base.empty() && base.back() == ' ') {
    base.remove_suffix(1);
  }
  for (const char *device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
    if (SameAsciiWord(base, device)) {
      return true;
    }
  }
  // At least four characters, so something is left after the prefix: COM alone is an ordinary
  // name, and so is COM10, whose number has two digits.
  if (base.size() < 4 ||
      !(SameAsciiWord(base.substr(0, 3), "COM") || SameAsciiWord(base.substr(0, 3), "LPT"))) {
    return false;
  }
  const std::string_view number = base.substr(3);
  // A digit, or a superscript one, two or three in UTF-8 (C2 B9, C2 B2, C2 B3) or in 1252.
  return (number.size() == 1 && ((number[0] >= '0' && number[0] <= '9') || number == "\xB9" ||
                                 number == "\xB2" || number == "\xB3")) ||
         number == "\xC2\xB9" || number == "\xC2\xB2" || number == "\xC2\xB3";
}

bool HoldsDeviceComponent(std::string_view path) {
  for (std::size_t start = 0; start <= path.size();) {
    std::size_t end = start;
    while (end < path.size() && !IsSeparator(path[end])) {
      ++end;
    }
    if (IsDeviceComponent(path.substr(start, end - start))) {
      return true;
    }
    start = end + 1;
  }
  return false;
}

} // namespace

PathFault FaultOfPath(std::string_view path) {
  if (path.empty()) {
    return PathFault::Empty;
  }
  const bool letter = (path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z');
  const bool twoSeparators = path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1]);
  if (twoSeparators && path.size() >= 3 && (path[2] == '.' || path[2] == '?') &&
      (path.size() == 3 || IsSeparator(path[3]))) {
    return path[2] == '?' ? PathFault::LongForm : PathFault::DeviceNamespace;
  }
  if (path.size() >= 4 && IsSeparator(path[0]) && path[1] == '?' && path[2] == '?' &&
      IsSeparator(path[3])) {
    return PathFault::DeviceNamespace;
  }
  if (twoSeparators && path.size() >= 3 && !IsSeparator(path[2])) {
    // \\server\share\...: the share decides.
    std::size_t server = 2;
    while (server < path.size() && !IsSeparator(path[server])) {
      ++server;
    }
    std::size_t share = server + 1;
    std::size_t end = share;
    while (end < path.size() && !IsSeparator(path[end])) {
      ++end;
    }
    // For \\srv the server ends at 5, the path's size, so share is 6, and substr would throw
    // without this test.
    const std::string_view shareName =
        share < path.size() ? path.substr(share, end - share) : std::string_view();
    if (shareName.empty()) {
      return PathFault::NoShare;
    }
    if (SameAsciiWord(shareName, "PIPE") || SameAsciiWord(shareName, "MAILSLOT")) {
      return PathFault::PipeShare;
    }
  } else if (!(letter && path.size() >= 3 && path[1] == ':' && IsSeparator(path[2]))) {
    if (letter && path.size() >= 2 && path[1] == ':') {
      return PathFault::DriveRelative;
    }
    // Two separators alone, or three in a row, name no server and end here as CurrentDrive.
    return IsSeparator(path[0]) ? PathFault::CurrentDrive : PathFault::Relative;
  }
  // The whole path is searched, folders included: D:\Apps\nul.txt is a DeviceName because of its
  // last component.
  return HoldsDeviceComponent(path) ? PathFault::DeviceName : PathFault::None;
}

// The faults of a path whose meaning hangs on the current drive or directory, with the empty path
// counted among them.
bool IsRelativeFault(PathFault fault) {
  return fault == PathFault::Empty || fault == PathFault::DriveRelative ||
         fault == PathFault::CurrentDrive || fault == PathFault::Relative;
}

// Tries the text as it is, then an exact conversion, then the short name; if all fail, the folder
// is returned with its default members. The input must end in a backslash, as its last byte is cut
// off for the short name lookup.
AnsiFolder AnsiFormOfFolder(const std::string &utf8Folder) {
  AnsiFolder folder;
  if (IsAscii(utf8Folder)) {
    folder.form = AnsiForm::Exact;
    folder.text = utf8Folder;
    return folder;
  }
  const unsigned ansi = platform::AnsiCodePage();
  if (std::optional<std::string> exact =
          platform::ConvertCodePage(utf8Folder, platform::kCodePageUtf8, ansi)) {
    folder.form = AnsiForm::Exact;
    folder.text = std::move(*exact);
    return folder;
  }
  // The folder without its backslash, which a drive's root ("C:\") keeps and is ASCII anyway.
  const std::string bare = utf8Folder.substr(0, utf8Folder.size() - 1);
  const std::optional<std::string> shortPath =
      platform::ShortPathName(bare, platform::Encoding::Utf8);
  // A short name can itself hold characters outside the ANSI code page, so it has to convert
  // exactly too.
  const std::optional<std::string> shortAnsi =
      shortPath ? platform::ConvertCodePage(*shortPath, platform::kCodePageUtf8, ansi)
                : std::nullopt;
  if (shortAnsi) {
    folder.form = AnsiForm::Short;
    folder.text = *shortAnsi + '\\';
  }
  return folder;
}

std::string JoinPath(std::string_view directory, std::string_view name,
                     platform::Encoding encoding) {
  std::string path(directory);
  // An empty directory gives the name alone. A final 0x5C that is a trail byte is not the last
  // backslash found, so a separator is still added after it.
  if (!path.empty() && path.back() != '/' &&
      FindLastBackslash(path, LeadBytesOf(encoding)) != path.size() - 1) {
    path += '\\';
  }
  path.append(name);
  return path;
}

// Compares text only, without asking the file system, and is false for the directory itself.
bool IsBelow(std::string_view path, std::string_view directory, platform::Encoding encoding) {
  std::string normal(path);
  std::replace(normal.begin(), normal.end(), '/', '\\');
  for (std::size_t start = 0; start <= normal.size();) {
    const std::size_t end = std::min(normal.find('\\', start), normal.size());
    const std::string_view component = std::string_view(normal).substr(start, end - start);
    if (component == "." || component == "..") {
      return false;
    }
    start = end + 1;
  }
  std::string base(directory);
  std::replace(base.begin(), base.end(), '/', '\\');
  if (!base.empty() && FindLastBackslash(base, LeadBytesOf(encoding)) == base.size() - 1) {
    base.pop_back();
  }
  const std::optional<std::string> folded = platform::FoldName(normal, encoding);
  // Ending the base in exactly one backslash keeps C:\AppsOld from counting as below C:\Apps.
  const std::optional<std::string> foldedBase = platform::FoldName(base + "\\", encoding);
  return folded && foldedBase && folded->size() > foldedBase->size() &&
         folded->compare(0, foldedBase->size(), *foldedBase) == 0;
}

std::string DirectoryOf(std::string_view file, platform::Encoding encoding) {
  std::size_t end = FindLastBackslash(file, LeadBytesOf(encoding));
  const std::size_t slash = file.rfind('/'); // no trail byte is 0x2F
  // The later separator of either kind wins: in C:\a/b.txt the backslash is at 2 and the slash at
  // 4, giving C:\a/.
  if (slash != std::string_view::npos && (end == std::string_view::npos || slash > end)) {
    end = slash;
  }
  if (end != std::string_view::npos) {
    return std::string(file.substr(0, end + 1));
  }
  if (file.size() >= 2 && file[1] == ':') {
    return std::string(file.substr(0, 2));
  }
  return std::string();
}

} // namespace tovrik
