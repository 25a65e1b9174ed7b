/*
 * Answers the platform layer's operations from one in-memory world, so that product code can be
 * tested without touching the real system. A test fills the world through the fake functions, runs
 * the product code, and then reads back the recorded calls, the file contents and the number of
 * handles still open. A path handed to a file operation is decoded to UTF-16, split into a drive
 * and names by ParsePath, and walked through the node tree by Resolve, which follows links and
 * drive aliases. Handles are plain numbers that key tables in the same world, and a close takes
 * the entry out of its table. State lasts from one test to the next until Reset, and the settings
 * are read at the time of a call, so a change applies to the calls after it.
 */
#include "platform/fake.h"

#include "common/text.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <stdexcept>

namespace fake {

namespace {

using tovrik::platform::Encoding;

// The W calls take at most 259 UTF-16 units and a NUL, whatever the code page.
constexpr std::size_t kMaxPath = 260;

// One file, directory or link of the tree. A directory owns its children through unique_ptr, so
// removing a node destroys everything below it, and raw Node pointers held elsewhere stay valid
// only while the node is in the tree.
struct Node {
  std::u16string name; // the file system's own names are UTF-16
  // The short name, empty where there is none. FindChild compares it without regard to case even
  // in a case-sensitive directory.
  std::u16string alternateName;
  std::uint32_t attributes = 0;
  bool directory = false;
  // Governs how the names directly in this directory compare, not those in the directories below
  // it.
  bool caseSensitive = false;
  // Refuses to have the file rewritten, removed or opened as a log. It is not mirrored in
  // attributes, so a listing does not show it.
  bool readOnly = false;
  bool listingFails = false;
  // Copied into a listing when it opens; a negative number means that the listing does not break
  // off.
  int failAfter = -1;
  bool isLink = false;
  std::u16string linkTarget;
  int names = 1; // hard links: the names the file has
  std::string contents;
  // Taken from World::nextId when the node is made and given out as the file index, so two paths
  // that reach one node through a link show the same identity.
  std::uint64_t id = 0;
  // Null for a drive's or share's root. Remove, NodePath and OpenListing tell a root by this.
  Node *parent = nullptr;
  std::vector<std::unique_ptr<Node>> children;
};

// An open listing: the items are fixed at opening, so a child added later does not show up. They
// point into the tree, so the listed nodes must not be removed while the listing is still read.
struct ListingState {
  // The pattern up to its first NUL. OpenListing compares it with the other open listings to
  // notice a folder that is entered twice.
  std::string pattern;
  std::vector<const Node *> items; // nullptr: the dot items "." and ".."
  // Starts at 1 because OpenListing itself hands out item 0, as FindFirstFileW does.
  std::size_t next = 1;
  int failAfter = -1;
};

// A script file open for writing. The node is borrowed from the tree and must stay there until the
// last write.
struct ScriptState {
  std::string path;
  Node *file = nullptr;
};

// A file open for reading. The contents are copied at opening, so a later change of the node does
// not reach reads through this handle.
struct InputState {
  std::string path; // as given
  std::string contents;
};

// Everything a test sets up and everything the operations leave behind. Reset puts a fresh one in
// its place, so a new field needs a default that suits an untouched machine.
struct World {
  Settings settings;
  std::vector<std::string> calls;
  std::map<std::u16string, std::unique_ptr<Node>> drives; // u"c:" or u"\\\\srv\\share" -> root
  std::map<std::u16string, std::u16string> driveAliases;  // u"s:" -> the folder or share it names
  std::map<std::uintptr_t, ListingState> listings;
  std::map<std::uintptr_t, ScriptState> scripts;
  std::map<std::uintptr_t, InputState> inputFiles;
  std::set<std::uintptr_t> processHandles; // process and thread handles not yet closed
  std::vector<std::string> identityFails;  // paths whose identity cannot be read, as given
  int repeatedListings = 0;
  // What was appended to the logs, keyed by the path as OpenLogFile was given it. An entry exists
  // from a successful opening on, even with nothing written; the bytes do not go into the node's
  // contents.
  std::map<std::string, std::string> appended; // by UTF-8 path
  std::map<std::uintptr_t, std::string> logs;  // open log files: their UTF-8 paths
  std::vector<std::string> programDirectories; // each started program's current one
  std::vector<std::string> installerLog;
  // Starts at a value that is not null and is even. Being even or odd carries meaning for process
  // and thread handles, as StartProcess and HandleName show.
  std::uintptr_t nextHandle = 0x1000;
  std::uint64_t nextId = 1;
  int processes = 0;
};

// Built on first use and kept for the whole run of the program. Callers share this one object by
// reference, so nothing here guards against use from several threads.
World &TheWorld() {
  static World world;
  return world;
}

// Whether a recorded call may run the test's beforeCall hook, which is free to throw. Calls made
// while cleaning up pass NotThrow: CloseHandleOf is noexcept, and an exception leaving it would
// end the program.
enum class May { Throw, NotThrow };

// Adds "operation arguments" to the call list, or the bare operation where the arguments are
// empty. The hook runs first, so a call whose hook throws is not in the list. CallsOf and
// Operations split at the first space, so an operation's name must not hold one.
void Record(std::string_view operation, std::string arguments = {}, May may = May::Throw) {
  World &world = TheWorld();
  if (world.settings.beforeCall && may == May::Throw) {
    world.settings.beforeCall(operation);
  }
  std::string call(operation);
  if (!arguments.empty()) {
    call += ' ';
    call += arguments;
  }
  world.calls.push_back(std::move(call));
}

// ---- Code pages: enough of each table to tell exact conversions from failing ones ----------

const std::map<unsigned char, char16_t> &HighTable(unsigned codePage) {
  // From 0xA0 up a byte stands for the code point of the same value, so a loop fills that part.
  // Below it just three bytes are listed; the others do not convert, which gives tests a failing
  // case.
  static const std::map<unsigned char, char16_t> cp1252 = [] {
    std::map<unsigned char, char16_t> table{{0x80, 0x20AC}, {0x95, 0x2022}, {0x96, 0x2013}};
    for (int byte = 0xA0; byte <= 0xFF; ++byte) {
      table[static_cast<unsigned char>(byte)] = static_cast<char16_t>(byte);
    }
    return table;
  }();
  // The same letter sits at another byte than in 1252: U+00E9 is 0x82 here and 0xE9 there. Text
  // read with the wrong one of the two pages therefore comes out changed or fails, and a test can
  // see it.
  static const std::map<unsigned char, char16_t> cp437{
      {0x80, 0xC7}, {0x81, 0xFC}, {0x82, 0xE9}, {0x83, 0xE2}, {0x84, 0xE4}, {0x85, 0xE0},
      {0x87, 0xE7}, {0x88, 0xEA}, {0x8A, 0xE8}, {0x8E, 0xC4}, {0x90, 0xC9}, {0x94, 0xF6},
      {0x99, 0xD6}, {0x9A, 0xDC}, {0xA4, 0xF1}, {0xE1, 0xDF}};
  // A code page without a table of its own converts ASCII and nothing else.
  static const std::map<unsigned char, char16_t> none;
  return codePage == 1252 ? cp1252 : codePage == 437 ? cp437 : none;
}

// Code page 932 in shape: ASCII, half-width katakana 0xA1 to 0xDF, and a lead byte (0x81 to 0x9F,
// 0xE0 to 0xFC) with a trail byte (0x40 to 0x7E, 0x80 to 0xFC) as one character, here one of a
// block of CJK code points; a lead byte without a valid trail byte is no text.
bool IsShiftJisLead(unsigned char byte) {
  return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

// Numbers the trail bytes from 0 to 187 without a gap for 0x7F, which is no trail byte: 0x7E gives
// 62, 0x80 gives 63 and 0xFC gives 187. Any other byte gives -1.
int ShiftJisTrailIndex(unsigned char byte) {
  if (byte >= 0x40 && byte <= 0x7E) {
    return byte - 0x40;
  }
  if (byte >= 0x80 && byte <= 0xFC) {
    return byte - 0x80 + 63;
  }
  return -1;
}

// A lead index from 0 to 59 and a trail index become 0x4E00 + lead * 188 + trail, so the block
// ends at 0x7A0F. It stays below the surrogates, which keeps each character one UTF-16 unit and
// lets EncodeShiftJis undo the sum by division.
constexpr char16_t kShiftJisBase = 0x4E00;
constexpr int kShiftJisTrails = 63 + 125;

// Fails as a whole on the first byte that is no text. Bytes 0x83 0x5C give lead 2 and trail 28, so
// 0x4E00 + 2 * 188 + 28 = 0x4F94. That second byte is also the ASCII backslash, which is what
// makes this page a useful test for code that looks for separators byte by byte.
std::optional<std::u16string> DecodeShiftJis(std::string_view text) {
  std::u16string wide;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      wide.push_back(byte);
    } else if (byte >= 0xA1 && byte <= 0xDF) {
      wide.push_back(static_cast<char16_t>(0xFF61 + byte - 0xA1));
    } else if (IsShiftJisLead(byte) && i + 1 < text.size() &&
               ShiftJisTrailIndex(static_cast<unsigned char>(text[i + 1])) >= 0) {
      // Joins the two lead ranges into one index: 0x81 to 0x9F become 0 to 30, and 0xE0 to 0xFC
      // become 31 to 59.
      const int lead = byte <= 0x9F ? byte - 0x81 : byte - 0xE0 + 31;
      // Advances i past the trail byte; otherwise the loop would read it again as a character of
      // its own, and 0x5C would add a backslash.
      const int trail = ShiftJisTrailIndex(static_cast<unsigned char>(text[++i]));
      wide.push_back(static_cast<char16_t>(kShiftJisBase + lead * kShiftJisTrails + trail));
    } else {
      return std::nullopt;
    }
  }
  return wide;
}

// The inverse of DecodeShiftJis. U+4F94 lies 404 past the base, so lead is 404 / 188 = 2 and trail
// is 404 % 188 = 28, which gives 0x83 0x5C again. A character outside ASCII, the half-width
// katakana and the block fails the whole text.
std::optional<std::string> EncodeShiftJis(const std::u16string &wide) {
  std::string text;
  for (char16_t c : wide) {
    if (c < 0x80) {
      text.push_back(static_cast<char>(c));
    } else if (c >= 0xFF61 && c <= 0xFF9F) {
      text.push_back(static_cast<char>(0xA1 + c - 0xFF61));
    } else if (c >= kShiftJisBase && c < kShiftJisBase + 60 * kShiftJisTrails) {
      const int lead = (c - kShiftJisBase) / kShiftJisTrails;
      const int trail = (c - kShiftJisBase) % kShiftJisTrails;
      // Splits the joined index again: leads below 31 belong to the range from 0x81, the rest to
      // the range from 0xE0. The trail is split the same way at 63.
      text.push_back(static_cast<char>(lead < 31 ? 0x81 + lead : 0xE0 + lead - 31));
      text.push_back(static_cast<char>(trail < 63 ? 0x40 + trail : 0x80 + trail - 63));
    } else {
      return std::nullopt;
    }
  }
  return text;
}

// Converts exactly or not at all: one byte without a meaning in the code page makes the whole text
// nullopt, and no replacement character is put in. An empty text gives an empty result, not a
// failure.
std::optional<std::u16string> Decode(std::string_view text, unsigned codePage) {
  if (codePage == 932) {
    return DecodeShiftJis(text);
  }
  std::u16string wide;
  if (codePage == tovrik::platform::kCodePageUtf8) {
    for (std::size_t i = 0; i < text.size();) {
      const auto byte = static_cast<unsigned char>(text[i]);
      const int extra = static_cast<int>(tovrik::Utf8SequenceLength(byte)) - 1;
      // A negative extra must be caught first, because the cast to size_t would turn it into a
      // huge number. A sequence of several bytes fails if its last byte would lie at or past the
      // end: a lead with extra 2 at index 0 of a two-byte text gives 2 >= 2. The added 1 keeps a
      // single byte from failing this test.
      if (extra < 0 || i + static_cast<std::size_t>(extra) >= text.size() + (extra == 0 ? 1 : 0)) {
        return std::nullopt;
      }
      // Keeps the payload bits of the lead byte; the loop below then shifts in six bits from each
      // following byte. For E2 82 AC this goes 0x2, 0x82, 0x20AC.
      char32_t c = extra == 0   ? byte
                   : extra == 1 ? (byte & 0x1F)
                   : extra == 2 ? (byte & 0x0F)
                                : (byte & 0x07);
      for (int k = 1; k <= extra; ++k) {
        const auto next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0) != 0x80) {
          return std::nullopt;
        }
        c = (c << 6) | (next & 0x3F);
      }
      // Surrogate values are no characters of their own in UTF-8, and UTF-16 cannot express
      // anything above 0x10FFFF, so both fail the text.
      if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) {
        return std::nullopt;
      }
      if (c >= 0x10000) {
        // Splits the character into a surrogate pair. U+1F600 less 0x10000 is 0xF600: its upper
        // bits, 0x3D, give 0xD83D, and its lower ten, 0x200, give 0xDE00.
        wide.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
        wide.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
      } else {
        wide.push_back(static_cast<char16_t>(c));
      }
      i += static_cast<std::size_t>(extra) + 1;
    }
    return wide;
  }
  const auto &table = HighTable(codePage);
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      wide.push_back(byte);
      continue;
    }
    auto found = table.find(byte);
    if (found == table.end()) {
      return std::nullopt;
    }
    wide.push_back(found->second);
  }
  return wide;
}

