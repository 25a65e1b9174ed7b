#pragma once

#include "common/string_list.h"
#include "common/text.h"
#include "ngen/native_images.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// The one grammar of an argument line, which tovrik-check and the library's installer exports
// share: how a line splits into words, which options there are (one table), who takes each, every
// reason a line is refused (one validator), and the line that says the options again.

namespace tovrik {

// The words of a raw command line. Spaces and tabs outside double quotes separate words; the
// quotes group and are removed. A backslash is a character of its own, so "C:\Demo\" is the
// C:\Demo\ the user means, where the C runtime would take the backslash as quoting the quote (no
// path holds a quote). A program that quotes by the runtime's rules writes a trailing backslash
// twice before the quote ("C:\x y\\"), so a run of backslashes right before a quote counts half,
// rounded up: both forms give C:\x y\ . An unclosed quote runs to the end, as the runtime reads it.
// In a double-byte code page a 0x5C trail byte (U+30BD is 0x83 0x5C) is no backslash; in UTF-8 no
// byte of a character above U+007F is ASCII.
StringList SplitCommandLine(std::string_view commandLine, LeadByteTest isLeadByte,
                            bool *unclosed = nullptr);

// Who reads a line: tovrik-check, or an installer export, whose action is its own; the MSI
// exports, under Windows Installer, run from a temporary copy of the library, so their line names
// the list and the list lies below one of the roots.
enum class Reader { Check, InstallExport, UninstallExport, MsiInstallExport, MsiUninstallExport };

// Which run a line asks for: the script that ProcessFiles writes (tovrik-check's first form), or
// the framework's own ngen started directly (every export, and tovrik-check given any option of
// that run).
enum class RunMode { Script, NativeImages };

// What the words of an argument line ask for.
struct Options {
  std::string listFile; // empty: the default list file
  StringList roots;
  RunMode mode = RunMode::Script;
  std::optional<PlatformChoice> platforms; // none given: every platform the machine has
  std::optional<std::string> framework;    // the framework directory's name; none: v4.0.30319
  std::optional<int> priority;             // 1 to 3
  // The start-up entries (programs, and --exe-config's file) at priority 1, and each platform's
  // priority-1 queue compiled before the call returns, for at most startupLimit seconds.
  bool startupFirst = false;
  std::optional<std::uint32_t> startupLimit; // 1 to 3600
  std::optional<std::string> logFile;
  AppContext context;     // --exe-config and --app-base, handed to every ngen run
  bool strict = false;    // the MSI install export fails the install unless every entry was done
  bool update = false;    // ngen update once for each platform that ran, after the installs
  bool uninstall = false; // --uninstall, or an uninstall export
  bool listBelowRoots = false; // an MSI export's: the list must lie below one of the roots on disk
  bool jsonReport = false;     // tovrik-check's report on the script as JSON
  bool carryOut = false;       // tovrik-check does what it shows (--run)
  bool showHelp = false;
  bool showVersion = false;
};

// What the native image run makes of the options where they leave the choice to it.
NgenAction ActionOf(const Options &options);
PlatformChoice PlatformsOf(const Options &options);
std::string FrameworkOf(const Options &options);
// The start-up compile's limit in seconds: a few minutes unless given.
inline constexpr std::uint32_t kDefaultStartupLimit = 300;
std::uint32_t StartupLimitOf(const Options &options);

// ---- The table of options ------------------------------------------------------------------

// Who takes an option: tovrik-check alone, or the installer exports too.
enum class Takers { CheckOnly, CheckAndExports };

// Which of tovrik-check's runs an option belongs to: the script's, the native image run's (giving
// it asks tovrik-check for that run), either, or none (it stands alone).
enum class CheckRun { Script, NativeImages, Either, Alone };

// How the validator holds the path an option names: not at all; as a path handed to ngen, which
// runs in its own directory (a full path, whenever the run is the native image run); as the
// caller's file (a full path from an export; tovrik-check's may be relative to where its user
// stands); the same for the log, which is never opened where its path is refused.
enum class PathRule { None, NgenPath, CallersFile, CallersLog };

// Why an option's value is not taken: none of those it takes, or a byte in it that cannot stand
// inside the one quoted argument ngen is handed.
struct ValueFault {
  enum class Kind { None, NotTaken, Unquotable } kind = Kind::None;
  unsigned char byte = 0; // for Unquotable
};

// One option: its word, its value (or that it is a switch), who takes it, where tovrik-check's
// help and the README say it, the rules the validator holds it to, and how it is read into the
// options and written back.
struct OptionRow {
  std::string_view word;
  const char *shown = "";      // its value as the help and the README name it: FILE, 32|64|all
  const char *needs = nullptr; // what its value is, as the refusal says it is missing
  Takers takers = Takers::CheckAndExports;
  CheckRun run = CheckRun::NativeImages;
  bool installOnly = false;
  std::string_view onlyWith = {}; // the option it means something beside, where it needs one
  PathRule path = PathRule::None;
  // A switch turns one flag on. An option with a value reads it in (or says why it does not), and
  // gives it back where the options hold one.
  bool Options::*flag = nullptr;
  ValueFault (*take)(const std::string &value, Options &options) = nullptr;
  std::optional<std::string> (*given)(const Options &options) = nullptr;
  std::string (*notTaken)(std::string_view value) = nullptr; // the refusal of a value not taken
  const char *help = "";   // tovrik-check's help: one line's text, wrapped where it is laid out
  const char *readme = ""; // the README's table of the exports' options (Markdown)
};

// Every option, one row each, in the order tovrik-check's help lists them (the README's table
// lists the exports' in the same order).
struct OptionTable {
  const OptionRow *rows;
  std::size_t count;
  const OptionRow *begin() const { return rows; }
  const OptionRow *end() const { return rows + count; }
};
extern const OptionTable kOptionTable;

// ---- Reading a line, and writing it back ---------------------------------------------------

// The options of a line's words, or the one line saying why it is refused. Every option found
// among the words is taken even when the line is refused, so that --strict is known whatever else
// is wrong.
struct ParsedOptions {
  Options options;
  std::string refusal;
};
ParsedOptions ParseOptions(const StringList &words, Reader reader);

// How many word lists have been parsed in this process (ParseOptions, ParseArgumentLine), so that
// a test can hold each installer action to one parse of its line. A parse is pure and leaves no
// other trace (no platform call, no line), so this count, one relaxed add a parse, is the one
// thing outside that can see a second one.
std::size_t LinesParsed();
// A whole raw line: split, then parsed; an unclosed quote is refused too. tovrik-check's line
// starts with the program's name, which is not an option.
ParsedOptions ParseArgumentLine(std::string_view line, LeadByteTest isLeadByte, Reader reader);

// The one reader of a way in's argument line, in UTF-8 (an installer's CustomActionData) or in
// the UTF-16 the stdcall exports, the NSIS plug-in and tovrik-check's command line come in. A
// lone surrogate in UTF-16 names no path: the line is refused for it, unless the grammar refuses
// it first, and still read with U+FFFD in its place, so that its --log says why.
ParsedOptions ReadArgumentLine(std::string_view utf8Line, Reader reader);
ParsedOptions ReadArgumentLine(std::u16string_view line, Reader reader);

// The options as a line that the reader parses back to them: each option that is given, in the
// table's order, each value and root in double quotes (tovrik-check's program name not included).
std::string FormatOptions(const Options &options, Reader reader);

} // namespace tovrik
