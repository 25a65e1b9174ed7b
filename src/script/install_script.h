#pragma once

#include "common/string_list.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tovrik {

// Where an entry's text came from decides how it may be written.
enum class EntrySource {
  Resolved, // built from names found on disk: literal text
  Explicit, // the list author's own text, which may rely on cmd expanding %VARIABLE%
};

// cmd.exe reads at most this many characters of a batch line and runs the rest as a new command.
inline constexpr std::size_t kMaxBatchLine = 8191;

// The batch line that queues one entry, without its line end: ngen install "<entry>" /queue
// /silent. Nullopt where the entry cannot stand as one quoted argument on one line.
std::optional<std::string> FormatScriptLine(std::string_view entry, EntrySource source);

// An entry's text in the code page that cmd.exe reads the script in; nullopt where it has none.
using EntryEncoder = std::function<std::optional<std::string>(const std::string &entry)>;

// The whole script: a line for each name, then for each explicit path, each ending in CR LF.
// Without an encoder the entries are taken as they stand.
std::string FormatInstallScript(const StringList &assemblyNames, const StringList &explicitPaths,
                                const EntryEncoder &encode = nullptr);

// The interpreter's command line for a script: every switch before /C, and /S so that cmd.exe
// strips exactly the outer pair of quotes and keeps the path's own quotes around it.
std::string InstallCommandLine(const std::string &scriptPath);

// An entry in the console (OEM) code page, through the platform's conversions.
std::optional<std::string> EncodeForConsole(const std::string &entry);

// Writes the script "tovrik.bat" into the directory (text that is empty or ends in a backslash)
// and yields its path, or the empty string when it cannot be opened.
std::string WriteInstallScriptIn(const std::string &directory, const StringList &assemblyNames,
                                 const StringList &explicitPaths);
std::string WriteInstallScript(const StringList &assemblyNames, const StringList &explicitPaths);

// Writes the script, runs it hidden through the system's cmd.exe, waits for it with no time
// limit, and removes it.
void RunInstallScriptIn(const std::string &directory, const StringList &assemblyNames,
                        const StringList &explicitPaths);
void RunInstallScript(const StringList &assemblyNames, const StringList &explicitPaths);

} // namespace tovrik