// The way back from UTF-16, as strict as Decode: a character with no form in the code page fails
// the whole text. Describe depends on that to tell a name that the run's encoding cannot hold.
std::optional<std::string> Encode(const std::u16string &wide, unsigned codePage) {
  if (codePage == 932) {
    return EncodeShiftJis(wide);
  }
  std::string text;
  if (codePage == tovrik::platform::kCodePageUtf8) {
    const std::optional<std::string> utf8 = tovrik::Utf8FromUtf16(wide);
    return utf8; // a lone surrogate has no UTF-8 form
  }
  const auto &table = HighTable(codePage);
  for (char16_t c : wide) {
    if (c < 0x80) {
      text.push_back(static_cast<char>(c));
      continue;
    }
    // Searches the table by value, since it is keyed by byte. No character is listed under two
    // bytes of one table, so the first match is the only one.
    auto found = std::find_if(table.begin(), table.end(),
                              [c](const auto &entry) { return entry.second == c; });
    if (found == table.end()) {
      return std::nullopt;
    }
    text.push_back(static_cast<char>(found->first));
  }
  return text;
}

unsigned CodePageOf(Encoding encoding) {
  return encoding == Encoding::Utf8 ? tovrik::platform::kCodePageUtf8
                                    : TheWorld().settings.ansiCodePage;
}

// What a C-string call sees of a text: the bytes before its first NUL.
std::string AsSeen(const std::string &text) {
  return text.substr(0, text.find('\0'));
}

// A path as the file system sees it: up to its first NUL, in UTF-16; nullopt where it is no text
// in its encoding (a W call is never made with it).
std::optional<std::u16string> Seen(const std::string &text, Encoding encoding) {
  return Decode(AsSeen(text), CodePageOf(encoding));
}

// A path the test wrote: in the ANSI code page of the moment, or UTF-8 for a name with no form
// there. A test that writes no text is wrong, not the product.
std::u16string Written(const std::string &text, Encoding encoding) {
  std::optional<std::u16string> wide = Decode(text, CodePageOf(encoding));
  if (!wide) {
    // Thrown rather than returned, so that a mistake in a test's setup stops the test instead of
    // passing for a path that the product could not find.
    throw std::invalid_argument("fake: a path that is no text in its encoding: " + text);
  }
  return *wide;
}

// How the test writes its paths: in the ANSI code page, or in UTF-8 where it says so.
Encoding TestEncoding() {
  return TheWorld().settings.pathsInUtf8 ? Encoding::Utf8 : Encoding::Ansi;
}

// The system's upper-case table, as far as the tests' names go: ASCII, Latin-1, Latin
// Extended-A, Greek, Cyrillic and the fullwidth Latin letters.
char16_t Upper(char16_t c) {
  if (c >= u'a' && c <= u'z') {
    return static_cast<char16_t>(c - 32);
  }
  // Two values inside the ranges are left out because subtracting 32 would give a wrong partner:
  // 0xF7 is the division sign and would become the multiplication sign 0xD7, and 0x3C2 has its own
  // case below.
  if ((c >= 0xE0 && c <= 0xFE && c != 0xF7) || (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) ||
      (c >= 0x430 && c <= 0x44F) || (c >= 0xFF41 && c <= 0xFF5A)) {
    return static_cast<char16_t>(c - 32);
  }
  if (c == 0xFF) {
    return 0x178;
  }
  if (c == 0x3C2) {
    return 0x3A3; // final sigma
  }
  if (c >= 0x450 && c <= 0x45F) {
    return static_cast<char16_t>(c - 80);
  }
  // In Latin Extended-A the two cases are neighbours, but which of them is even changes with the
  // range: 0x101 goes to 0x100, while 0x13A goes to 0x139. In both, the lower-case letter is one
  // above its capital.
  const bool evenUpper = (c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177);
  const bool oddUpper = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
  if ((evenUpper && c % 2 == 1) || (oddUpper && c % 2 == 0)) {
    return static_cast<char16_t>(c - 1);
  }
  return c;
}

// Maps unit by unit, so the length stays the same. Names compare by this form, and Describe and
// FoldName hand it out, so all three agree on which names are equal.
std::u16string Folded(std::u16string_view text) {
  std::u16string upper(text);
  for (char16_t &c : upper) {
    c = Upper(c);
  }
  return upper;
}

// Environment variables' names compare as ASCII does.
bool SameAsciiName(std::string_view a, std::string_view b) {
  // The sizes are compared first, because std::equal reads as many characters from b as a has.
  // Bytes outside A to Z compare as they are.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
           return lower(x) == lower(y);
         });
}

bool SameName(std::u16string_view a, std::u16string_view b, bool caseSensitive) {
  return caseSensitive ? a == b : Folded(a) == Folded(b);
}

// A text that CreateFile takes as a path at all: separators between its names, a colon only
// after a drive letter, and no other character that no name holds.
bool IsPathText(std::u16string_view path) {
  for (std::size_t i = 0; i < path.size(); ++i) {
    const char16_t c = path[i];
    if (c != u'\\' && c != u'/' && !(c == u':' && i == 1) && tovrik::NoFileNameHolds(c)) {
      return false;
    }
  }
  return true;
}

// A Windows path as a drive and its components, resolved lexically as Win32 does before the file
// system sees it: separators of either kind, repeated ones collapsed, "." and ".." taken out, and
// trailing dots and spaces dropped from each name.
struct ParsedPath {
  // In lower case, "c:" or "\\srv\share", the form in which World::drives and World::driveAliases
  // are keyed.
  std::u16string drive;
  std::vector<std::u16string> components;
  // Stays false for a path that starts with two separators but names no server or no share.
  bool valid = false;
};

