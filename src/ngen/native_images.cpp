#include "ngen/native_images.h"

#include "common/text.h"
#include "platform/paths.h"

namespace tovrik {

const char *PlatformName(NgenPlatform platform) {
  switch (platform) {
  case NgenPlatform::X86:
    return "32";
  case NgenPlatform::X64:
    return "64";
  case NgenPlatform::Arm64:
    break;
  }
  return "arm64";
}

static const char *FrameworkDirectory(NgenPlatform platform) {
  switch (platform) {
  case NgenPlatform::X86:
    return "Framework";
  case NgenPlatform::X64:
    return "Framework64";
  case NgenPlatform::Arm64:
    break;
  }
  return "FrameworkArm64";
}

PlatformPicks ChoosePlatforms(PlatformChoice choice, const platform::Machine &machine) {
  PlatformPicks picks;
  if (choice != PlatformChoice::Only64) {
    picks.platforms.push_back({NgenPlatform::X86, true});
  }
  if (choice == PlatformChoice::Only32) {
    return picks;
  }
  if (!machine.is64Bit) {
    // With all, a 32-bit Windows has no 64-bit platform to ask for; named, it is missing.
    picks.asked64OnA32BitWindows = choice == PlatformChoice::Only64;
    return picks;
  }
  // Framework64 is x64 code: an ARM64 Windows that runs none (Windows 10 on ARM64) has none.
  if (machine.runsX64) {
    picks.platforms.push_back({NgenPlatform::X64, true});
  }
  if (machine.isArm64) {
    // Only .NET Framework 4.8.1 and later bring a native ARM64 framework. Where it is the only
    // 64-bit platform and 64 is named, it is the one asked for.
    picks.platforms.push_back(
        {NgenPlatform::Arm64, !machine.runsX64 && choice == PlatformChoice::Only64});
  }
  return picks;
}

std::string NgenPath(const std::string &windowsDirectory, NgenPlatform platform,
                     const std::string &version) {
  return windowsDirectory + "\\Microsoft.NET\\" + FrameworkDirectory(platform) + "\\" + version +
         "\\ngen.exe";
}

std::string NgenArguments(NgenAction action, std::string_view path, std::optional<int> priority,
                          const AppContext &context) {
  std::string arguments = action == NgenAction::Install ? "install " : "uninstall ";
  arguments += QuotedArgument(path);
  // ngen's syntax puts the configuration after the scenarios and before /queue.
  if (context.exeConfig) {
    arguments += " /ExeConfig:" + QuotedArgument(*context.exeConfig);
  }
  if (context.appBase) {
    arguments += " /AppBase:" + QuotedArgument(*context.appBase);
  }
  if (action == NgenAction::Uninstall) {
    return arguments + " /silent";
  }
  arguments += priority ? " /queue:" + std::to_string(*priority) : std::string(" /queue");
  return arguments + " /silent";
}

std::string NgenCommandLine(const std::string &ngenPath, const std::string &arguments) {
  return "\"" + ngenPath + "\" " + arguments;
}

platform::ProgramRun RunNgen(const std::string &ngenPath, const std::string &arguments,
                             const platform::RunLimit *limit) {
  return platform::RunHiddenProgramUtf8(ngenPath, NgenCommandLine(ngenPath, arguments),
                                        DirectoryOf(ngenPath, platform::Encoding::Utf8),
                                        kNgenOutputLimit, limit);
}

std::vector<std::string> OutputLines(std::string_view output) {
  std::vector<std::string> lines;
  while (!output.empty()) {
    const std::size_t newline = output.find('\n');
    std::string_view line = output.substr(0, newline);
    output.remove_prefix(newline == std::string_view::npos ? output.size() : newline + 1);
    if (newline != std::string_view::npos) {
      while (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
      }
    }
    lines.emplace_back(line);
  }
  return lines;
}

} // namespace tovrik
