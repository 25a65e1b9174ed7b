#include "check/run_check.h"

#include "dll/installer_exports.h"

#include "pe_image.h"
#include "platform/fake.h"
#include "tovrik_version.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace tovrik;
using namespace tovrik::check;

namespace {

using Calls = std::vector<std::string>;

class CheckRun : public testing::Test {
protected:
  void SetUp() override {
    fake::Reset();
    fake::AddFile("D:\\App\\bin\\Core.dll", tovrik::test_support::AnyCpuImage());
    fake::AddFile("C:\\fw\\ngen.exe");
    fake::Configure().environment["PATH"] = "C:\\fw";
    fake::Configure().onStart = [this](const std::string &) {
      scriptsRun.push_back(fake::Contents("D:\\Setup\\tovrik.bat"));
    };
  }

  int Run(const std::string &commandLine) {
    out.clear();
    err.clear();
    return RunCheck(
        std::u16string(commandLine.begin(), commandLine.end()),
        [this](std::string_view bytes) {
          out += bytes;
          callsBeforeOutput = fake::Calls().size();
        },
        [this](std::string_view bytes) { err += bytes; });
  }

  std::string out;
  std::string err;
  std::size_t callsBeforeOutput = 0;
  Calls scriptsRun;
};

TEST_F(CheckRun, ReportsWithoutWritingOrRunningAnything) {
  fake::AddFile("D:\\Setup\\assemblies.txt", "Assembly Core.dll\r\n");
  EXPECT_EQ(Run("tovrik-check.exe --list D:\\Setup\\assemblies.txt D:\\App"), kAllDone);
  EXPECT_EQ(err, "");
  EXPECT_NE(out.find("    queued: D:\\App\\bin/Core.dll\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\nresult: 0, every entry would be queued as meant\n"), std::string::npos);
  for (const char *operation : {"CreateScriptFile", "StartHiddenProcess", "RemoveFile"}) {
    EXPECT_TRUE(fake::CallsOf(operation).empty()) << operation;
  }
}

TEST_F(CheckRun, TakesRootsAsTypedOnTheRawCommandLine) {
  fake::AddFile("D:\\App Dir\\bin\\Core.dll");
  fake::AddFile("D:\\Setup\\assemblies.txt", "Assembly Core.dll\r\n");
  EXPECT_EQ(Run("\"C:\\Tools\\tovrik-check.exe\" --list D:\\Setup\\assemblies.txt \"D:\\App "
                "Dir\\\""),
            0);
  // One trailing backslash goes, as from any root the DLL is given.
  EXPECT_EQ(fake::CallsOf("OpenListing").front(), "D:\\App Dir\\*");
  EXPECT_NE(out.find("roots: \"D:\\App Dir\\\"\n"), std::string::npos) << out;
}

TEST_F(CheckRun, ReadsTheListInTheCurrentDirectoryByDefault) {
  fake::Configure().currentDirectory = "D:\\Setup";
  fake::AddFile("D:\\Setup\\assemblies.txt", "Assembly Gone.dll\r\n");
  EXPECT_EQ(Run("tovrik-check.exe D:\\App"), kSomeNotDone);
  EXPECT_EQ(fake::CallsOf("ReadFileBytes"), (Calls{"D:\\Setup\\assemblies.txt"}));
  EXPECT_NE(out.find("script D:\\Setup\\tovrik.bat,"), std::string::npos) << out;
  fake::Configure().currentDirectory = "D:\\";
  EXPECT_EQ(Run("tovrik-check.exe"), kNothingStarted);
  EXPECT_EQ(err, "tovrik-check: cannot read the list file D:\\assemblies.txt\n");
}

TEST_F(CheckRun, SaysOnOneLineWhatIsWrongWithItsUse) {
  fake::AddFile("D:\\Setup\\assemblies.txt", "Assembly Core.dll\r\n");
  const std::pair<const char *, const char *> cases[] = {
      {"tovrik-check.exe --jsn D:\\App", "tovrik-check: unknown option --jsn (see --help)\n"},
      {"tovrik-check.exe --list", "tovrik-check: --list needs the list file's path (see --help)\n"},
      {"tovrik-check.exe D:\\App --list x", "tovrik-check: --list stands after the roots: options "
                                            "come first (see --help)\n"},
      {"tovrik-check.exe --list D:\\Setup\\missing.txt D:\\App",
       "tovrik-check: cannot read the list file D:\\Setup\\missing.txt\n"},
  };
  for (const auto &[commandLine, message] : cases) {
    EXPECT_EQ(Run(commandLine), kNothingStarted) << commandLine;
    EXPECT_EQ(err, message);
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
    EXPECT_EQ(out, "");
  }
  EXPECT_TRUE(fake::CallsOf("OpenListing").empty());
}

TEST_F(CheckRun, ExplainsItselfOnHelp) {
  EXPECT_EQ(Run("tovrik-check.exe --help"), kAllDone);
  EXPECT_EQ(out, HelpText());
  for (const char *topic : {"--list FILE", "--json", "--run", "Exit code: 0", "1 when", "2 on",
                            "\"C:\\Demo\\\" is C:\\Demo\\", "\\udcXX", "ngen"}) {
    EXPECT_NE(out.find(topic), std::string::npos) << topic;
  }
  EXPECT_TRUE(fake::CallsOf("ReadFileBytes").empty());
}

TEST_F(CheckRun, NamesItsVersionAndReadsNothing) {
  EXPECT_EQ(Run("tovrik-check.exe --version D:\\App"), kAllDone);
  EXPECT_EQ(out, "tovrik-check " TOVRIK_VERSION "\n");
  EXPECT_TRUE(fake::CallsOf("ReadFileBytes").empty());
}

TEST_F(CheckRun, GivesJsonOnRequest) {
  fake::AddFile("D:\\Setup\\assemblies.txt", "Assembly Core.dll\r\n");
  EXPECT_EQ(Run("tovrik-check.exe --json --list D:\\Setup\\assemblies.txt D:\\App"), kAllDone);
  EXPECT_EQ(out.substr(0, 16), "{\n  \"listFile\": ");
  EXPECT_NE(out.find("\"exitCode\": 0\n}\n"), std::string::npos);
}

TEST_F(CheckRun, RunsTheScriptBesideTheListFileAfterTheReport) {
  fake::AddFile("D:\\Setup\\assemblies.txt", "Assembly Core.dll\r\nAssembly Gone.dll\r\n");
  EXPECT_EQ(Run("tovrik-check.exe --run --list D:\\Setup\\assemblies.txt D:\\App"), kSomeNotDone);
  EXPECT_EQ(scriptsRun, (Calls{"ngen install \"D:\\App\\bin/Core.dll\" /queue /silent\r\n"}));
  const Calls calls = fake::Calls();
  const auto created =
      std::find(calls.begin(), calls.end(), "CreateScriptFile D:\\Setup\\tovrik.bat");
  ASSERT_NE(created, calls.end());
  EXPECT_LE(callsBeforeOutput, static_cast<std::size_t>(created - calls.begin()));
  EXPECT_EQ(calls.back(), "RemoveFile D:\\Setup\\tovrik.bat");
  EXPECT_FALSE(fake::Exists("D:\\Setup\\tovrik.bat"));
}

// With the ngen options the check shows what InstallNativeImagesW would start, and with --run
// starts it: the same runs the library's export makes for the same arguments.
TEST_F(CheckRun, ShowsWhatTheNativeImageExportsWouldStart) {
  const std::string ngen = "C:\\windows\\Microsoft.NET\\Framework\\v4.0.30319\\ngen.exe";
  fake::AddFile(ngen);
  fake::AddFile("D:\\Setup\\assemblies.txt", "Assembly Core.dll\r\n");
  EXPECT_EQ(Run("tovrik-check.exe --platform all --list D:\\Setup\\assemblies.txt D:\\App"),
            kAllDone);
  EXPECT_NE(
      out.find("found as D:\\App\\bin\\Core.dll; AnyCPU, runtime v4.0.30319, for platform 32\n"),
      std::string::npos)
      << out;
  // Then what the run would ask each platform's ngen, once the installs are done.
  EXPECT_NE(out.find("ngen " + ngen +
                     " install \"D:\\App\\bin\\Core.dll\" /queue /silent: would be started\n"
                     "ngen " +
                     ngen +
                     " display: would be started\n"
                     "ngen " +
                     ngen +
                     " display \"<path>\": would be started for each assembly "
                     "its display does not show, at most 16\n"),
            std::string::npos)
      << out;
  EXPECT_TRUE(fake::CallsOf("RunHiddenProgramUtf8").empty());
}

TEST_F(CheckRun, RunsWhatTheUninstallExportRunsAndSaysTheSame) {
  const std::string ngen = "C:\\windows\\Microsoft.NET\\Framework\\v4.0.30319\\ngen.exe";
  fake::AddFile(ngen);
  fake::AddFile("D:\\Setup\\assemblies.txt", "Assembly Core.dll\r\n");
  EXPECT_EQ(Run("tovrik-check.exe --run --uninstall --list D:\\Setup\\assemblies.txt D:\\App"),
            kAllDone);
  const Calls checked = fake::CallsOf("RunHiddenProgramUtf8");
  std::vector<std::string> lines;
  fake::Reset();
  SetUp();
  fake::AddFile(ngen);
  fake::AddFile("D:\\Setup\\assemblies.txt", "Assembly Core.dll\r\n");
  RunNativeImages(ExportRequest(NgenAction::Uninstall, "--list D:\\Setup\\assemblies.txt D:\\App"),
                  Host{.report = [&lines](const std::string &line) { lines.push_back(line); }});
  EXPECT_EQ(checked, fake::CallsOf("RunHiddenProgramUtf8"));
  std::string report;
  for (const std::string &line : lines) {
    report += line + "\n";
  }
  EXPECT_EQ(out, report);
  EXPECT_EQ(checked.size(), 1u);
}

TEST_F(CheckRun, RefusesBadNgenOptionsWithOneLine) {
  fake::AddFile("D:\\Setup\\assemblies.txt", "Assembly Core.dll\r\n");
  EXPECT_EQ(Run("tovrik-check.exe --uninstall --priority 1 D:\\App"), kNothingStarted);
  EXPECT_EQ(err, "tovrik-check: --priority is for install only (see --help)\n");
  EXPECT_EQ(Run("tovrik-check.exe --platform 32 \"D:\\App"), kNothingStarted);
  EXPECT_EQ(err, "tovrik-check: a double quote is not closed (see --help)\n");
  EXPECT_EQ(Run("tovrik-check.exe --json --platform 32 D:\\App"), kNothingStarted);
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
  EXPECT_TRUE(fake::CallsOf("RunHiddenProgramUtf8").empty());
}

} // namespace