// Works on the text alone, without asking whether anything exists. With the current directory
// c:\work, the path "a\..\b. " becomes drive c: with the names work and b: a is taken out by the
// "..", and b loses its trailing dot and space.
ParsedPath ParsePath(std::u16string path) {
  ParsedPath parsed;
  std::replace(path.begin(), path.end(), u'/', u'\\');
  // Converted on each call, even for a path that does not need it. The setting must be a full path
  // with a drive letter, as the branches below take its first character as the letter and what
  // follows the second as the directory.
  const std::u16string current = Written(TheWorld().settings.currentDirectory, Encoding::Ansi);
  std::u16string rest;
  if (path.size() >= 2 && path[1] == u':') {
    parsed.drive = {
        static_cast<char16_t>(path[0] >= u'A' && path[0] <= u'Z' ? path[0] + 32 : path[0]), u':'};
    rest = path.substr(2);
  } else if (path.rfind(u"\\\\", 0) == 0) {
    // A share is a drive of its own, named by its server and share.
    const std::size_t share = path.find(u'\\', 2);
    const std::size_t end = share == std::u16string::npos ? share : path.find(u'\\', share + 1);
    // Refuses \\srv, which has no share, \\\share, whose server is empty, and \\srv\\x, whose
    // share is empty.
    if (share == std::u16string::npos || share == 2 || end == share + 1) {
      return parsed;
    }
    parsed.drive = path.substr(0, end);
    for (char16_t &c : parsed.drive) {
      c = c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c;
    }
    rest = end == std::u16string::npos ? std::u16string() : path.substr(end);
  } else if (!path.empty() && path[0] == u'\\') {
    parsed.drive = {static_cast<char16_t>(current[0] | 0x20), u':'};
    rest = path;
  } else {
    parsed.drive = {static_cast<char16_t>(current[0] | 0x20), u':'};
    // An empty path ends up here too and becomes the current directory itself. ParentOf relies on
    // that for a bare file name, and QueryFileKind has to turn an empty path away before it
    // resolves one.
    rest = current.substr(2) + u"\\" + path;
  }
  std::size_t start = 0;
  // The comparison includes the size itself, so the part after the last separator is read as well;
  // start then moves one past the size and the loop ends. An empty rest passes once with an empty
  // name, which is skipped.
  while (start <= rest.size()) {
    std::size_t end = rest.find(u'\\', start);
    if (end == std::u16string::npos) {
      end = rest.size();
    }
    std::u16string name = rest.substr(start, end - start);
    start = end + 1;
    if (name.empty() || name == u".") {
      continue;
    }
    // Checked before trailing dots are dropped, since the trimming would turn ".." into nothing
    // and lose the step up. At the root there is nothing to take out, so c:\..\a is c:\a.
    if (name == u"..") {
      if (!parsed.components.empty()) {
        parsed.components.pop_back();
      }
      continue;
    }
    while (!name.empty() && (name.back() == u'.' || name.back() == u' ')) {
      name.pop_back();
    }
    if (name.empty()) {
      continue;
    }
    parsed.components.push_back(std::move(name));
  }
  parsed.valid = true;
  return parsed;
}

// Gives the child as it is, with a link not followed. The first match in the order of adding wins,
// by its long name or its short one.
Node *FindChild(Node *directory, std::u16string_view name) {
  for (auto &child : directory->children) {
    if (SameName(child->name, name, directory->caseSensitive) ||
        (!child->alternateName.empty() && SameName(child->alternateName, name, false))) {
      return child.get();
    }
  }
  return nullptr;
}

// Declared ahead because Resolve, RootOf and FollowLinks call one another. The depth counts the
// links and aliases passed on the way and is what ends a circle of them.
Node *Resolve(const std::u16string &path, int depth = 0);

bool IsShare(std::u16string_view drive) {
  return drive.rfind(u"\\\\", 0) == 0;
}

// A drive's root: a drive alias's (SUBST's, a mapped drive's) is the folder or share it names.
Node *RootOf(const std::u16string &drive, int depth) {
  World &world = TheWorld();
  // Aliases are looked up before drives, so an alias hides a drive of the same letter. Its target
  // is resolved anew on each use and may itself lie on an alias.
  if (auto alias = world.driveAliases.find(drive); alias != world.driveAliases.end()) {
    return depth > 32 ? nullptr : Resolve(alias->second, depth + 1);
  }
  auto root = world.drives.find(drive);
  return root == world.drives.end() ? nullptr : root->second.get();
}

// Gives a node that is not a link, or nullptr where the chain leads nowhere. A link that points to
// itself raises the depth by one on each round and gives nullptr once it passes 32.
Node *FollowLinks(Node *node, int depth) {
  while (node != nullptr && node->isLink) {
    if (depth > 32) {
      return nullptr;
    }
    node = Resolve(node->linkTarget, ++depth);
  }
  return node;
}

// Follows links before it steps into a name and again at the end, so the result is not a link. A
// missing name and a file in the middle of the path both give nullptr. Because ParsePath takes
// ".." out beforehand, link\.. is the folder that holds the link, not the parent of its target.
Node *Resolve(const std::u16string &path, int depth) {
  const ParsedPath parsed = ParsePath(path);
  if (!parsed.valid) {
    return nullptr;
  }
  Node *node = RootOf(parsed.drive, depth);
  if (node == nullptr) {
    return nullptr;
  }
  for (const std::u16string &name : parsed.components) {
    node = FollowLinks(node, depth);
    if (node == nullptr || !node->directory) {
      return nullptr;
    }
    node = FindChild(node, name);
    if (node == nullptr) {
      return nullptr;
    }
  }
  return FollowLinks(node, depth);
}

// The error a call gives for a path that names nothing it can use: a path that is no text, or
// too long, says so; otherwise the call's own.
std::uint32_t ErrorOf(const std::string &given, Encoding encoding, std::uint32_t otherwise) {
  const std::optional<std::u16string> path = Seen(given, encoding);
  if (!path) {
    return 1113; // ERROR_NO_UNICODE_TRANSLATION
  }
  // The size does not count the NUL: a path of 259 units passes, one of 260 is too long.
  return path->size() >= kMaxPath ? tovrik::platform::kErrorPathTooLong : otherwise;
}

// The node a call's path names, links followed; nullptr where the path is no text, passes the
// path limit, or names nothing.
Node *ResolveSeen(const std::string &given, Encoding encoding) {
  const std::optional<std::u16string> path = Seen(given, encoding);
  if (!path || path->size() >= kMaxPath) {
    return nullptr;
  }
  return Resolve(*path);
}

