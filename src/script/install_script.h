#pragma once

#include "common/entry.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrik {

// Where an entry's text came from decides how it may be written.
enum class EntrySource {
  Resolved, // built from names found on disk: literal text
  Explicit, // the list author's own text, which may rely on cmd expanding %VARIABLE%
};

// cmd.exe reads at most this many characters of a batch line and runs the rest as a new command.
inline constexpr std::size_t kMaxBatchLine = 8191;

// The batch line that queues one entry, without its line end: ngen install "<entry>" /queue
// /silent. Nullopt where the entry cannot stand as one quoted argument on one line; why says why.
std::optional<std::string> FormatScriptLine(std::string_view entry, EntrySource source,
                                            LeftOut *why = nullptr);

// The whole script, in the console code page: a line for each found name, then for each explicit
// path, each ending in CR LF. With noteLines each entry that hands a path on gets, in its
// details, what became of it in the script.
std::string FormatInstallScript(std::vector<Entry> &entries, bool noteLines = false);

// The system's own cmd.exe by full path, or nullopt where the system directory cannot be had. A
// search would try the installer's directory and the current directory first, where anybody may
// have put a cmd.exe.
std::optional<std::string> InterpreterPath();

// The interpreter's command line for a script: every switch before /C, and /S so that cmd.exe
// strips exactly the outer pair of quotes and keeps the path's own quotes around it.
std::string InstallCommandLine(const std::string &scriptPath);

// Writes the script into the directory and yields its path, or the empty string when it cannot
// be opened.
std::string WriteInstallScript(const std::string &directory, std::string_view script);

// Writes the script, runs it hidden through the system's cmd.exe, waits for it with no time
// limit, and removes it.
void RunInstallScript(const std::string &directory, std::string_view script);

} // namespace tovrik
