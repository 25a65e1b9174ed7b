#include "run/options.h"

#include "platform/paths.h"
#include "run/report_words.h"

#include <atomic>
#include <iterator>
#include <optional>
#include <utility>

namespace tovrik {

StringList SplitCommandLine(std::string_view commandLine, LeadByteTest isLeadByte, bool *unclosed) {
  StringList words;
  std::string word;
  bool inWord = false; // also for a word that is only a pair of quotes: an empty root
  bool quoted = false;
  for (std::size_t i = 0; i < commandLine.size();) {
    const char c = commandLine[i];
    if ((c == ' ' || c == '\t') && !quoted) {
      if (inWord) {
        words.push_back(std::move(word));
        word.clear();
        inWord = false;
      }
      ++i;
      continue;
    }
    inWord = true;
    if (isLeadByte(static_cast<unsigned char>(c)) && i + 1 < commandLine.size()) {
      word.append(commandLine.substr(i, 2)); // no trail byte is a quote, a space or a tab
      i += 2;
      continue;
    }
    if (c == '\\') {
      std::size_t run = 0;
      while (i + run < commandLine.size() && commandLine[i + run] == '\\') {
        ++run;
      }
      const bool beforeQuote = i + run < commandLine.size() && commandLine[i + run] == '"';
      word.append(beforeQuote ? (run + 1) / 2 : run, '\\');
      i += run;
      continue;
    }
    if (c == '"') {
      quoted = !quoted;
    } else {
      word.push_back(c);
    }
    ++i;
  }
  if (inWord) {
    words.push_back(std::move(word));
  }
  if (unclosed != nullptr) {
    *unclosed = quoted;
  }
  return words;
}

namespace {

// A framework directory's name is one name (v4.0.30319): a separator or a drive would let it
// name an ngen.exe anywhere, and MSI properties that reach it may come from whoever starts the
// installer.
bool IsFrameworkName(const std::string &name) {
  if (name.empty() || name == "." || name == "..") {
    return false;
  }
  for (char c : name) {
    const bool plain = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                       c == '.' || c == '_' || c == '-';
    if (!plain) {
      return false;
    }
  }
  return true;
}

// ---- How each option with a value is read in and given back --------------------------------

constexpr ValueFault kTaken{};
constexpr ValueFault kNotTaken{ValueFault::Kind::NotTaken};

ValueFault TakeList(const std::string &value, Options &options) {
  options.listFile = value;
  return kTaken;
}
std::optional<std::string> GivenList(const Options &options) {
  return options.listFile.empty() ? std::nullopt : std::optional<std::string>(options.listFile);
}

constexpr std::pair<const char *, PlatformChoice> kPlatformWords[] = {
    {"32", PlatformChoice::Only32}, {"64", PlatformChoice::Only64}, {"all", PlatformChoice::All}};

ValueFault TakePlatforms(const std::string &value, Options &options) {
  for (const auto &[word, choice] : kPlatformWords) {
    if (value == word) {
      options.platforms = choice;
      return kTaken;
    }
  }
  return kNotTaken;
}
std::optional<std::string> GivenPlatforms(const Options &options) {
  for (const auto &[word, choice] : kPlatformWords) {
    if (options.platforms == choice) {
      return word;
    }
  }
  return std::nullopt;
}

ValueFault TakeFramework(const std::string &value, Options &options) {
  if (!IsFrameworkName(value)) {
    return kNotTaken;
  }
  options.framework = value;
  return kTaken;
}
std::optional<std::string> GivenFramework(const Options &options) {
  return options.framework;
}

ValueFault TakePriority(const std::string &value, Options &options) {
  if (value != "1" && value != "2" && value != "3") {
    return kNotTaken;
  }
  options.priority = value[0] - '0';
  return kTaken;
}
std::optional<std::string> GivenPriority(const Options &options) {
  return options.priority ? std::optional<std::string>(std::to_string(*options.priority))
                          : std::nullopt;
}

ValueFault TakeStartupLimit(const std::string &value, Options &options) {
  if (value.empty() || value.size() > 4 || value[0] == '0' ||
      value.find_first_not_of("0123456789") != std::string::npos || std::stoul(value) > 3600) {
    return kNotTaken;
  }
  options.startupLimit = static_cast<std::uint32_t>(std::stoul(value));
  return kTaken;
}
std::optional<std::string> GivenStartupLimit(const Options &options) {
  return options.startupLimit ? std::optional<std::string>(std::to_string(*options.startupLimit))
                              : std::nullopt;
}

// Handed to ngen inside one quoted argument, which a quote or a line end would break open.
ValueFault TakeNgenArgument(const std::string &value, std::optional<std::string> &into) {
  if (const auto byte = UnquotableByte(value)) {
    return ValueFault{ValueFault::Kind::Unquotable, *byte};
  }
  into = value;
  return kTaken;
}
ValueFault TakeExeConfig(const std::string &value, Options &options) {
  return TakeNgenArgument(value, options.context.exeConfig);
}
std::optional<std::string> GivenExeConfig(const Options &options) {
  return options.context.exeConfig;
}
ValueFault TakeAppBase(const std::string &value, Options &options) {
  return TakeNgenArgument(value, options.context.appBase);
}
std::optional<std::string> GivenAppBase(const Options &options) {
  return options.context.appBase;
}

ValueFault TakeLog(const std::string &value, Options &options) {
  options.logFile = value;
  return kTaken;
}
std::optional<std::string> GivenLog(const Options &options) {
  return options.logFile;
}

// ---- The table ------------------------------------------------------------------------------

// The builder of a row: Switch or Valued, then each setter that differs from the row's defaults
// (taken by the exports too, in the native image run).
struct Row : OptionRow {
  constexpr Row CheckOnly() const {
    Row row = *this;
    row.takers = Takers::CheckOnly;
    return row;
  }
  constexpr Row In(CheckRun checkRun) const {
    Row row = *this;
    row.run = checkRun;
    return row;
  }
  constexpr Row InstallOnly() const {
    Row row = *this;
    row.installOnly = true;
    return row;
  }
  constexpr Row OnlyWith(std::string_view other) const {
    Row row = *this;
    row.onlyWith = other;
    return row;
  }
  constexpr Row Path(PathRule rule) const {
    Row row = *this;
    row.path = rule;
    return row;
  }
  constexpr Row Refused(std::string (*sentence)(std::string_view value)) const {
    Row row = *this;
    row.notTaken = sentence;
    return row;
  }
  constexpr Row Help(const char *text) const {
    Row row = *this;
    row.help = text;
    return row;
  }
  constexpr Row Readme(const char *text) const {
    Row row = *this;
    row.readme = text;
    return row;
  }
};

constexpr Row Switch(std::string_view word, bool Options::*flag) {
  Row row;
  row.word = word;
  row.flag = flag;
  return row;
}

// shown names the value in the help and the README; needs says what it is where it is missing.
constexpr Row Valued(std::string_view word, const char *shown, const char *needs,
                     ValueFault (*take)(const std::string &, Options &),
                     std::optional<std::string> (*given)(const Options &)) {
  Row row;
  row.word = word;
  row.shown = shown;
  row.needs = needs;
  row.take = take;
  row.given = given;
  return row;
}

constexpr OptionRow kOptionRows[] = {
    Valued("--list", "FILE", "the list file's path", TakeList, GivenList)
        .In(CheckRun::Either)
        .Path(PathRule::CallersFile)
        .Help("the list file to read instead of assemblies.txt in the current directory")
        .Readme("the list file (default: `assemblies.txt` beside the DLL, which under NSIS and "
                "Inno Setup is a temporary folder: name it); the MSI exports have no default. A "
                "file on a disk of at most 1 MiB: a pipe, a device or `NUL`, and a larger file, "
                "give 2 unread (a list of a product's assemblies holds a few kilobytes)"),
    Switch("--json", &Options::jsonReport)
        .CheckOnly()
        .In(CheckRun::Script)
        .Help("the same report as one JSON document in UTF-8; a byte that does not convert from "
              "its code page appears as \\udcXX, XX its value (Python: surrogateescape)"),
    Switch("--run", &Options::carryOut)
        .CheckOnly()
        .In(CheckRun::Either)
        .Help("then do what the DLL does: write the script beside the list file, run it hidden "
              "through the system's cmd.exe, wait for it, and remove it"),
    Switch("--help", &Options::showHelp).CheckOnly().In(CheckRun::Alone).Help("this text"),
    Switch("--version", &Options::showVersion)
        .CheckOnly()
        .In(CheckRun::Alone)
        .Help("the version of this program and of the DLL it ships with"),
    Switch("--uninstall", &Options::uninstall)
        .CheckOnly()
        .Help("ngen uninstall \"<path>\" /silent in place of ngen install"),
    Valued("--platform", "32|64|all", "32, 64 or all", TakePlatforms, GivenPlatforms)
        .Refused(words::PlatformNotTaken)
        .Help("whose ngen: the 32-bit framework, the 64-bit ones (Framework64, and on ARM64 "
              "FrameworkArm64 where it exists), or all the machine has (the default)")
        .Readme("whose ngen runs: the machine's 32-bit framework, its 64-bit one (and on ARM64 "
                "`FrameworkArm64` where it exists), or all the machine has (default)"),
    Valued("--framework", "VERSION", "the framework directory's name", TakeFramework,
           GivenFramework)
        .Refused(words::FrameworkNotTaken)
        .Help("the framework directory's name (default v4.0.30319; v2.0.50727 for assemblies of "
              ".NET 2.0 to 3.5)")
        .Readme("the framework directory's name: `v4.0.30319` (default), `v2.0.50727` for "
                "assemblies of .NET 2.0 to 3.5"),
    Valued("--priority", "1|2|3", "1, 2 or 3", TakePriority, GivenPriority)
        .InstallOnly()
        .Refused(words::PriorityNotTaken)
        .Help("install only: /queue:N in place of /queue")
        .Readme("install only: `/queue:N` in place of `/queue`"),
    Switch("--startup-first", &Options::startupFirst)
        .InstallOnly()
        .Help("install only: the programs the list names and --exe-config's file at /queue:1, "
              "then ngen executeQueuedItems 1 once on each platform that queued one, waited for "
              "up to --startup-limit")
        .Readme("install only: the programs the list names (an image whose header marks no DLL) "
                "and the file `--exe-config` names at `/queue:1`, the others at `--priority`; "
                "then `ngen executeQueuedItems 1` once for each platform that queued one, so that "
                "their images are made before the call returns (see "
                "[Start-up first](#start-up-first))"),
    Valued("--startup-limit", "SECONDS", "a number of seconds", TakeStartupLimit, GivenStartupLimit)
        .InstallOnly()
        .OnlyWith("--startup-first")
        .Refused(words::StartupLimitNotTaken)
        .Help("with --startup-first: end each platform's compile after SECONDS (1 to 3600, "
              "default 300); what it had not compiled stays queued")
        .Readme("with `--startup-first`: how long each platform's compile may take, 1 to 3600 "
                "seconds (default 300); one that runs longer is ended, the report says so, and "
                "what it had not compiled stays in ngen's queue"),
    Valued("--exe-config", "FILE", "the application's executable", TakeExeConfig, GivenExeConfig)
        .Path(PathRule::NgenPath)
        .Help("/ExeConfig:FILE to every ngen run: bind as the application FILE (its executable) "
              "does, with its configuration; a full path")
        .Readme("`/ExeConfig:FILE` to every ngen run, install and uninstall: for assemblies an "
                "application loads with its own configuration, FILE being its executable"),
    Valued("--app-base", "DIR", "the application's directory", TakeAppBase, GivenAppBase)
        .Path(PathRule::NgenPath)
        .Help("/AppBase:DIR to every ngen run: the application's base directory; a full path")
        .Readme("`/AppBase:DIR` to every ngen run, install and uninstall: for assemblies an "
                "application loads from its own folder"),
    Valued("--log", "FILE", "the log file's path", TakeLog, GivenLog)
        .Path(PathRule::CallersLog)
        .Help("also append the report to FILE, in UTF-8, a file of its own (never a link)")
        .Readme("append the report, UTF-8, to a file of its own: where it is a link (a reparse "
                "point, or a file with more than one name), where a folder link or a mount point "
                "on its path leads elsewhere, or where it is no file on a disk, the call gives 2, "
                "starts nothing, and deletes the file again if it created it (a SUBST or mapped "
                "drive is no link); a log its disk cannot hold whole makes the result at least 1"),
    Switch("--strict", &Options::strict)
        .Help("for the installer exports' Windows Installer form: fail the install unless every "
              "entry was done; accepted here and without effect")
        .Readme("an MSI install in the script (deferred) or before it (immediate) fails the "
                "installer (`ERROR_INSTALL_FAILURE`) unless the result is 0; at commit it has no "
                "effect, and the report says why; a removal and a rollback never fail"),
    Switch("--update", &Options::update)
        .InstallOnly()
        .Help("install only: then ngen update /queue once on each platform that ran")
        .Readme("install only: after the installs, `ngen update /queue` once for each platform "
                "that ran, so that images that depend on what was just replaced are made again "
                "(after servicing)"),
};

const OptionRow *RowOf(std::string_view word) {
  for (const OptionRow &row : kOptionRows) {
    if (row.word == word) {
      return &row;
    }
  }
  return nullptr;
}

bool LooksLikeOption(const std::string &word) {
  return word.compare(0, 2, "--") == 0;
}

bool IsExport(Reader reader) {
  return reader != Reader::Check;
}

bool TakesOption(Reader reader, const OptionRow &row) {
  return row.takers == Takers::CheckAndExports || !IsExport(reader);
}

std::optional<std::string> GivenValue(const OptionRow &row, const Options &options) {
  if (row.flag != nullptr) {
    return options.*row.flag ? std::optional<std::string>("") : std::nullopt;
  }
  return row.given(options);
}

// ---- Reading the words ----------------------------------------------------------------------

// The first word that breaks the grammar, and how; the validator says it.
struct WordFault {
  enum class Kind { None, AfterRoots, Unknown, CheckOnly, NoValue, Value } kind = Kind::None;
  std::string word;
  const OptionRow *row = nullptr;
  std::string value;     // for Value
  ValueFault valueFault; // for Value
};

// Reads every option and root out of the words, whatever breaks the grammar; yields the first
// word that does.
WordFault ReadWords(const StringList &words, Reader reader, Options &options) {
  using Kind = WordFault::Kind;
  WordFault first;
  const auto note = [&first](Kind kind, const std::string &word, const OptionRow *row) {
    if (first.kind == Kind::None) {
      first.kind = kind;
      first.word = word;
      first.row = row;
    }
  };
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string &word = words[i];
    const OptionRow *row = RowOf(word);
    const bool looksLikeOption = LooksLikeOption(word);
    if (looksLikeOption && !options.roots.empty()) {
      note(Kind::AfterRoots, word, row);
    }
    if (row == nullptr) {
      if (looksLikeOption) {
        note(Kind::Unknown, word, row);
      } else {
        options.roots.push_back(word);
      }
      continue;
    }
    if (!TakesOption(reader, *row)) {
      note(Kind::CheckOnly, word, row);
    }
    if (row->run == CheckRun::NativeImages) {
      options.mode = RunMode::NativeImages;
    }
    if (row->flag != nullptr) {
      options.*row->flag = true;
      continue;
    }
    // A value is never another option: "--list --strict" names no list, and stays strict.
    if (i + 1 == words.size() || words[i + 1].empty() || LooksLikeOption(words[i + 1])) {
      note(Kind::NoValue, word, row);
      i += i + 1 < words.size() && words[i + 1].empty() ? 1 : 0;
      continue;
    }
    const std::string &value = words[++i];
    const ValueFault fault = row->take(value, options);
    if (fault.kind != ValueFault::Kind::None && first.kind == Kind::None) {
      note(Kind::Value, word, row);
      first.value = value;
      first.valueFault = fault;
    }
  }
  return first;
}

// ---- The validator --------------------------------------------------------------------------

// Every refusal of the grammar, in this order: an unclosed quote, the first word that breaks the
// grammar, then the rules over what the words ask for; the first one found is the one line that
// says why. A log whose path is refused is dropped from the options, so that it is never opened
// and no refusal is written through it.
std::string RefusalOf(const WordFault &first, bool unclosed, Reader reader, Options &options) {
  std::string refusal;
  const auto refuse = [&refusal](std::string why) {
    if (refusal.empty()) {
      refusal = std::move(why);
    }
  };
  if (unclosed) {
    refuse(words::QuoteNotClosed());
  }
  switch (first.kind) {
  case WordFault::Kind::AfterRoots:
    refuse(words::OptionAfterRoots(first.word));
    break;
  case WordFault::Kind::Unknown:
    refuse(words::UnknownOption(first.word));
    break;
  case WordFault::Kind::CheckOnly:
    refuse(words::CheckOnlyOption(first.word));
    break;
  case WordFault::Kind::NoValue:
    refuse(words::OptionNeedsValue(first.word, first.row->needs));
    break;
  case WordFault::Kind::Value:
    refuse(first.valueFault.kind == ValueFault::Kind::Unquotable
               ? words::NotOneNgenArgument(first.word, first.valueFault.byte)
               : first.row->notTaken(first.value));
    break;
  case WordFault::Kind::None:
    break;
  }
  const bool nativeImages = options.mode == RunMode::NativeImages;
  for (const OptionRow &row : kOptionRows) {
    if (row.installOnly && options.uninstall && GivenValue(row, options)) {
      refuse(words::InstallOnly(row.word));
    }
  }
  for (const OptionRow &row : kOptionRows) {
    if (!row.onlyWith.empty() && GivenValue(row, options) &&
        !GivenValue(*RowOf(row.onlyWith), options)) {
      refuse(words::OnlyWith(row.word, row.onlyWith));
    }
  }
  for (const OptionRow &row : kOptionRows) {
    if (row.run == CheckRun::Script && nativeImages && GivenValue(row, options)) {
      refuse(words::ScriptReportOnly(row.word));
    }
  }
  // Every path a caller names is a full path to a file on a disk. A root that is not would be
  // taken against the installer's current drive or directory: an undefined property
  // ("[INSTALLDIR]" with nothing in it) would walk a whole drive and hand ngen whatever it holds,
  // elevated. ngen runs in its own directory, which a partial --exe-config or --app-base would be
  // taken against. A device or a pipe opens no file, and a pipe's server answers whatever reads
  // it. tovrik-check's user types the line where they stand: its list and log may be relative.
  if (nativeImages) {
    for (const std::string &root : options.roots) {
      if (const PathFault fault = FaultOfPath(root); fault != PathFault::None) {
        refuse(words::RootRefused(root, fault));
      }
    }
    for (const OptionRow &row : kOptionRows) {
      if (row.path != PathRule::NgenPath) {
        continue;
      }
      if (const std::optional<std::string> path = GivenValue(row, options)) {
        if (const PathFault fault = FaultOfPath(*path); fault != PathFault::None) {
          refuse(words::OptionPathRefused(row.word, *path, fault));
        }
      }
    }
  }
  for (const OptionRow &row : kOptionRows) {
    if (row.path != PathRule::CallersFile && row.path != PathRule::CallersLog) {
      continue;
    }
    const std::optional<std::string> path = GivenValue(row, options);
    const PathFault fault = path ? FaultOfPath(*path) : PathFault::None;
    if (fault != PathFault::None && (IsExport(reader) || !IsRelativeFault(fault))) {
      refuse(words::OptionPathRefused(row.word, *path, fault));
      if (row.path == PathRule::CallersLog) {
        options.logFile.reset();
      }
    }
  }
  if (options.listBelowRoots && options.listFile.empty()) {
    refuse(words::ListNotNamedUnderInstaller());
  }
  return refusal;
}

std::atomic<std::size_t> linesParsed{0};

ParsedOptions Parse(const StringList &words, Reader reader, bool unclosed) {
  linesParsed.fetch_add(1, std::memory_order_relaxed);
  ParsedOptions parsed;
  Options &options = parsed.options;
  options.mode = IsExport(reader) ? RunMode::NativeImages : RunMode::Script;
  options.uninstall = reader == Reader::UninstallExport || reader == Reader::MsiUninstallExport;
  options.listBelowRoots =
      reader == Reader::MsiInstallExport || reader == Reader::MsiUninstallExport;
  const WordFault first = ReadWords(words, reader, options);
  parsed.refusal = RefusalOf(first, unclosed, reader, options);
  return parsed;
}

} // namespace