std::string ParentOf(const std::string &path) {
  const std::size_t cut = path.find_last_of("\\/");
  return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

// The node a call's path names itself, its last name's link not followed.
Node *ResolveSeenItself(const std::string &given, Encoding encoding) {
  const std::optional<std::u16string> path = Seen(given, encoding);
  if (!path || path->size() >= kMaxPath) {
    return nullptr;
  }
  const std::size_t cut = path->find_last_of(u"\\/");
  // A bare name, or a path that ends in a separator, leaves no last name to look up in a parent.
  // Such a path goes through Resolve, links followed.
  if (cut == std::u16string::npos || cut + 1 == path->size()) {
    return Resolve(*path);
  }
  Node *parent = Resolve(path->substr(0, cut + 1));
  return parent != nullptr && parent->directory ? FindChild(parent, path->substr(cut + 1))
                                                : nullptr;
}

// Finds or makes the node at a path, making parent directories on the way (links not followed).
Node *Make(const std::u16string &path, bool directory) {
  // Walks the plain tree: drive aliases are not looked up, so a path on an alias's letter would
  // make a separate drive of that letter. A node that exists already is returned as it is, and
  // directory then has no effect on it.
  World &world = TheWorld();
  const ParsedPath parsed = ParsePath(path);
  auto &root = world.drives[parsed.drive];
  if (!root) {
    root = std::make_unique<Node>();
    root->name = parsed.drive;
    root->directory = true;
    root->attributes = tovrik::platform::kAttributeDirectory;
    root->id = world.nextId++;
  }
  Node *node = root.get();
  for (std::size_t i = 0; i < parsed.components.size(); ++i) {
    const bool last = i + 1 == parsed.components.size();
    Node *child = FindChild(node, parsed.components[i]);
    if (child == nullptr) {
      auto made = std::make_unique<Node>();
      made->name = parsed.components[i];
      // A name in the middle of the path must be able to hold children, so it becomes a directory
      // whatever the caller asked for.
      made->directory = !last || directory;
      made->attributes = made->directory ? tovrik::platform::kAttributeDirectory : 0x20;
      made->id = world.nextId++;
      made->parent = node;
      // Taken before the move. Moving a unique_ptr does not move the node, so the pointer stays
      // good while the list of children grows.
      child = made.get();
      node->children.push_back(std::move(made));
    }
    node = child;
  }
  return node;
}

Node *Make(const std::string &path, bool directory) {
  return Make(Written(path, TestEncoding()), directory);
}

// The target is stored as text and resolved when the link is used, so it may be added later or
// stay missing. The node's own directory flag is false even for a link to a directory; what a
// listing shows comes from the attributes.
Node *MakeLink(const std::string &path, const std::string &target, std::uint32_t attributes) {
  Node *link = Make(path, false);
  link->directory = false;
  link->isLink = true;
  link->linkTarget = Written(target, TestEncoding());
  link->attributes = attributes;
  return link;
}

// Destroys the node and whatever lies below it, so the caller's pointer is dead afterwards. A root
// has no parent to be taken out of and stays.
void Remove(Node *node) {
  Node *parent = node->parent;
  if (parent == nullptr) {
    return;
  }
  auto &siblings = parent->children;
  siblings.erase(std::remove_if(siblings.begin(), siblings.end(),
                                [node](const auto &child) { return child.get() == node; }),
                 siblings.end());
}

// A listing's item as FindFirstFileW gives it, in the run's encoding; a null node is a dot item.
void Describe(const Node *node, std::u16string_view dot, Encoding encoding,
              tovrik::platform::ListingItem &item) {
  // Fills the item so that a name the encoding cannot hold is still reported: name is then nullopt
  // and shown carries the UTF-8 form. The folded names are UTF-8 in either encoding, so they
  // compare directly with what FoldName returns.
  const unsigned codePage = CodePageOf(encoding);
  const std::u16string name = node != nullptr ? node->name : std::u16string(dot);
  const std::u16string alternate = node != nullptr ? node->alternateName : std::u16string();
  item.attributes = node != nullptr ? node->attributes : tovrik::platform::kAttributeDirectory;
  item.name = Encode(name, codePage);
  item.alternateName = alternate.empty() ? std::nullopt : Encode(alternate, codePage);
  item.shown =
      item.name ? std::string() : Encode(name, tovrik::platform::kCodePageUtf8).value_or("?");
  item.folded = Encode(Folded(name), tovrik::platform::kCodePageUtf8).value_or(std::string());
  item.foldedAlternate =
      Encode(Folded(alternate), tovrik::platform::kCodePageUtf8).value_or(std::string());
}

// The number points to nothing and must not be dereferenced; it serves as a key into the world's
// tables.
void *NewHandle() {
  return reinterpret_cast<void *>(TheWorld().nextHandle++);
}

// Where a node lies, as GetFinalPathNameByHandleW names it in its plain form: the drive's letter
// upper-case, each name as the file system keeps it.
std::u16string NodePath(const Node *node) {
  std::vector<const Node *> chain;
  for (; node != nullptr; node = node->parent) {
    chain.push_back(node);
  }
  const std::u16string &drive = chain.back()->name;
  std::u16string path =
      IsShare(drive) ? drive : std::u16string{static_cast<char16_t>(drive[0] - 32), u':'};
  if (chain.size() == 1) {
    return path + u"\\";
  }
  for (auto it = chain.rbegin() + 1; it != chain.rend(); ++it) {
    path += u"\\" + (*it)->name;
  }
  return path;
}

// The full path a name asks for with each short name expanded, as GetLongPathNameW gives it: the
// names as the file system keeps them, links listed through but not resolved; a name that does
// not exist (yet) as it stands.
std::u16string LongPathAsked(const std::u16string &path) {
  // With PROGRA~1 as the short name of Program Files, c:\PROGRA~1\new gives C:\Program Files\new.
  // Once a name is not found, node stays null and the names after it are taken as asked.
  const ParsedPath parsed = ParsePath(path);
  std::u16string drive = parsed.drive;
  if (!IsShare(drive)) {
    drive[0] = static_cast<char16_t>(drive[0] - 32);
  }
  std::u16string asked = drive;
  Node *node = RootOf(parsed.drive, 0);
  for (const std::u16string &name : parsed.components) {
    // The link is followed just to find the next name in it; the text above already holds the
    // link's own name. OpenLogFile needs that to see that a path led somewhere else.
    Node *directory = FollowLinks(node, 0);
    Node *child =
        directory != nullptr && directory->directory ? FindChild(directory, name) : nullptr;
    asked += u"\\" + (child != nullptr ? child->name : name);
    node = child;
  }
  return parsed.components.empty() ? asked + u"\\" : asked;
}

// The length of a full path's root, its separator included ("D:\\", "\\\\srv\\share\\"); 0 where
// it has none.
std::size_t RootLengthOf(const std::u16string &path) {
  if (path.size() >= 3 && path[1] == u':' && (path[2] == u'\\' || path[2] == u'/')) {
    return 3;
  }
  if (IsShare(path)) {
    // For \\srv\share\x the second separator is at index 11, so the root is 12 long. Without a
    // separator after the share the result is 0.
    const std::size_t share = path.find(u'\\', 2);
    const std::size_t end = share == std::u16string::npos ? share : path.find(u'\\', share + 1);
    return end == std::u16string::npos ? 0 : end + 1;
  }
  return 0;
}

// The names Windows keeps for devices, whatever the directory before them.
bool IsDeviceName(const std::u16string &path) {
  // Compares the whole last name without regard to case: c:\x\nul is a device here, nul.txt is
  // not.
  const std::size_t slash = path.find_last_of(u"\\/");
  const std::u16string name = path.substr(slash == std::u16string::npos ? 0 : slash + 1);
  for (const std::u16string device : {u"NUL", u"CON", u"COM1", u"LPT1"}) {
    if (SameName(name, device, false)) {
      return true;
    }
  }
  return false;
}

// Tells the two kinds apart by the number alone, which works because StartProcess hands out an
// even process handle and the odd number after it for the thread.
std::string HandleName(void *handle) {
  const auto value = reinterpret_cast<std::uintptr_t>(handle);
  return value % 2 == 0 ? "process" : "thread";
}

// A process that pretends to run: its two handles, open until closed.
void StartProcess(tovrik::platform::ProcessHandles &handles) {
  using tovrik::platform::Handle;
  using tovrik::platform::HandleKind;
  World &world = TheWorld();
  // Rounds up to an even number, since other handles may have used up an odd count: from 0x1003
  // the process gets 0x1004 and the thread 0x1005. No handle may be made between the two.
  world.nextHandle += world.nextHandle % 2; // process handles are even
  void *process = NewHandle();
  void *thread = NewHandle();
  world.processHandles.insert(reinterpret_cast<std::uintptr_t>(process));
  world.processHandles.insert(reinterpret_cast<std::uintptr_t>(thread));
  handles.process = Handle<HandleKind::Process>(process);
  handles.thread = Handle<HandleKind::Thread>(thread);
}

} // namespace

Settings &Configure() {
  return TheWorld().settings;
}

// Assigns into the same object, so a reference from Configure stays valid and shows default
// settings. Handles must be released before: the tables are emptied and the numbers start over, so
// an old handle closed later would be recorded as not open or would close a new one.
void Reset() {
  TheWorld() = World();
}

const std::vector<std::string> &Calls() {
  return TheWorld().calls;
}

// Gives the arguments of each call of that operation, an empty text for a call without them, so
// the size is the number of calls. The check after the name keeps QueryFile from matching
// QueryFileKind.
std::vector<std::string> CallsOf(std::string_view operation) {
  std::vector<std::string> found;
  for (const std::string &call : TheWorld().calls) {
    if (call.compare(0, operation.size(), operation) == 0 &&
        (call.size() == operation.size() || call[operation.size()] == ' ')) {
      found.push_back(call.size() == operation.size() ? std::string()
                                                      : call.substr(operation.size() + 1));
    }
  }
  return found;
}

std::vector<std::string> Operations() {
  std::vector<std::string> names;
  for (const std::string &call : TheWorld().calls) {
    names.push_back(call.substr(0, call.find(' ')));
  }
  return names;
}

void AddDirectory(const std::string &path, std::uint32_t extraAttributes) {
  // Adds to the attributes instead of replacing them, so the directory bit set by Make is kept.
  Make(path, true)->attributes |= extraAttributes;
}

// Adding a path a second time replaces its contents and its short name but keeps the node and so
// its identity.
void AddFile(const std::string &path, std::string contents, std::string alternateName) {
  Node *file = Make(path, false);
  file->contents = std::move(contents);
  file->alternateName = Written(alternateName, TestEncoding());
}

// Without the reparse point attribute the link looks like a plain directory in a listing, yet it
// is still followed. OpenLogFile then passes over it in its check of the folders and finds it by
// the final path instead.
void AddDirectoryLink(const std::string &path, const std::string &target, bool showsReparsePoint) {
  MakeLink(path, target,
           tovrik::platform::kAttributeDirectory |
               (showsReparsePoint ? tovrik::platform::kAttributeReparsePoint : 0));
}

void AddDriveAlias(const std::string &drive, const std::string &target) {
  std::u16string letter = Written(drive, TestEncoding());
  // Setting this bit lower-cases an ASCII letter, so that the key matches the drive as ParsePath
  // writes it.
  letter[0] = static_cast<char16_t>(letter[0] | 0x20);
  TheWorld().driveAliases[letter] = Written(target, TestEncoding());
}

void AddFileLink(const std::string &path, const std::string &target) {
  MakeLink(path, target, 0x20 | tovrik::platform::kAttributeReparsePoint);
}

void SetAlternateName(const std::string &path, std::string alternateName) {
  Make(path, false)->alternateName = Written(alternateName, TestEncoding());
}

// Puts the name into the directory as it stands, without ParsePath, so a trailing dot or space is
// kept and a name with no form in the ANSI code page can be made. It does not look for an existing
// name, so one call makes one new node.
void AddOddName(const std::string &directory, const std::string &utf8Name, bool isDirectory) {
  Node *parent = Make(directory, true);
  auto made = std::make_unique<Node>();
  made->name = Written(utf8Name, Encoding::Utf8);
  made->directory = isDirectory;
  made->attributes = isDirectory ? tovrik::platform::kAttributeDirectory : 0x20;
  made->id = TheWorld().nextId++;
  made->parent = parent;
  parent->children.push_back(std::move(made));
}

