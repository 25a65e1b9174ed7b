#include "ngen/native_images.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tovrik;

namespace {

using Lines = std::vector<std::string>;

TEST(NgenArguments, ForInstallUninstallAndEachPriority) {
  const std::pair<std::string, std::string> cases[] = {
      {NgenArguments(NgenAction::Install, "C:\\a b\\x.dll", std::nullopt),
       "install \"C:\\a b\\x.dll\" /queue /silent"},
      {NgenArguments(NgenAction::Install, "C:\\x.dll", 1),
       "install \"C:\\x.dll\" /queue:1 /silent"},
      {NgenArguments(NgenAction::Install, "C:\\x.dll", 3),
       "install \"C:\\x.dll\" /queue:3 /silent"},
      {NgenArguments(NgenAction::Uninstall, "C:\\x.dll", std::nullopt),
       "uninstall \"C:\\x.dll\" /silent"},
      // ngen's runtime reads a backslash run before a quote as pairs: a trailing one is doubled.
      {NgenArguments(NgenAction::Install, "C:\\dir\\", std::nullopt),
       "install \"C:\\dir\\\\\" /queue /silent"},
      {NgenArguments(NgenAction::Uninstall, "\\\\server\\x\\\\", std::nullopt),
       "uninstall \"\\\\server\\x\\\\\\\\\" /silent"},
      {NgenArguments(NgenAction::Install, "C:\\50%\\a&b^!.dll", std::nullopt),
       "install \"C:\\50%\\a&b^!.dll\" /queue /silent"},
      // An application's context after the path, its own paths quoted the same way.
      {NgenArguments(NgenAction::Install, "C:\\x.dll", 2, {"C:\\A b\\a.exe", "C:\\A b\\"}),
       "install \"C:\\x.dll\" /ExeConfig:\"C:\\A b\\a.exe\" /AppBase:\"C:\\A b\\\\\" /queue:2 "
       "/silent"},
      {NgenArguments(NgenAction::Uninstall, "C:\\x.dll", std::nullopt, {"C:\\a.exe", {}}),
       "uninstall \"C:\\x.dll\" /ExeConfig:\"C:\\a.exe\" /silent"},
      {NgenArguments(NgenAction::Uninstall, "C:\\x.dll", std::nullopt, {{}, "C:\\"}),
       "uninstall \"C:\\x.dll\" /AppBase:\"C:\\\\\" /silent"},
  };
  for (const auto &[arguments, expected] : cases) {
    EXPECT_EQ(arguments, expected);
  }
  EXPECT_EQ(NgenPath("C:\\Windows", NgenPlatform::X64, "v2.0.50727"),
            "C:\\Windows\\Microsoft.NET\\Framework64\\v2.0.50727\\ngen.exe");
}

TEST(OutputLines, SplitAtEachLineEnd) {
  const std::pair<std::string, Lines> cases[] = {
      {"", {}},
      {"one", {"one"}},
      {"one\r\ntwo\r\n", {"one", "two"}},
      {"one\ntwo", {"one", "two"}},
      {"one\r\r\n\r\nthree\r\n", {"one", "", "three"}},
      {"a\rb\n", {"a\rb"}}, // a CR inside a line is the line's own
      {"\n\n", {"", ""}},
      {"end\r", {"end\r"}}, // cut in the middle of a line end: the line as it came
  };
  for (const auto &[output, lines] : cases) {
    EXPECT_EQ(OutputLines(output), lines) << testing::PrintToString(output);
  }
}

} // namespace
