// The script formatter on any two lists. The script is parsed back the way cmd.exe reads it:
// lines ending in CR LF and nothing else; each line exactly ngen install "<entry>" /queue /silent
// with no double quote or control byte between the quotes, so that no entry can end its quotes or
// its line; no line longer than cmd.exe reads; in a found path every % doubled, so that it comes
// back literal. The lines, read back, must be exactly the entries that can be written, names
// first, in order: none lost, none changed, none invented.
//
// Input: a flags byte (bit 0: pass the entries through a console encoder that drops some and
// changes others), then records of a control byte (bit 0: explicit path rather than found path;
// bit 1: padded), a length byte and the text; a padded entry gets a run of one byte long enough to
// straddle cmd.exe's line limit.

#include "require.h"
#include "script/install_script.h"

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

// Stands in for the code page conversion: 0x80 has no form, 0xE9 becomes 0x82.
std::optional<std::string> Encode(const std::string &entry) {
  if (entry.find('\x80') != std::string::npos) {
    return std::nullopt;
  }
  std::string encoded = entry;
  for (char &c : encoded) {
    c = c == '\xe9' ? '\x82' : c;
  }
  return encoded;
}

// Whether the formatting rules give this entry a line: a double quote or a control byte cannot be
// quoted, and a line past cmd.exe's limit would run its tail as a command.
bool Writable(std::string_view entry, EntrySource source) {
  std::size_t length = kHead.size() + entry.size() + kTail.size();
  for (char c : entry) {
    if (c == '"' || static_cast<unsigned char>(c) < 0x20) {
      return false;
    }
    length += c == '%' && source == EntrySource::Resolved;
  }
  return length <= kMaxBatchLine;
}

// The entry that a line hands to ngen, as cmd.exe reads a batch line: %% is one %, and in a found
// path every % must be so doubled.
std::string EntryOfLine(std::string_view line, EntrySource source) {
  Require(line.size() <= kMaxBatchLine, "no line is longer than cmd.exe reads");
  Require(line.size() >= kHead.size() + kTail.size() && line.substr(0, kHead.size()) == kHead &&
              line.substr(line.size() - kTail.size()) == kTail,
          "every line is one ngen install line");
  const std::string_view quoted =
      line.substr(kHead.size(), line.size() - kHead.size() - kTail.size());
  std::string entry;
  for (std::size_t i = 0; i < quoted.size(); ++i) {
    const char c = quoted[i];
    Require(c != '"', "no entry ends its quotes");
    Require(static_cast<unsigned char>(c) >= 0x20, "no entry holds a control byte");
    if (c == '%' && source == EntrySource::Resolved) {
      Require(i + 1 < quoted.size() && quoted[i + 1] == '%', "a found path's % is doubled");
      ++i;
    }
    entry.push_back(c);
  }
  return entry;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  const bool encode = (data[0] & 1) != 0;
  StringList names;
  StringList explicitPaths;
  std::size_t at = 1;
  while (at + 2 <= size && names.size() + explicitPaths.size() < 64) {
    const std::uint8_t control = data[at];
    std::size_t length = std::min<std::size_t>(data[at + 1], size - at - 2);
    at += 2;
    std::string entry(reinterpret_cast<const char *>(data + at), length);
    at += length;
    if ((control & 2) != 0 && at + 2 <= size) {
      entry.append(8040 + data[at + 1], static_cast<char>(data[at]));
      at += 2;
    }
    ((control & 1) != 0 ? explicitPaths : names).push_back(std::move(entry));
  }

  const std::string script = encode ? FormatInstallScript(names, explicitPaths, Encode)
                                    : FormatInstallScript(names, explicitPaths);

  struct Expected {
    std::string entry;
    EntrySource source;
  };
  std::vector<Expected> expected;
  for (const auto &[list, source] : {std::pair{&names, EntrySource::Resolved},
                                     std::pair{&explicitPaths, EntrySource::Explicit}}) {
    for (const std::string &entry : *list) {
      const std::optional<std::string> text = encode ? Encode(entry) : entry;
      if (text && Writable(*text, source)) {
        expected.push_back({*text, source});
      }
    }
  }

  std::size_t line = 0;
  std::size_t from = 0;
  while (from < script.size()) {
    const std::size_t end = script.find("\r\n", from);
    Require(end != std::string::npos, "every line ends in CR LF");
    Require(line < expected.size(), "no line is invented");
    Require(EntryOfLine(std::string_view(script).substr(from, end - from), expected[line].source) ==
                expected[line].entry,
            "each line hands ngen its entry, in order");
    ++line;
    from = end + 2;
  }
  Require(line == expected.size(), "no entry that can be written is lost");
  return 0;
}
