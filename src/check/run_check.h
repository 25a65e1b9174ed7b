#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace tovrik::check {

// Where the program's output goes: bytes as they stand.
using Output = std::function<void(std::string_view bytes)>;

// The whole program for a raw command line: the report on out, a one-line message on err for bad
// usage or an unreadable list file. Yields the exit code: 0 when every entry would be queued as
// meant, 1 when some would not, 2 on bad usage or an unreadable list file.
int RunCheck(std::u16string_view commandLine, const Output &out, const Output &err);

// The help (--help), its lines about the options laid out from the table of options; and its
// first lines, each form of the command line.
std::string HelpText();
std::string UsageLines();

} // namespace tovrik::check
