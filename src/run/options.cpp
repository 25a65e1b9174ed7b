#include "run/options.h"

#include "common/paths.h"
#include "run/report_words.h"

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

enum class Option {
  List,
  Platform,
  Framework,
  Priority,
  Log,
  ExeConfig,
  AppBase,
  Strict,
  Update,
  Uninstall,
  Json,
  Run,
  Help,
  Version
};

// Every option, with what its value is (none for a switch), whether it is tovrik-check's alone,
// and whether it asks tovrik-check for the native image run.
struct OptionWord {
  std::string_view name;
  Option option;
  const char *value;
  bool checkOnly;
  bool nativeImages;
};

constexpr OptionWord kOptions[] = {
    {"--list", Option::List, "the list file's path", false, false},
    {"--platform", Option::Platform, "32, 64 or all", false, true},
    {"--framework", Option::Framework, "the framework directory's name", false, true},
    {"--priority", Option::Priority, "1, 2 or 3", false, true},
    {"--log", Option::Log, "the log file's path", false, true},
    {"--exe-config", Option::ExeConfig, "the application's executable", false, true},
    {"--app-base", Option::AppBase, "the application's directory", false, true},
    {"--strict", Option::Strict, nullptr, false, true},
    {"--update", Option::Update, nullptr, false, true},
    {"--uninstall", Option::Uninstall, nullptr, true, true},
    {"--json", Option::Json, nullptr, true, false},
    {"--run", Option::Run, nullptr, true, false},
    {"--help", Option::Help, nullptr, true, false},
    {"--version", Option::Version, nullptr, true, false},
};

const OptionWord *FindOption(std::string_view word) {
  for (const OptionWord &known : kOptions) {
    if (known.name == word) {
      return &known;
    }
  }
  return nullptr;
}

// Takes one option's value into the options; the reason it is refused otherwise.
std::string TakeValue(Option option, const std::string &value, Options &options) {
  switch (option) {
  case Option::List:
    options.listFile = value;
    break;
  case Option::Log:
    options.logFile = value;
    break;
  case Option::ExeConfig:
  case Option::AppBase:
    // Handed to ngen inside one quoted argument, which a quote or a line end would break open.
    if (const auto byte = UnquotableByte(value)) {
      return std::string(option == Option::ExeConfig ? "--exe-config" : "--app-base") +
             " cannot be handed to ngen as one argument: " +
             words::Unquotable(*byte, words::Carrier::CommandLine);
    }
    (option == Option::ExeConfig ? options.context.exeConfig : options.context.appBase) = value;
    break;
  case Option::Platform:
    if (value == "32") {
      options.platform = PlatformChoice::Only32;
    } else if (value == "64") {
      options.platform = PlatformChoice::Only64;
    } else if (value == "all") {
      options.platform = PlatformChoice::All;
    } else {
      return "--platform takes 32, 64 or all, not " + value;
    }
    break;
  case Option::Framework:
    if (!IsFrameworkName(value)) {
      return "--framework takes a framework directory's name such as v4.0.30319, not " + value;
    }
    options.framework = value;
    break;
  case Option::Priority:
    if (value != "1" && value != "2" && value != "3") {
      return "--priority takes 1, 2 or 3, not " + value;
    }
    options.priority = value[0] - '0';
    break;
  default:
    break;
  }
  return std::string();
}

void TakeSwitch(Option option, Options &options) {
  switch (option) {
  case Option::Strict:
    options.strict = true;
    break;
  case Option::Update:
    options.update = true;
    break;
  case Option::Uninstall:
    options.uninstall = true;
    break;
  case Option::Json:
    options.json = true;
    break;
  case Option::Run:
    options.run = true;
    break;
  case Option::Help:
    options.help = true;
    break;
  case Option::Version:
    options.version = true;
    break;
  default:
    break;
  }
}

constexpr char kUnclosedQuote[] = "a double quote is not closed";

bool IsOptionWord(const std::string &word) {
  return word.compare(0, 2, "--") == 0;
}

} // namespace

