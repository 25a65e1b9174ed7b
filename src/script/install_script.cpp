#include "script/install_script.h"

#include "common/platform.h"
#include "common/text.h"
#include "entry/module_directory.h"

namespace tovrik {

std::optional<std::string> FormatScriptLine(std::string_view entry, EntrySource source) {
  static constexpr std::string_view kCommand = "ngen install \"";
  static constexpr std::string_view kSwitches = "\" /queue /silent";
  std::string line;
  line.reserve(kCommand.size() + entry.size() + kSwitches.size());
  line.append(kCommand);
  for (char c : entry) {
    // A double quote would end the argument early and let the rest run as commands; a control
    // byte (a CR or LF above all) would end the line. Neither stands in a Windows path.
    if (c == '"' || static_cast<unsigned char>(c) < 0x20) {
      return std::nullopt;
    }
    // In a batch file cmd.exe expands %NAME% even between quotes; %% is one literal %.
    if (c == '%' && source == EntrySource::Resolved) {
      line.push_back('%');
    }
    line.push_back(c);
  }
  line.append(kSwitches);
  if (line.size() > kMaxBatchLine) {
    return std::nullopt;
  }
  return line;
}

static void AppendLines(std::string &script, const StringList &entries, EntrySource source,
                        const EntryEncoder &encode) {
  for (const std::string &entry : entries) {
    std::optional<std::string> line;
    if (encode) {
      if (auto encoded = encode(entry)) {
        line = FormatScriptLine(*encoded, source);
      }
    } else {
      line = FormatScriptLine(entry, source);
    }
    if (line) {
      script.append(*line).append("\r\n");
    }
  }
}

std::string FormatInstallScript(const StringList &assemblyNames, const StringList &explicitPaths,
                                const EntryEncoder &encode) {
  std::string script;
  AppendLines(script, assemblyNames, EntrySource::Resolved, encode);
  AppendLines(script, explicitPaths, EntrySource::Explicit, encode);
  return script;
}

std::string InstallCommandLine(const std::string &scriptPath) {
  // /D keeps the machine's AutoRun commands (which can change the directory and PATH, and so which
  // ngen runs) out; /V:OFF keeps a '!' in the path literal. With /S, cmd.exe removes the first and
  // the last quote of what follows /C, so the inner pair quotes a path with spaces, & ^ ( or ).
  return "cmd.exe /D /Q /V:OFF /S /C \"\"" + scriptPath + "\"\"";
}

std::optional<std::string> EncodeForConsole(const std::string &entry) {
  // cmd.exe reads a batch file in the OEM code page, not the ANSI one the entries are in.
  const unsigned ansi = platform::AnsiCodePage();
  const unsigned oem = platform::OemCodePage();
  if (ansi == oem || IsAscii(entry)) {
    return entry;
  }
  if (auto converted = platform::ConvertCodePage(entry, ansi, oem)) {
    return converted;
  }
  // The 8.3 form of the same file is usually plain ASCII.
  if (auto shortPath = platform::ShortPathName(entry)) {
    return platform::ConvertCodePage(*shortPath, ansi, oem);
  }
  return std::nullopt;
}

std::string WriteInstallScriptIn(const std::string &directory, const StringList &assemblyNames,
                                 const StringList &explicitPaths) {
  std::string path = directory + "tovrik.bat";
  // Formatted before the open, so that nothing can fail between the open and the close.
  const std::string script = FormatInstallScript(assemblyNames, explicitPaths, EncodeForConsole);
  platform::ScriptFile file = platform::CreateScriptFile(path);
  if (file == nullptr) {
    return std::string();
  }
  platform::WriteScriptFile(file, script);
  platform::CloseScriptFile(file);
  return path;
}

std::string WriteInstallScript(const StringList &assemblyNames, const StringList &explicitPaths) {
  return WriteInstallScriptIn(ModuleDirectory, assemblyNames, explicitPaths);
}

namespace {
// Removes the script on every way out once it exists, an exception included.
struct ScriptRemoval {
  const std::string &path;
  ~ScriptRemoval() { platform::RemoveFile(path); }
};
} // namespace

void RunInstallScriptIn(const std::string &directory, const StringList &assemblyNames,
                        const StringList &explicitPaths) {
  const std::string scriptPath = WriteInstallScriptIn(directory, assemblyNames, explicitPaths);
  if (scriptPath.empty()) {
    return;
  }
  const ScriptRemoval removal{scriptPath};
  // The system's own cmd.exe by full path: a search would try the installer's directory and the
  // current directory first, where anybody may have put a cmd.exe.
  std::string systemDirectory;
  if (!platform::SystemDirectory(systemDirectory)) {
    return;
  }
  std::string commandLine = InstallCommandLine(scriptPath);
  platform::ProcessHandles handles;
  if (platform::StartHiddenProcess(systemDirectory + "\\cmd.exe", commandLine, handles)) {
    platform::WaitForProcess(handles.process);
    platform::CloseProcessHandle(handles.process);
    platform::CloseProcessHandle(handles.thread);
  }
}

void RunInstallScript(const StringList &assemblyNames, const StringList &explicitPaths) {
  RunInstallScriptIn(ModuleDirectory, assemblyNames, explicitPaths);
}

} // namespace tovrik
