#pragma once

#include "platform/platform.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The framework's own ngen, started directly: which one for each platform of the machine, the
// command line that hands it one path, and one run of it. No batch file and no cmd.exe stand in
// between, so no code page conversion, % expansion or line limit applies.

namespace tovrik {

enum class NgenAction { Install, Uninstall };

// Whose ngen a run starts: the machine's 32-bit framework, its 64-bit ones, or both.
enum class PlatformChoice { Only32, Only64, All };

// A framework of the machine, one per bitness: a native image serves only processes of its own.
enum class NgenPlatform { X86, X64, Arm64 };

inline constexpr char kDefaultFramework[] = "v4.0.30319";

// "32", "64" or "arm64", as the report names it.
const char *PlatformName(NgenPlatform platform);

// The platforms a choice asks for on this machine. A required one whose ngen is missing is a run
// not done as meant; the ARM64 framework is taken where it exists. asked64OnA32BitWindows: the
// choice named the 64-bit platform, which this Windows does not have.
struct PlatformPick {
  NgenPlatform platform;
  bool required;
};
struct PlatformPicks {
  std::vector<PlatformPick> platforms;
  bool asked64OnA32BitWindows = false;
};
PlatformPicks ChoosePlatforms(PlatformChoice choice, const platform::Machine &machine);

// <windows>\Microsoft.NET\<Framework|Framework64|FrameworkArm64>\<version>\ngen.exe
std::string NgenPath(const std::string &windowsDirectory, NgenPlatform platform,
                     const std::string &version);

// An application's context, for assemblies that an application loads with its own configuration
// or from its own folder: ngen then binds their dependencies as that application's loader would,
// and removes an image only for the context it was made in.
struct AppContext {
  std::optional<std::string> exeConfig; // the executable whose configuration binds (/ExeConfig:)
  std::optional<std::string> appBase;   // the application's base directory (/AppBase:)
};

// What ngen is asked for one path: install "<path>" /queue /silent (/queue:N with a priority), or
// uninstall "<path>" /silent, with /ExeConfig:"<file>" and /AppBase:"<directory>" after the path
// where the context has them. Each path is quoted as ngen's C runtime reads it back, backslashes
// before the closing quote doubled; none may hold a double quote or a control byte.
std::string NgenArguments(NgenAction action, std::string_view path, std::optional<int> priority,
                          const AppContext &context = {});

// The whole command line of an ngen run: its own path quoted, then its arguments.
std::string NgenCommandLine(const std::string &ngenPath, const std::string &arguments);

// What an ngen wrote that a report keeps of one run: a chatty one must not fill an installer's log.
inline constexpr std::size_t kNgenOutputLimit = 64 * 1024;

// What ngen is asked after the installs, once for each platform that ran: to rebuild the images
// that depend on what servicing has changed.
inline constexpr char kNgenUpdateArguments[] = "update /queue";

// What ngen is asked after the installs where the start-up entries go first, once for each
// platform that queued one at priority 1: to compile the jobs queued at that priority now, and
// return when they are done ("executeQueuedItems [1|2|3]: Execute queued compilation jobs. If a
// priority is specified, compilation jobs with greater or equal priority are executed"; priority
// 1 is the highest, so this takes priority 1 alone). Jobs of other products queued at 1 are
// compiled too: the queue is the machine's.
inline constexpr char kNgenCompileArguments[] = "executeQueuedItems 1";

// One run of an ngen, both texts UTF-8: started hidden in its own directory (not the installer's,
// which may be the user's Downloads folder, where DLLs could be planted beside it), its output (in
// the console's code page) kept up to kNgenOutputLimit, and waited for without a time limit unless
// one is given.
platform::ProgramRun RunNgen(const std::string &ngenPath, const std::string &arguments,
                             const platform::RunLimit *limit = nullptr);

// The lines of a program's output: split at each LF, the CRs before it removed (CR LF and CR CR LF
// both end a line), an unended last line kept, and an empty end after the last line end dropped.
std::vector<std::string> OutputLines(std::string_view output);

} // namespace tovrik
