#pragma once

#include "common/string_list.h"
#include "common/text.h"

#include <string>
#include <string_view>

namespace tovrik::check {

// The words of a raw command line, the program's name first. Spaces and tabs outside double
// quotes separate words; the quotes group and are removed. A backslash is a character of its own,
// so "C:\Demo\" is C:\Demo\ as the user means it, where the C runtime would take the backslash as
// quoting the quote (no path holds a quote). A program that quotes by the runtime's rules writes a
// trailing backslash twice before the quote ("C:\x y\\"), so a run of backslashes right before a
// quote counts half, rounded up: both forms give C:\x y\ . In a double-byte code page a 0x5C
// trail byte (U+30BD is 0x83 0x5C) is no backslash.
StringList SplitCommandLine(std::string_view commandLine, LeadByteTest isLeadByte);

struct Options {
  std::string listFile; // empty: assemblies.txt in the current directory
  StringList roots;
  bool json = false;
  bool run = false;
  bool help = false;
  bool version = false;
};

// The options in the words after the program's name; error holds a one-line message on bad usage.
struct ParsedOptions {
  Options options;
  std::string error;
};
ParsedOptions ParseOptions(const StringList &words);

} // namespace tovrik::check