ParsedOptions ParseOptions(const StringList &words, Reader reader) {
  ParsedOptions parsed;
  Options &options = parsed.options;
  const bool check = reader == Reader::Check;
  options.nativeImages = !check;
  options.uninstall = reader == Reader::UninstallExport;
  // The first reason wins; the words after it are still read for the options they hold.
  const auto refuse = [&parsed](std::string why) {
    if (parsed.error.empty()) {
      parsed.error = std::move(why);
    }
  };
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string &word = words[i];
    const OptionWord *known = FindOption(word);
    const bool looksLikeOption = IsOptionWord(word);
    if (looksLikeOption && !options.roots.empty()) {
      refuse(word + " stands after the roots: options come first");
    }
    if (known == nullptr) {
      if (looksLikeOption) {
        refuse("unknown option " + word);
      } else {
        options.roots.push_back(word);
      }
      continue;
    }
    if (known->checkOnly && !check) {
      refuse(word + " is tovrik-check's, not the library's");
    }
    options.nativeImages = options.nativeImages || known->nativeImages;
    if (known->value == nullptr) {
      TakeSwitch(known->option, options);
      continue;
    }
    // A value is never another option: "--list --strict" names no list, and stays strict.
    if (i + 1 == words.size() || words[i + 1].empty() || IsOptionWord(words[i + 1])) {
      refuse(word + " needs " + known->value);
      i += i + 1 < words.size() && words[i + 1].empty() ? 1 : 0;
      continue;
    }
    refuse(TakeValue(known->option, words[++i], options));
  }
  if (options.priority && options.uninstall) {
    refuse("--priority is for install only");
  }
  if (options.update && options.uninstall) {
    refuse("--update is for install only");
  }
  if (check && options.json && options.nativeImages) {
    refuse("--json is for the script's report; the ngen options' report is text");
  }
  // Every path a caller names is a full path to a file on a disk. A root that is not would be
  // taken against the installer's current drive or directory: an undefined property
  // ("[INSTALLDIR]" with nothing in it) would walk a whole drive and hand ngen whatever it holds,
  // elevated. ngen runs in its own directory, which a partial --exe-config or --app-base would be
  // taken against. A device or a pipe opens no file, and a pipe's server answers whatever reads
  // it. tovrik-check's user types the line where they stand: its list and log may be relative.
  const bool exportReader = !check;
  if (options.nativeImages) {
    for (const std::string &root : options.roots) {
      if (const PathFault fault = FaultOfPath(root); fault != PathFault::None) {
        refuse(words::PathRefused("the root", root, fault));
      }
    }
    for (const auto &[name, path] : {std::pair{"--exe-config", &options.context.exeConfig},
                                     std::pair{"--app-base", &options.context.appBase}}) {
      if (const PathFault fault = *path ? FaultOfPath(**path) : PathFault::None;
          fault != PathFault::None) {
        refuse(words::PathRefused(std::string("the path of ") + name, **path, fault));
      }
    }
  }
  const auto refusedFile = [exportReader](const std::string &path) {
    const PathFault fault = FaultOfPath(path);
    return fault != PathFault::None && (exportReader || !IsRelativeFault(fault)) ? fault
                                                                                 : PathFault::None;
  };
  if (!options.listFile.empty()) {
    if (const PathFault fault = refusedFile(options.listFile); fault != PathFault::None) {
      refuse(words::PathRefused("the path of --list", options.listFile, fault));
    }
  }
  if (options.logFile) {
    // A log that is refused is never opened, so that a refusal is never written through it.
    if (const PathFault fault = refusedFile(*options.logFile); fault != PathFault::None) {
      refuse(words::PathRefused("the path of --log", *options.logFile, fault));
      options.logFile.reset();
    }
  }
  return parsed;
}

ParsedOptions ParseArgumentLine(std::string_view line, LeadByteTest isLeadByte, Reader reader) {
  bool unclosed = false;
  StringList words = SplitCommandLine(line, isLeadByte, &unclosed);
  if (reader == Reader::Check && !words.empty()) {
    words.erase(words.begin()); // the program's own name
  }
  ParsedOptions parsed = ParseOptions(words, reader);
  if (unclosed) {
    parsed.error = kUnclosedQuote;
  }
  return parsed;
}

} // namespace tovrik