void SetCaseSensitive(const std::string &directory) {
  Make(directory, true)->caseSensitive = true;
}

void FailListing(const std::string &directory) {
  Make(directory, true)->listingFails = true;
}

// The count includes the item that opening gives and the dot items: with 3, a folder below the
// root yields ".", ".." and one child before it fails. As the first item has already been given, 0
// and 1 act alike.
void FailListingAfter(const std::string &directory, int entries) {
  Make(directory, true)->failAfter = entries;
}

// Compared with the product's path as text, so another spelling of the same file still has an
// identity.
void FailIdentity(const std::string &path) {
  TheWorld().identityFails.push_back(path);
}

void SetReadOnly(const std::string &path) {
  Make(path, false)->readOnly = true;
}

// Looks past a link to its target, so a link that leads nowhere does not exist. Unlike the
// platform's operations, this is not recorded and knows no path limit.
bool Exists(const std::string &path) {
  return Resolve(Written(path, TestEncoding())) != nullptr;
}

bool IsDirectory(const std::string &path) {
  Node *node = Resolve(Written(path, TestEncoding()));
  return node != nullptr && node->directory;
}

// A missing file and an empty one both give an empty text; Exists tells them apart.
std::string Contents(const std::string &path) {
  Node *node = Resolve(Written(path, TestEncoding()));
  return node == nullptr ? std::string() : node->contents;
}

int OpenListings() {
  return static_cast<int>(TheWorld().listings.size());
}

int OpenScriptFiles() {
  return static_cast<int>(TheWorld().scripts.size());
}

int OpenInputFiles() {
  return static_cast<int>(TheWorld().inputFiles.size());
}

std::string Appended(const std::string &path) {
  auto found = TheWorld().appended.find(path);
  return found == TheWorld().appended.end() ? std::string() : found->second;
}

const std::vector<std::string> &ProgramDirectories() {
  return TheWorld().programDirectories;
}

// A count above 1 makes OpenLogFile refuse the file as hard linked. No other node is made for the
// further names.
void SetNames(const std::string &path, int names) {
  Make(path, false)->names = names;
}

const std::vector<std::string> &InstallerLog() {
  return TheWorld().installerLog;
}

int RepeatedListings() {
  return TheWorld().repeatedListings;
}

int OpenProcessHandles() {
  return static_cast<int>(TheWorld().processHandles.size());
}

} // namespace fake

// ---- The platform layer's operations over the fake world ----------------------------------