const OptionTable kOptionTable{kOptionRows, std::size(kOptionRows)};

NgenAction ActionOf(const Options &options) {
  return options.uninstall ? NgenAction::Uninstall : NgenAction::Install;
}

PlatformChoice PlatformsOf(const Options &options) {
  return options.platforms.value_or(PlatformChoice::All);
}

std::string FrameworkOf(const Options &options) {
  return options.framework.value_or(kDefaultFramework);
}

std::uint32_t StartupLimitOf(const Options &options) {
  return options.startupLimit.value_or(kDefaultStartupLimit);
}

std::size_t LinesParsed() {
  return linesParsed.load(std::memory_order_relaxed);
}

ParsedOptions ParseOptions(const StringList &words, Reader reader) {
  return Parse(words, reader, false);
}

ParsedOptions ParseArgumentLine(std::string_view line, LeadByteTest isLeadByte, Reader reader) {
  bool unclosed = false;
  StringList words = SplitCommandLine(line, isLeadByte, &unclosed);
  if (reader == Reader::Check && !words.empty()) {
    words.erase(words.begin()); // the program's own name
  }
  return Parse(words, reader, unclosed);
}

ParsedOptions ReadArgumentLine(std::string_view utf8Line, Reader reader) {
  // No byte of a UTF-8 character above U+007F is a quote, a space or a backslash.
  return ParseArgumentLine(utf8Line, NoLeadBytes, reader);
}

ParsedOptions ReadArgumentLine(std::u16string_view line, Reader reader) {
  const std::optional<std::string> utf8 = Utf8FromUtf16(line);
  ParsedOptions parsed = ReadArgumentLine(utf8 ? *utf8 : Utf8ShownFromUtf16(line), reader);
  if (!utf8 && parsed.refusal.empty()) {
    parsed.refusal = words::LoneSurrogateInLine();
  }
  return parsed;
}

std::string FormatOptions(const Options &options, Reader reader) {
  std::string line;
  const auto add = [&line](const std::string &word) { line += (line.empty() ? "" : " ") + word; };
  for (const OptionRow &row : kOptionRows) {
    const std::optional<std::string> value = GivenValue(row, options);
    if (!value || !TakesOption(reader, row)) {
      continue;
    }
    add(std::string(row.word));
    if (row.flag == nullptr) {
      add(QuotedArgument(*value));
    }
  }
  for (const std::string &root : options.roots) {
    add(QuotedArgument(root));
  }
  return line;
}

} // namespace tovrik
