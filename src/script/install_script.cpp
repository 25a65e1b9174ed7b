#include "script/install_script.h"

#include "common/text.h"
#include "platform/paths.h"
#include "platform/platform.h"

namespace tovrik {

std::optional<std::string> FormatScriptLine(std::string_view entry, EntrySource source,
                                            LeftOut *why) {
  static constexpr std::string_view kCommand = "ngen install \"";
  static constexpr std::string_view kSwitches = "\" /queue /silent";
  if (const auto byte = UnquotableByte(entry)) {
    if (why != nullptr) {
      *why = LeftOut{LeftOut::Reason::Unquotable, *byte};
    }
    return std::nullopt;
  }
  std::string line;
  line.reserve(kCommand.size() + entry.size() + kSwitches.size());
  line.append(kCommand);
  for (char c : entry) {
    // In a batch file cmd.exe expands %NAME% even between quotes; %% is one literal %.
    if (c == '%' && source == EntrySource::Resolved) {
      line.push_back('%');
    }
    line.push_back(c);
  }
  line.append(kSwitches);
  if (line.size() > kMaxBatchLine) {
    if (why != nullptr) {
      *why = LeftOut{LeftOut::Reason::TooLong, 0};
    }
    return std::nullopt;
  }
  return line;
}

namespace {

// An entry as cmd.exe will read it: in the console (OEM) code page, converted exactly, or else its
// short path so converted; nullopt where neither has a form there. shortPath, when given, gets the
// short path where that is what stands in the script.
std::optional<std::string> EncodeForConsole(const std::string &entry,
                                            std::optional<std::string> *shortPath) {
  if (IsAscii(entry)) {
    return entry;
  }
  // cmd.exe reads a batch file in the OEM code page, not the ANSI one the entries are in. The
  // conversion is made also where the two agree, since it is what tells a text from bytes that are
  // none: cmd reads a lone lead byte with the byte after it as one character, and a closing quote
  // or a space so swallowed takes the rest of the line into the argument.
  const unsigned ansi = platform::AnsiCodePage();
  const unsigned oem = platform::OemCodePage();
  if (auto converted = platform::ConvertCodePage(entry, ansi, oem)) {
    return ansi == oem ? entry : *converted;
  }
  // The 8.3 form of the same file is usually plain ASCII.
  auto shortened = platform::ShortPathName(entry, platform::Encoding::Ansi);
  if (!shortened) {
    return std::nullopt;
  }
  auto converted = platform::ConvertCodePage(*shortened, ansi, oem);
  if (converted && shortPath != nullptr) {
    *shortPath = std::move(*shortened);
  }
  return converted;
}

// Each entry of a kind that hands a path on gets its line; with noteLines, each also its note.
void AppendLines(std::string &script, std::vector<Entry> &entries, EntryKind kind,
                 EntrySource source, bool noteLines) {
  for (Entry &entry : entries) {
    const std::string *path = entry.kind == kind ? HandedOnPath(entry) : nullptr;
    if (path == nullptr) {
      continue;
    }
    LineNote note;
    std::optional<std::string> line;
    if (auto encoded = EncodeForConsole(*path, noteLines ? &note.shortPath : nullptr)) {
      line = FormatScriptLine(*encoded, source, &note.leftOut);
    } else {
      note.leftOut = LeftOut{LeftOut::Reason::NoConsoleForm, 0};
    }
    if (line) {
      script.append(*line).append("\r\n");
    }
    if (noteLines) {
      note.line = std::move(line);
      DetailsOf(entry).line = std::move(note);
    }
  }
}

} // namespace

std::string FormatInstallScript(std::vector<Entry> &entries, bool noteLines) {
  std::string script;
  AppendLines(script, entries, EntryKind::Assembly, EntrySource::Resolved, noteLines);
  AppendLines(script, entries, EntryKind::Explicit, EntrySource::Explicit, noteLines);
  return script;
}

std::optional<std::string> InterpreterPath() {
  const std::optional<std::string> systemDirectory = platform::SystemDirectory();
  if (!systemDirectory) {
    return std::nullopt;
  }
  return *systemDirectory + "\\cmd.exe";
}

std::string InstallCommandLine(const std::string &scriptPath) {
  // /D keeps the machine's AutoRun commands (which can change the directory and PATH, and so which
  // ngen runs) out; /V:OFF keeps a '!' in the path literal. With /S, cmd.exe removes the first and
  // the last quote of what follows /C, so the inner pair quotes a path with spaces, & ^ ( or ).
  return "cmd.exe /D /Q /V:OFF /S /C \"\"" + scriptPath + "\"\"";
}

std::string WriteInstallScript(const std::string &directory, std::string_view script) {
  std::string path = ScriptPathIn(directory);
  const platform::ScriptFile file = platform::CreateScriptFile(path);
  if (!file) {
    return std::string();
  }
  platform::WriteScriptFile(file, script);
  return path;
}

namespace {
// Removes the script on every way out once it exists, an exception included.
struct ScriptRemoval {
  const std::string &path;
  ~ScriptRemoval() { platform::RemoveFile(path); }
};
} // namespace

void RunInstallScript(const std::string &directory, std::string_view script) {
  const std::string scriptPath = WriteInstallScript(directory, script);
  if (scriptPath.empty()) {
    return;
  }
  const ScriptRemoval removal{scriptPath};
  const std::optional<std::string> interpreter = InterpreterPath();
  if (!interpreter) {
    return;
  }
  std::string commandLine = InstallCommandLine(scriptPath);
  platform::ProcessHandles handles;
  if (platform::StartHiddenProcess(*interpreter, commandLine, handles)) {
    platform::WaitForProcess(handles.process);
    handles.process.Close();
    handles.thread.Close();
  }
}

} // namespace tovrik