namespace tovrik::platform {

using fake::Record;
using fake::TheWorld;

// A failure set by the test comes first, then a name given in UTF-8, then the ANSI name converted.
// The UTF-8 setting is for names that the ANSI code page cannot hold.
std::optional<std::string> ModuleFileNameUtf8(const char *moduleName) {
  Record("ModuleFileNameUtf8", moduleName);
  const fake::Settings &settings = TheWorld().settings;
  if (settings.moduleFileNameFails) {
    return std::nullopt;
  }
  if (!settings.moduleFileNameUtf8.empty()) {
    return settings.moduleFileNameUtf8;
  }
  return fake::Encode(fake::Written(settings.moduleFileName, Encoding::Ansi), kCodePageUtf8);
}

bool IsAnsiLeadByte(unsigned char byte) {
  // Not recorded: it is asked once per byte of a path.
  return TheWorld().settings.ansiCodePage == 932 && fake::IsShiftJisLead(byte);
}

bool IsOemLeadByte(unsigned char byte) {
  return TheWorld().settings.oemCodePage == 932 && fake::IsShiftJisLead(byte);
}

std::optional<std::string> OwnModuleFileNameUtf8() {
  Record("OwnModuleFileNameUtf8");
  const fake::Settings &settings = TheWorld().settings;
  if (settings.moduleFileNameFails) {
    return std::nullopt;
  }
  if (!settings.moduleFileNameUtf8.empty()) {
    return settings.moduleFileNameUtf8;
  }
  return fake::Encode(fake::Written(settings.moduleFileName, Encoding::Ansi), kCodePageUtf8);
}

std::u16string CommandLine() {
  Record("CommandLine");
  return TheWorld().settings.commandLine;
}

std::string CurrentDirectory(Encoding encoding) {
  Record("CurrentDirectory");
  const std::u16string current =
      fake::Written(TheWorld().settings.currentDirectory, Encoding::Ansi);
  return fake::Encode(current, fake::CodePageOf(encoding)).value_or(std::string());
}

std::optional<std::string> EnvironmentVariable(const std::string &name) {
  Record("EnvironmentVariable", name);
  for (const auto &[setName, value] : TheWorld().settings.environment) {
    if (fake::SameAsciiName(setName, name)) {
      return value;
    }
  }
  return std::nullopt;
}

bool ReadFileBytes(const std::string &given, Encoding encoding, std::string &bytes,
                   std::uint32_t *error) {
  Record("ReadFileBytes", given);
  fake::Node *node = fake::ResolveSeen(given, encoding);
  if (node == nullptr || node->directory) {
    // Error 5 is access denied, which is what opening a directory as a file gives. On failure
    // bytes is left as it was.
    if (error != nullptr) {
      *error = fake::ErrorOf(given, encoding, node != nullptr ? 5 : kErrorFileNotFound);
    }
    return false;
  }
  bytes = node->contents;
  return true;
}

FileKind QueryFileKind(const std::string &given, Encoding encoding) {
  Record("QueryFileKind", given);
  const std::optional<std::u16string> path = fake::Seen(given, encoding);
  // Tested before the tree is asked, so a path that is too long is told apart from one that is
  // missing, even where such a file could not exist.
  if (path && path->size() >= fake::kMaxPath) {
    return FileKind::BeyondPathLimit;
  }
  if (!path || path->empty() || !fake::IsPathText(*path)) {
    return FileKind::Missing;
  }
  fake::Node *node = fake::Resolve(*path); // links followed
  if (node == nullptr) {
    return FileKind::Missing;
  }
  // A directory opens with a trailing separator, a file does not.
  const char16_t last = path->back();
  if ((last == u'/' || last == u'\\') && !node->directory) {
    return FileKind::Missing;
  }
  return node->directory ? FileKind::Directory : FileKind::RegularFile;
}

// Gives an empty ScriptFile for a path that is no text or too long, a directory, a read-only file,
// or a parent that does not exist. A bare name has no parent to check and is made in the current
// directory.
ScriptFile CreateScriptFile(const std::string &given) {
  Record("CreateScriptFile", given);
  const std::optional<std::u16string> path = fake::Seen(given, Encoding::Ansi);
  if (!path || path->size() >= fake::kMaxPath) {
    return ScriptFile();
  }
  fake::Node *node = fake::Resolve(*path);
  if (node != nullptr && (node->directory || node->readOnly)) {
    return ScriptFile();
  }
  if (node == nullptr) {
    const std::size_t slash = path->find_last_of(u"\\/");
    if (slash != std::u16string::npos && fake::Resolve(path->substr(0, slash + 1)) == nullptr) {
      return ScriptFile();
    }
    node = fake::Make(*path, false);
  }
  // An existing file is emptied as soon as it is opened, so its old text is gone even if nothing
  // is written. WriteScriptFile also counts on starting from zero.
  node->contents.clear();
  void *handle = fake::NewHandle();
  TheWorld().scripts[reinterpret_cast<std::uintptr_t>(handle)] = {given, node};
  return ScriptFile(handle);
}

void WriteScriptFile(const ScriptFile &file, std::string_view bytes) {
  auto &script = TheWorld().scripts.at(reinterpret_cast<std::uintptr_t>(file.Raw()));
  Record("WriteScriptFile", script.path, fake::May::NotThrow);
  // What still fits under the test's limit; the rest is dropped without a word to the caller. With
  // a limit of 10, writing 8 bytes and then 6 stores 10. The limit must not be lowered below the
  // size while the file is open, as the unsigned difference would wrap.
  const std::size_t room = TheWorld().settings.scriptWriteLimit - script.file->contents.size();
  script.file->contents.append(bytes.substr(0, std::min(room, bytes.size())));
}

void RemoveFile(const std::string &given) {
  Record("RemoveFile", given, fake::May::NotThrow);
  if (fake::Node *node = fake::ResolveSeen(given, Encoding::Ansi);
      node != nullptr && !node->directory && !node->readOnly) {
    fake::Remove(node);
  }
}

Listing OpenListing(const std::string &given, Encoding encoding, ListingItem &item,
                    std::uint32_t *error) {
  Record("OpenListing", given);
  std::uint32_t ignored = 0;
  // Refers to the caller's error or to a local that is thrown away, so the code below can set it
  // without testing for null.
  std::uint32_t &why = error != nullptr ? *error : ignored;
  const std::string pattern = fake::AsSeen(given);
  const std::optional<std::u16string> wide = fake::Seen(given, encoding);
  // A pattern of fewer than two units is refused here because the comparison below looks at the
  // last two.
  if (!wide || wide->size() >= fake::kMaxPath || wide->size() < 2) {
    why = fake::ErrorOf(given, encoding, kErrorPathNotFound);
    return Listing();
  }
  for (const auto &[handle, open] : TheWorld().listings) {
    if (open.pattern == pattern) {
      // The same pattern opened again while the first listing is still open is refused and
      // counted. That stops a walk that has come back to a folder it is already in.
      ++TheWorld().repeatedListings;
      return Listing();
    }
  }
  fake::ListingState state;
  state.pattern = pattern;
  // A trailing \* is the one wildcard form that is understood. Dropping the star leaves the folder
  // with its separator, which resolves with links followed.
  const bool everything = wide->compare(wide->size() - 2, 2, u"\\*") == 0;
  fake::Node *node = fake::Resolve(everything ? wide->substr(0, wide->size() - 1) : *wide);
  // Set ahead for the failures that follow, and it stays set when the listing opens. The error
  // therefore means something only together with an empty Listing.
  why = kErrorPathNotFound;
  if (node == nullptr) {
    return Listing();
  }
  if (!everything) {
    // A pattern without a wildcard lists the one item of that name.
    if (node->parent == nullptr) {
      return Listing();
    }
    state.items.push_back(node);
  } else {
    if (!node->directory || node->listingFails) {
      why = node->directory ? 5 : kErrorPathNotFound; // access is denied
      return Listing();
    }
    state.failAfter = node->failAfter;
    if (node->parent != nullptr) { // a drive's root lists no dot items
      state.items.push_back(nullptr);
      state.items.push_back(nullptr);
    }
    for (const auto &child : node->children) {
      state.items.push_back(child.get());
    }
  }
  if (state.items.empty()) {
    why = kErrorFileNotFound;
    return Listing(); // FindFirstFileW fails on a listing with no item at all
  }
  void *handle = fake::NewHandle();
  Listing listing(handle);
  // Described before the state is moved into the table, since the move empties it.
  fake::Describe(state.items[0], u".", encoding, item);
  TheWorld().listings[reinterpret_cast<std::uintptr_t>(handle)] = std::move(state);
  return listing;
}

ListingStep NextListingItem(const Listing &listing, Encoding encoding, ListingItem &item) {
  auto &state = TheWorld().listings.at(reinterpret_cast<std::uintptr_t>(listing.Raw()));
  Record("NextListingItem", state.pattern);
  // Tested before the end, so a failure set at exactly the number of items gives Failed and not
  // End. Nothing advances, so asking again fails again.
  if (state.failAfter >= 0 && state.next >= static_cast<std::size_t>(state.failAfter)) {
    return ListingStep::Failed;
  }
  if (state.next >= state.items.size()) {
    return ListingStep::End;
  }
  const std::size_t at = state.next++;
  fake::Describe(state.items[at], at == 0 ? u"." : u"..", encoding, item);
  return ListingStep::Item;
}

std::optional<std::string> FoldName(std::string_view text, Encoding encoding) {
  Record("FoldName", std::string(text));
  const std::optional<std::u16string> wide = fake::Decode(text, fake::CodePageOf(encoding));
  if (!wide) {
    return std::nullopt;
  }
  return fake::Encode(fake::Folded(*wide), kCodePageUtf8);
}

// Does not follow a link in the last name, so the link's own name is given; a short name yields
// the long one. A root lies in no directory under a name and gives nullopt.
std::optional<std::string> NameOnDisk(const std::string &given) {
  Record("NameOnDisk", given);
  const fake::Node *node = fake::ResolveSeenItself(given, Encoding::Utf8);
  if (node == nullptr || node->parent == nullptr) {
    return std::nullopt;
  }
  return fake::Encode(node->name, kCodePageUtf8);
}

bool QueryFileIdentity(const std::string &given, Encoding encoding, FileIdentity &identity) {
  Record("QueryFileIdentity", given);
  fake::Node *node = fake::ResolveSeen(given, encoding);
  const auto &fails = TheWorld().identityFails;
  if (node == nullptr || std::find(fails.begin(), fails.end(), given) != fails.end()) {
    return false;
  }
  // One serial serves for every node, because the ids are already unique across all drives of the
  // world.
  identity.volumeSerial = 0x1234;
  identity.fileIndex = node->id;
  return true;
}

std::optional<std::string> SystemDirectory() {
  Record("SystemDirectory");
  if (TheWorld().settings.systemDirectoryFails) {
    return std::nullopt;
  }
  return TheWorld().settings.systemDirectory;
}

std::optional<std::string> WindowsDirectory(Encoding encoding) {
  Record("WindowsDirectory");
  if (TheWorld().settings.windowsDirectoryFails) {
    return std::nullopt;
  }
  return fake::Encode(fake::Written(TheWorld().settings.windowsDirectory, Encoding::Ansi),
                      fake::CodePageOf(encoding));
}

Machine QueryMachine() {
  Record("QueryMachine", {}, fake::May::NotThrow);
  return TheWorld().settings.machine;
}

WindowsVersion QueryWindowsVersion() {
  Record("QueryWindowsVersion", {}, fake::May::NotThrow);
  return TheWorld().settings.windowsVersion;
}

// Pretends one whole run. The exit code is decided in layers, later ones winning: by application,
// by the test's answer function, by command line, and last by the wait, if the program is ended. A
// start error returns before the directory is noted, so ProgramDirectories lists just the programs
// that started.
ProgramRun RunHiddenProgramUtf8(const std::string &application, const std::string &commandLine,
                                const std::string &directory, std::size_t outputLimit,
                                const RunLimit *limit) {
  Record("RunHiddenProgramUtf8", application + " | " + commandLine);
  auto &world = TheWorld();
  ProgramRun run;
  if (auto failing = world.settings.startErrors.find(application);
      failing != world.settings.startErrors.end()) {
    run.error = failing->second;
    return run;
  }
  world.programDirectories.push_back(directory);
  if (world.settings.onStart) {
    world.settings.onStart(commandLine);
  }
  run.started = true;
  auto code = world.settings.exitCodes.find(application);
  run.exitCode = code == world.settings.exitCodes.end() ? 0 : code->second;
  std::optional<fake::Answer> answer;
  if (world.settings.answer) {
    answer = world.settings.answer(application, commandLine);
  }
  if (answer) {
    run.exitCode = answer->exitCode;
    // Cut at the caller's limit as the real run would be, with the number of bytes lost kept
    // beside it: 100 bytes under a limit of 64 give 64 and 36 dropped.
    run.output = answer->output.substr(0, outputLimit);
    run.outputDropped = answer->output.size() - run.output.size();
  }
  if (auto given = world.settings.commandLineExitCodes.find(commandLine);
      given != world.settings.commandLineExitCodes.end()) {
    run.exitCode = given->second;
  }
  const auto runs = world.settings.runMilliseconds.find(commandLine);
  // A command line without a set time lasts 0 ms, so the loop below does not run and the caller is
  // not asked.
  const std::uint64_t lasts = runs == world.settings.runMilliseconds.end() ? 0 : runs->second;
  // The slices of Win32's wait: each one that passes before the program ends asks the limit, then
  // the caller.
  for (std::uint64_t elapsed = 0; limit != nullptr && elapsed < lasts;) {
    // The last slice is shortened so that elapsed does not pass the limit. Asking each 500 ms with
    // a limit of 60000, a run of 1200 ms asks at 500 and 1000 and then ends by itself, while one
    // of 70000 ms is ended at 60000. askEveryMs must be above 0, or elapsed would stand still.
    const std::uint64_t slice =
        std::min<std::uint64_t>(limit->askEveryMs, limit->limitMs - elapsed);
    if (lasts - elapsed <= slice) {
      break;
    }
    elapsed += slice;
    // The limit is looked at before the caller, so goOn is not asked any more once the time is up.
    if (elapsed >= limit->limitMs) {
      run.end = RunEnd::AtLimit;
    } else if (limit->goOn && !limit->goOn()) {
      run.end = RunEnd::Stopped;
    } else {
      continue;
    }
    Record("EndProgram", commandLine + " | " + std::to_string(elapsed) + " ms",
           fake::May::NotThrow);
    run.exitCode = 1460; // ERROR_TIMEOUT, as the Win32 half ends it with
    break;
  }
  if (auto output = world.settings.programOutput.find(application);
      !answer && output != world.settings.programOutput.end()) {
    run.output = output->second.substr(0, outputLimit);
    run.outputDropped = output->second.size() - run.output.size();
  }
  return run;
}

InputFile OpenInputFile(const std::string &given, std::uint32_t &error) {
  Record("OpenInputFile", given);
  const auto &settings = TheWorld().settings;
  if (auto failing = settings.inputOpenErrors.find(given);
      failing != settings.inputOpenErrors.end()) {
    error = failing->second;
    return InputFile();
  }
  const std::optional<std::u16string> path = fake::Seen(given, Encoding::Utf8);
  if (path && fake::IsDeviceName(*path)) {
    // A device gives an empty handle with error 0, which sets it apart from a file that the system
    // refused with an error of its own.
    error = 0;
    return InputFile();
  }
  fake::Node *node =
      path && fake::IsPathText(*path) ? fake::ResolveSeen(given, Encoding::Utf8) : nullptr;
  if (node == nullptr || node->directory) {
    // A directory opens only with backup semantics; a missing file's error says whether its
    // directory is there.
    const fake::Node *parent = fake::ResolveSeen(fake::ParentOf(given), Encoding::Utf8);
    const std::uint32_t missing =
        parent != nullptr && parent->directory ? kErrorFileNotFound : kErrorPathNotFound;
    error = fake::ErrorOf(given, Encoding::Utf8, node != nullptr ? 5 : missing);
    return InputFile();
  }
  void *handle = fake::NewHandle();
  TheWorld().inputFiles[reinterpret_cast<std::uintptr_t>(handle)] = {given, node->contents};
  return InputFile(handle);
}

// An offset at or past the end succeeds with no bytes, and a read across the end is cut short: of
// 10 bytes, offset 8 with size 4 gives 2. A false return means a failure that the test has set.
bool ReadInputFile(const InputFile &file, std::uint32_t offset, std::uint32_t size,
                   std::string &bytes) {
  const auto &input = TheWorld().inputFiles.at(reinterpret_cast<std::uintptr_t>(file.Raw()));
  Record("ReadInputFile",
         input.path + " | " + std::to_string(offset) + " | " + std::to_string(size));
  const auto &fails = TheWorld().settings.inputReadFails;
  if (std::find(fails.begin(), fails.end(), input.path) != fails.end()) {
    return false;
  }
  bytes = offset < input.contents.size() ? input.contents.substr(offset, size) : std::string();
  return true;
}

// Works in two stages. What can be told from the path is refused first, before anything is made;
// then the file is found or created, and its final path and number of names are checked. A refusal
// in the second stage has to undo the creation, so a new check belongs in the first stage where it
// can.
LogFile OpenLogFile(const std::string &path, LogOpening &opening) {
  Record("OpenLogFile", path);
  opening = LogOpening();
  const std::optional<std::u16string> seen = fake::Seen(path, Encoding::Utf8);
  if (!seen || seen->size() >= fake::kMaxPath) {
    opening.error = fake::ErrorOf(path, Encoding::Utf8, kErrorPathNotFound);
    return LogFile();
  }
  if (fake::IsDeviceName(*seen)) {
    opening.refusal = LogRefusal::NotOnDisk;
    return LogFile();
  }
  // Each folder on the way, itself: a junction, a symbolic link or a mount point is refused before
  // anything is created through it.
  const std::size_t rootEnd = fake::RootLengthOf(*seen);
  for (std::size_t end = seen->find_first_of(u"\\/", rootEnd);
       rootEnd != 0 && end != std::u16string::npos; end = seen->find_first_of(u"\\/", end + 1)) {
    // The path up to the next separator: C:\a\b\x.log checks C:\a and then C:\a\b. The file's own
    // name has no separator after it and is checked below. A path without a root skips the loop.
    const std::string folder = fake::Encode(seen->substr(0, end), kCodePageUtf8).value_or("");
    const fake::Node *itself = fake::ResolveSeenItself(folder, Encoding::Utf8);
    if (itself != nullptr && itself->isLink && (itself->attributes & kAttributeReparsePoint) != 0) {
      opening.refusal = LogRefusal::LinkOnPath;
      opening.where = folder;
      return LogFile();
    }
  }
  fake::Node *node = fake::ResolveSeenItself(path, Encoding::Utf8);
  if (node != nullptr && node->isLink) {
    opening.refusal = LogRefusal::ReparsePoint;
    return LogFile();
  }
  if (node != nullptr && (node->directory || node->readOnly)) {
    opening.error = 5; // access is denied
    return LogFile();
  }
  fake::Node *parent = fake::ResolveSeen(fake::ParentOf(path), Encoding::Utf8);
  // The parent matters just for a file still to be made; one that was found has shown that its
  // folder exists.
  if (node == nullptr && (parent == nullptr || !parent->directory)) {
    opening.error = fake::ErrorOf(path, Encoding::Utf8, kErrorPathNotFound);
    return LogFile();
  }
  // Created where it does not exist: where the folders above lead, links followed.
  const bool created = node == nullptr;
  if (created) {
    const std::size_t cut = seen->find_last_of(u"\\/");
    // Made under the parent's real place, because Make follows neither links nor aliases and would
    // build a second tree at the path as given.
    node = fake::Make(fake::NodePath(parent) + u"\\" + seen->substr(cut + 1), false);
  }
  // Measured from the root's own final path: a SUBST drive's is its folder, a mapped drive's its
  // share ("GetFinalPathNameByHandleW": a final path is the path fully resolved, with the
  // volume's drive letter, in the \\?\ form, \\?\UNC\ for a share).
  const std::u16string asked = fake::LongPathAsked(*seen);
  const fake::Node *root = fake::Resolve(seen->substr(0, rootEnd));
  std::u16string expected = asked;
  if (root != nullptr && rootEnd != 0) {
    std::u16string rootOnDisk = fake::NodePath(root);
    if (rootOnDisk.back() == u'\\') {
      rootOnDisk.pop_back();
    }
    // The asked path with its root replaced by where the root really lies. If S: names C:\data,
    // then S:\logs\x.log is expected at C:\data\logs\x.log, and opening it through the alias is
    // not taken for a detour.
    expected = rootOnDisk + asked.substr(fake::RootLengthOf(asked) - 1);
  }
  const auto &finalFails = TheWorld().settings.finalPathFails;
  if (std::find(finalFails.begin(), finalFails.end(), path) != finalFails.end()) {
    opening.refusal = LogRefusal::NoFinalPath;
    opening.error = 1; // ERROR_INVALID_FUNCTION
  } else if (const std::u16string final = fake::NodePath(node);
             fake::Folded(final) != fake::Folded(expected)) {
    // The comparison is made on folded names, so a path asked for in another case is not refused.
    // The caller is told where the file really lies.
    opening.refusal = LogRefusal::Elsewhere;
    opening.where = fake::Encode(final, kCodePageUtf8).value_or("?");
  } else if (node->names > 1) {
    opening.refusal = LogRefusal::HardLinked;
  } else {
    opening.refusal = LogRefusal::None;
  }
  if (opening.refusal != LogRefusal::None) {
    // A file made by this call is taken away again, so a refused opening leaves nothing behind;
    // one that was there before stays.
    if (created) {
      fake::Remove(node);
    }
    return LogFile();
  }
  void *raw = fake::NewHandle();
  TheWorld().logs[reinterpret_cast<std::uintptr_t>(raw)] = path;
  TheWorld().appended[path]; // created where it did not exist
  return LogFile(raw);
}

// Reads a whole file or nothing. The size is checked before the bytes are copied, and a file
// exactly as large as the limit is still read.
NamedFileBytes ReadNamedFile(const std::string &given, std::size_t limit) {
  Record("ReadNamedFile", given + " | " + std::to_string(limit));
  NamedFileBytes read;
  const std::optional<std::u16string> seen = fake::Seen(given, Encoding::Utf8);
  if (seen && fake::IsDeviceName(*seen)) {
    read.refusal = NamedFileRefusal::NotOnDisk;
    return read;
  }
  fake::Node *node = fake::ResolveSeen(given, Encoding::Utf8);
  if (node == nullptr || node->directory) {
    const fake::Node *parent = fake::ResolveSeen(fake::ParentOf(given), Encoding::Utf8);
    const std::uint32_t missing =
        parent != nullptr && parent->directory ? kErrorFileNotFound : kErrorPathNotFound;
    read.error = fake::ErrorOf(given, Encoding::Utf8, node != nullptr ? 5 : missing);
    return read;
  }
  if (node->contents.size() > limit) {
    read.refusal = NamedFileRefusal::TooLarge;
    return read;
  }
  read.refusal = NamedFileRefusal::None;
  read.bytes = node->contents;
  const auto &finalFails = TheWorld().settings.finalPathFails;
  if (std::find(finalFails.begin(), finalFails.end(), given) != finalFails.end()) {
    // The bytes stay in the answer when the final path cannot be told, so a caller that needs the
    // path has to look at it separately.
    read.finalPathError = 1;
  } else {
    read.finalPath = fake::Encode(fake::NodePath(node), kCodePageUtf8);
  }
  return read;
}

// Unlike the reading operations this takes a directory too. The error is set to 0 at the start, so
// an old value does not survive a success.
std::optional<std::string> FinalPathOf(const std::string &given, std::uint32_t &error) {
  Record("FinalPathOf", given);
  error = 0;
  const std::optional<std::u16string> seen = fake::Seen(given, Encoding::Utf8);
  if (seen && fake::IsDeviceName(*seen)) {
    error = 222; // ERROR_BAD_FILE_TYPE
    return std::nullopt;
  }
  fake::Node *node = fake::ResolveSeen(given, Encoding::Utf8);
  if (node == nullptr) {
    error = fake::ErrorOf(given, Encoding::Utf8, kErrorFileNotFound);
    return std::nullopt;
  }
  const auto &finalFails = TheWorld().settings.finalPathFails;
  if (std::find(finalFails.begin(), finalFails.end(), given) != finalFails.end()) {
    error = 1;
    return std::nullopt;
  }
  return fake::Encode(fake::NodePath(node), kCodePageUtf8);
}

std::uint32_t AppendToLogFile(const LogFile &file, std::string_view bytes) {
  auto &world = TheWorld();
  Record("AppendToLogFile", world.logs.at(reinterpret_cast<std::uintptr_t>(file.Raw())),
         fake::May::NotThrow);
  std::string &appended =
      world.appended[world.logs.at(reinterpret_cast<std::uintptr_t>(file.Raw()))];
  // A full disk takes what fits and refuses the rest.
  std::size_t &room = world.settings.logRoom;
  const std::size_t fits = std::min(room, bytes.size());
  appended.append(bytes.substr(0, fits));
  room -= fits;
  return fits == bytes.size() ? 0 : 112; // ERROR_DISK_FULL
}

std::optional<std::string> InstallerProperty(std::uint32_t session, const std::string &name,
                                             std::uint32_t *error) {
  Record("InstallerProperty", name);
  if (session == 0) {
    if (error != nullptr) {
      *error = kErrorInvalidHandle;
    }
    return std::nullopt;
  }
  // As MsiGetProperty answers: a property that is not set is empty. A value that is no UTF-8
  // stands for one with a lone surrogate, which the Win32 half cannot convert.
  const auto &properties = TheWorld().settings.installerProperties;
  auto found = properties.find(name);
  // The conversion is made just to see whether the value is valid; the stored bytes are what is
  // returned.
  if (found != properties.end() && !fake::Decode(found->second, kCodePageUtf8)) {
    if (error != nullptr) {
      *error = kErrorNoUnicodeTranslation;
    }
    return std::nullopt;
  }
  return found == properties.end() ? std::string() : found->second;
}

void InstallerMessage(std::uint32_t, const std::string &utf8Line) {
  Record("InstallerMessage", utf8Line, fake::May::NotThrow);
  TheWorld().installerLog.push_back(utf8Line);
}

InstallerPhase QueryInstallerPhase(std::uint32_t) {
  Record("QueryInstallerPhase");
  return TheWorld().settings.installerPhase;
}

InstallerReply InstallerActionStart(std::uint32_t, const std::string &action,
                                    const std::string &description) {
  Record("InstallerActionStart", action + " | " + description);
  // 0 cancels at the start of the action; a number from 1 on cancels at that call of
  // InstallerActionData instead.
  return TheWorld().settings.cancelAtActionData == 0 ? InstallerReply::Cancel : InstallerReply::Go;
}

InstallerReply InstallerActionData(std::uint32_t, const std::string &utf8Text) {
  Record("InstallerActionData", utf8Text);
  const auto &calls = TheWorld().calls;
  // Counts in the call list, which holds the present call already. The space in the prefix means
  // that a call with an empty text, recorded without one, does not count. The one call that
  // matches answers Cancel; later ones answer Go again.
  const auto sent = static_cast<int>(std::count_if(calls.begin(), calls.end(), [](const auto &c) {
    return c.rfind("InstallerActionData ", 0) == 0;
  }));
  return sent == TheWorld().settings.cancelAtActionData ? InstallerReply::Cancel
                                                        : InstallerReply::Go;
}

InstallerReply InstallerProgress(std::uint32_t, Progress kind, int value, int more) {
  const std::string kindField = std::to_string(static_cast<int>(kind));
  Record("InstallerProgress",
         kindField + " | " + std::to_string(value) + " | " + std::to_string(more));
  // The moves sent so far, this one included: the cancel answers the one the test names.
  const std::string move = "InstallerProgress " + std::to_string(static_cast<int>(Progress::Move));
  const auto &calls = TheWorld().calls;
  const auto sent = static_cast<int>(std::count_if(
      calls.begin(), calls.end(), [&move](const auto &c) { return c.rfind(move + " ", 0) == 0; }));
  return kind == Progress::Move && sent == TheWorld().settings.cancelAtProgressReport
             ? InstallerReply::Cancel
             : InstallerReply::Go;
}

// Offers each row's file name to the caller's test, keeps the rows it takes and merely counts the
// others. The context is passed on untouched, and error is written only on failure.
std::optional<InstallerFileRows> InstallerFiles(std::uint32_t, std::uint32_t &error,
                                                FileNameTest take, const void *context) {
  Record("InstallerFiles");
  const auto &settings = TheWorld().settings;
  if (settings.installerFilesError != 0) {
    error = settings.installerFilesError;
    return std::nullopt;
  }
  InstallerFileRows rows;
  for (const InstallerFileRow &row : settings.installerFiles) {
    if (take(row.fileName, context)) {
      rows.taken.push_back(row);
    } else {
      ++rows.others;
    }
  }
  return rows;
}

// What the test's table answers for a key, or the installer's error for a key it does not know.
template <typename Table>
std::optional<typename Table::mapped_type> AnsweredBy(const Table &table, const std::string &key,
                                                      std::uint32_t unknown, std::uint32_t &error) {
  const auto found = table.find(key);
  if (found == table.end()) {
    error = unknown;
    return std::nullopt;
  }
  return found->second;
}

std::optional<ComponentState> InstallerComponentState(std::uint32_t, const std::string &component,
                                                      std::uint32_t &error) {
  Record("InstallerComponentState", component);
  constexpr std::uint32_t kUnknownComponent = 1607; // ERROR_UNKNOWN_COMPONENT
  return AnsweredBy(TheWorld().settings.componentStates, component, kUnknownComponent, error);
}

std::optional<std::string> InstallerTargetPath(std::uint32_t, const std::string &directory,
                                               std::uint32_t &error) {
  Record("InstallerTargetPath", directory);
  constexpr std::uint32_t kDirectoryError = 267; // ERROR_DIRECTORY
  return AnsweredBy(TheWorld().settings.targetPaths, directory, kDirectoryError, error);
}

std::uint32_t SetInstallerProperty(std::uint32_t, std::initializer_list<const char *> names,
                                   const std::string &value) {
  for (const char *name : names) {
    // The brackets make a std::string first; without them the name and the literal would be two
    // pointers, which cannot be added.
    Record("SetInstallerProperty", name + (" | " + value));
    // Written into the settings that InstallerProperty and FormatInstallerText read, so the
    // product sees its own value in later calls.
    TheWorld().settings.installerProperties[name] = value;
  }
  return 0;
}

// As MsiFormatRecord puts properties in: [NAME] becomes the property's value, empty where unset.
std::optional<std::string> FormatInstallerText(std::uint32_t, const std::string &text,
                                               std::uint32_t &) {
  Record("FormatInstallerText", text);
  const auto &properties = TheWorld().settings.installerProperties;
  std::string formatted;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t open = text.find('[', at);
    const std::size_t close = open == std::string::npos ? open : text.find(']', open);
    // One test covers both a text with no further [ and a [ that is not closed; the rest is then
    // kept as it stands. With DIR set to C:\x\, the text "[DIR]a [b" becomes "C:\x\a [b". A value
    // that was put in is not searched for brackets again.
    if (close == std::string::npos) {
      formatted += text.substr(at);
      break;
    }
    formatted += text.substr(at, open - at);
    const auto found = properties.find(text.substr(open + 1, close - open - 1));
    formatted += found == properties.end() ? std::string() : found->second;
    at = close + 1;
  }
  return formatted;
}

bool StartHiddenProcess(const std::string &application, std::string &commandLine,
                        ProcessHandles &handles) {
  Record("StartHiddenProcess", application + " | " + commandLine);
  // The attempt is recorded even when it fails, and the handles are left as they were.
  if (TheWorld().settings.startFails) {
    return false;
  }
  if (TheWorld().settings.onStart) {
    TheWorld().settings.onStart(commandLine);
  }
  fake::StartProcess(handles);
  return true;
}

// Returns at once, since no process runs; the record shows where the product waited.
void WaitForProcess(const Handle<HandleKind::Process> &process) {
  Record("WaitForProcess", fake::HandleName(process.Raw()), fake::May::NotThrow);
}

// Records the close of a handle open in one of the world's tables, and takes it out.
template <typename Table, typename NameOf>
void CloseIn(Table &table, std::uintptr_t key, const char *call, NameOf nameOf) {
  const auto found = table.find(key);
  // Recorded before the entry is erased, because the name is read from it. A second close, or one
  // of an unknown handle, is not an error here but shows in the call list as "<not open>".
  fake::Record(call, found == table.end() ? std::string("<not open>") : nameOf(found->second),
               fake::May::NotThrow);
  if (found != table.end()) {
    table.erase(found);
  }
}

// Picks the table by the handle's kind, as the number alone does not say which it belongs to. It
// must not throw, so its records leave out the test's hook.
void CloseHandleOf(HandleKind kind, void *raw) noexcept {
  auto &world = TheWorld();
  const auto key = reinterpret_cast<std::uintptr_t>(raw);
  const auto pathOf = [](const auto &open) { return open.path; };
  switch (kind) {
  case HandleKind::Listing:
    CloseIn(world.listings, key, "CloseListing", [](const auto &open) { return open.pattern; });
    return;
  case HandleKind::ScriptFile:
    CloseIn(world.scripts, key, "CloseScriptFile", pathOf);
    return;
  case HandleKind::InputFile:
    CloseIn(world.inputFiles, key, "CloseInputFile", pathOf);
    return;
  case HandleKind::LogFile:
    CloseIn(world.logs, key, "CloseLogFile", [](const std::string &path) { return path; });
    return;
  case HandleKind::Process:
  case HandleKind::Thread:
    fake::Record("CloseProcessHandle",
                 world.processHandles.erase(key) == 0 ? "<not open>" : fake::HandleName(raw),
                 fake::May::NotThrow);
    return;
  case HandleKind::Kernel:
  case HandleKind::Installer:
    return; // only the Win32 half holds such handles
  }
}

unsigned AnsiCodePage() {
  return TheWorld().settings.ansiCodePage;
}

unsigned OemCodePage() {
  return TheWorld().settings.oemCodePage;
}

// Goes through UTF-16, so it fails if the text is invalid in the first page or has no form in the
// second. Byte 0x82 from 437 to 1252 passes U+00E9 and comes out as 0xE9.
std::optional<std::string> ConvertCodePage(std::string_view text, unsigned from, unsigned to) {
  Record("ConvertCodePage",
         std::string(text) + " | " + std::to_string(from) + " | " + std::to_string(to));
  auto wide = fake::Decode(text, from);
  if (!wide) {
    return std::nullopt;
  }
  return fake::Encode(*wide, to);
}

// Answers from the test's table by the path's exact text up to its first NUL, without asking the
// tree. The short names of the nodes play no part here.
std::optional<std::string> ShortPathName(const std::string &given, Encoding) {
  Record("ShortPathName", given);
  const std::string path = fake::AsSeen(given);
  const auto &shortPaths = TheWorld().settings.shortPaths;
  auto found = shortPaths.find(path);
  if (found == shortPaths.end()) {
    return std::nullopt;
  }
  return found->second;
}

} // namespace tovrik::platform
