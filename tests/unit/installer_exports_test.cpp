#include "dll/installer_exports.h"
#include "dll/msi_actions.h"

#include "native_run.h"
#include "pe_image.h"
#include "platform/fake.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace tovrik;
using namespace tovrik::test_support;

namespace {

// The exports' own adapters over the run: the argument line from a caller's UTF-16 or an
// installer's session, the library's own list by default, what each form returns.
class InstallerExports : public ProductTest {
protected:
  int Run(const std::string &arguments, NgenAction action = NgenAction::Install) {
    report.clear();
    return RunNativeImages(
        ExportRequest(action, arguments),
        Host{.report = [this](const std::string &line) { report.push_back(line); }});
  }
};

// Paths come in UTF-16 and stay Unicode to ngen's command line: a root with no form in the ANSI
// code page works, and what is found below it reaches ngen as it is named on disk, whatever case
// the list wrote it in.
TEST_F(InstallerExports, HandNgenThePathsAsTheyAreNamedOnDisk) {
  fake::Configure().pathsInUtf8 = true;
  fake::AddFile("D:\\Caf\xc3\xa9\\bin\\Core.dll", AnyCpuImage());
  fake::AddFile("D:\\\xe4\xb8\x80\\\xc4\x8c\x61st\\Ui.dll", AnyCpuImage()); // D:\一\Čast\Ui.dll
  fake::AddFile("D:\\Setup\\assemblies.txt", "Assembly Core.dll\r\nAssembly ui.DLL\r\n");
  const std::u16string arguments = u"\"D:\\Café\" D:\\\u4e00";
  EXPECT_EQ(RunStdcallExport(NgenAction::Install, arguments), kAllDone);
  EXPECT_EQ(Started(),
            (Lines{Start(kFramework, "install \"D:\\Caf\xc3\xa9\\bin\\Core.dll\" /queue /silent"),
                   Start(kFramework, "install \"D:\\\xe4\xb8\x80\\\xc4\x8c\x61st\\Ui.dll\" /queue "
                                     "/silent")}));
  EXPECT_TRUE(fake::CallsOf("ShortPathName").empty());
}

// No path holds a lone surrogate; the line is still read, as U+FFFD, for its --log, where the
// refusal goes: a caller that sees only the number finds why there.
TEST_F(InstallerExports, RefuseALineWithALoneSurrogateInTheLogItNames) {
  fake::AddDirectory("D:\\Logs");
  EXPECT_EQ(RunStdcallExport(NgenAction::Install, std::u16string(1, u'\xd800')), kNothingStarted);
  EXPECT_EQ(RunStdcallExport(NgenAction::Install, u"--log D:\\Logs\\run.log D:\\App\\\xdc00"),
            kNothingStarted);
  EXPECT_TRUE(Started().empty());
  EXPECT_EQ(fake::Appended("D:\\Logs\\run.log"),
            "tovrik: the argument line holds a lone surrogate (a half of a UTF-16 pair), which "
            "no path holds; nothing started (result 2)\r\n");
}

TEST_F(InstallerExports, ForTheInstallerLogEveryLineAndNeverFailUnlessStrict) {
  const std::pair<const char *, std::uint32_t> cases[] = {
      {"--list D:\\App\\bin\\assemblies.txt D:\\App", 0},
      {"--strict --list D:\\App\\bin\\assemblies.txt D:\\App", 1603},
      {"--strict --list D:\\App\\bin\\assemblies.txt D:\\App\\bin", 1603},
      {"--strict --platform 99", 1603},
      {"--list D:\\App\\bin\\assemblies.txt", 0},
  };
  for (const auto &[data, code] : cases) {
    fake::Reset();
    SetUp();
    fake::AddFile("D:\\App\\bin\\assemblies.txt", "Assembly Core.dll\r\nAssembly Gone.dll\r\n");
    fake::Configure().installerProperties["CustomActionData"] = data;
    EXPECT_EQ(RunMsiExport(NgenAction::Install, 42), code) << data;
    EXPECT_FALSE(fake::InstallerLog().empty()) << data;
  }
}

// Elevated, with data that may carry public properties from whoever starts the installer, in a
// process whose current directory is the system's, the action takes only the product's own list,
// named by a full path below a root on disk, and writes only a log named by a full path.
TEST_F(InstallerExports, ForTheInstallerReadOnlyAListNamedInFullBelowARoot) {
  const std::pair<const char *, const char *> cases[] = {
      {"--list D:\\App\\bin\\assemblies.txt D:\\App\\", nullptr},
      {"--list d:/app/BIN/assemblies.txt D:\\App", nullptr},
      // Below a root on disk: a short form, a root ending in "\.", a link inside the product
      // to a folder that is still inside it.
      {"--list D:\\APP~1\\bin\\assemblies.txt D:\\App", nullptr},
      {"--list D:\\App\\bin\\assemblies.txt D:\\App\\.", nullptr},
      {"--list D:\\App\\inner\\assemblies.txt D:\\App", nullptr},
      {"--list D:\\Setup\\assemblies.txt D:\\App", "must lie below one of the roots"},
      {"--list D:\\App\\..\\Setup\\assemblies.txt D:\\App",
       "lies at D:\\Setup\\assemblies.txt, which does not"},
      // A folder link inside the product that leads out of it.
      {"--list D:\\App\\lnk\\assemblies.txt D:\\App",
       "lies at D:\\Setup\\assemblies.txt, which does not"},
      // A root not there (an optional feature's folder), before the list's root or alone.
      {"--list D:\\App\\bin\\assemblies.txt D:\\Optional D:\\App", nullptr},
      {"--list D:\\App\\bin\\assemblies.txt D:\\Optional",
       "assemblies.txt does not; where the root D:\\Optional lies on disk cannot be told, error 2"},
      {"--list D:\\Application\\assemblies.txt D:\\App", "it does not exist"},
      {"--list D:\\App D:\\App", "it is a directory"},
      // The library runs from a temporary copy, beside which there is no list.
      {"D:\\App", "runs from a temporary copy, not from its folder, so --list must name"},
      {"--list bin\\assemblies.txt D:\\App",
       "the path of --list \"bin\\assemblies.txt\" is relative to the current directory"},
      {"--log run.log --list D:\\App\\bin\\assemblies.txt D:\\App",
       "the path of --log \"run.log\" is relative"},
      {"--log \\run.log --list D:\\App\\bin\\assemblies.txt D:\\App",
       "relative to the current drive"},
  };
  for (const auto &[data, refusal] : cases) {
    fake::Reset();
    SetUp();
    fake::AddFile("D:\\App\\bin\\assemblies.txt", "Assembly Core.dll\r\n");
    fake::SetAlternateName("D:\\App", "APP~1");
    fake::AddDirectoryLink("D:\\App\\lnk", "D:\\Setup");
    fake::AddDirectoryLink("D:\\App\\inner", "D:\\App\\bin");
    fake::Configure().installerProperties["CustomActionData"] = data;
    RunMsiExport(NgenAction::Install, 42);
    EXPECT_TRUE(fake::CallsOf("OpenLogFile").empty()) << data;
    if (refusal == nullptr) {
      EXPECT_EQ(Started().size(), 1u) << data;
      continue;
    }
    // Nothing of a list outside the product reaches the log or ngen.
    EXPECT_TRUE(Started().empty()) << data;
    EXPECT_NE(fake::InstallerLog().back().find(refusal), std::string::npos)
        << fake::InstallerLog().back();
    for (const std::string &line : fake::InstallerLog()) {
      EXPECT_EQ(line.find("line 1:"), std::string::npos) << data;
    }
  }
}

// A root passed over for the list says so once: by the walk where it is missing, by its own line
// where it is there but its place on disk cannot be told.
TEST_F(InstallerExports, ForTheInstallerPassOverRootsWhosePlaceCannotBeTold) {
  fake::AddFile("D:\\App\\bin\\assemblies.txt", "Assembly Core.dll\r\n");
  fake::AddFile("D:\\Odd\\Core.dll", AnyCpuImage());
  fake::Configure().finalPathFails = {"D:\\Odd"};
  fake::Configure().installerProperties["CustomActionData"] =
      "--list D:\\App\\bin\\assemblies.txt D:\\Optional D:\\Odd D:\\App";
  RunMsiExport(NgenAction::Install, 42);
  EXPECT_EQ(Started().size(), 1u);
  std::vector<std::string> told;
  for (const std::string &line : fake::InstallerLog()) {
    if (line.find("root") != std::string::npos && line.find("roots") == std::string::npos) {
      told.push_back(line);
    }
  }
  EXPECT_EQ(told, (std::vector<std::string>{
                      "where the root D:\\Odd lies on disk cannot be told, error 1; no list is "
                      "taken below it",
                      "root \"D:\\Optional\": does not exist"}))
      << testing::PrintToString(fake::InstallerLog());
}

// Called with no installer's handle, the MSI exports have no session to read or write.
TEST_F(InstallerExports, ForTheInstallerRefuseAHandleThatIsNone) {
  EXPECT_EQ(RunMsiExport(NgenAction::Install, 0), 6u); // ERROR_INVALID_HANDLE
  EXPECT_TRUE(fake::InstallerLog().empty());
  EXPECT_TRUE(Started().empty());
}

// An exception outside the run still fails a strict install in the script: a failure reported as
// success would ship a product with no images.
TEST_F(InstallerExports, ForTheInstallerFailAStrictInstallThatEndsEarly) {
  fake::Configure().installerProperties["CustomActionData"] =
      "--strict --list D:\\App\\assemblies.txt D:\\App\\";
  fake::Configure().beforeCall = [](std::string_view operation) {
    if (operation == "InstallerActionStart") {
      throw std::bad_alloc();
    }
  };
  EXPECT_EQ(RunMsiExport(NgenAction::Install, 42), 1603u);
  fake::Configure().installerPhase = platform::InstallerPhase::Commit;
  EXPECT_EQ(RunMsiExport(NgenAction::Install, 42), 0u);
}

TEST_F(InstallerExports, ForTheInstallerSucceedWhenEveryEntryIsDoneOrThereIsNoData) {
  fake::Configure().installerProperties["CustomActionData"] =
      "--strict --list D:\\App\\assemblies.txt D:\\App\\";
  fake::AddFile("D:\\App\\assemblies.txt", "Path C:\\x.dll\r\n");
  fake::AddFile("C:\\x.dll", AnyCpuImage());
  EXPECT_EQ(RunMsiExport(NgenAction::Install, 42), 0u);
  EXPECT_EQ(fake::InstallerLog().back(), "result: 0, every entry done as meant");
  fake::Configure().installerProperties.clear();
  EXPECT_EQ(RunMsiExport(NgenAction::Uninstall, 42), 0u);
  EXPECT_EQ(
      fake::InstallerLog().back(),
      "tovrik: the installer gives no CustomActionData: a deferred, commit or rollback action "
      "reads it from the property named as the action (its CustomAction Id), which a type 51 "
      "action before it sets; nothing started (result 2)");
}

TEST_F(InstallerExports, ReadTheListBesideTheLibraryByDefault) {
  Run("D:\\App");
  EXPECT_EQ(fake::CallsOf("ReadNamedFile"), (Lines{"D:\\Setup\\assemblies.txt | 1048576"}));
}

TEST_F(InstallerExports, NeedTheListNamedWhereTheLibrarysDirectoryIsUnknown) {
  fake::Configure().moduleFileNameFails = true;
  EXPECT_EQ(Run("D:\\App"), kNothingStarted);
  EXPECT_EQ(Run("--list D:\\Setup\\assemblies.txt D:\\App"), kSomeNotDone);
}

// The MSI exports through the installer's script: what each phase may make of a failure, and the
// line that says which phase it was.
struct PhaseCase {
  NgenAction action;
  platform::InstallerPhase phase;
  const char *data;
  std::uint32_t result;
  const char *line;
};

const PhaseCase kPhaseCases[] = {
    {.action = NgenAction::Install,
     .phase = platform::InstallerPhase::Scheduled,
     .data = "--strict",
     .result = 1603,
     .line = "tovrik: run by Windows Installer as a deferred action"},
    // A failing commit action rolls the product's files back and leaves the images queued before
    // it, whose removal would have no list to read: --strict has no effect there.
    {NgenAction::Install, platform::InstallerPhase::Commit, "--strict", 0,
     "tovrik: run by Windows Installer as a commit action"},
    {NgenAction::Install, platform::InstallerPhase::Immediate, "--strict", 1603,
     "tovrik: run by Windows Installer as an immediate action"},
    {NgenAction::Install, platform::InstallerPhase::Scheduled, "", 0,
     "tovrik: run by Windows Installer as a deferred action"},
    // The way back from a failure, and a removal, never fail: a listed file that is gone would
    // keep the product from ever being removed.
    {NgenAction::Install, platform::InstallerPhase::Rollback, "--strict", 0,
     "tovrik: run by Windows Installer as a rollback action"},
    {NgenAction::Uninstall, platform::InstallerPhase::Scheduled, "--strict", 0,
     "tovrik: run by Windows Installer as a deferred action"},
    {NgenAction::Uninstall, platform::InstallerPhase::Rollback, "--strict", 0,
     "tovrik: run by Windows Installer as a rollback action"},
};

TEST(InstallerPhases, FailOnlyAStrictInstallThatIsNoRollback) {
  for (const PhaseCase &c : kPhaseCases) {
    fake::Reset();
    fake::AddFile("D:\\App\\assemblies.txt", "Assembly Core.dll\r\nAssembly Legacy.dll\r\n");
    fake::AddFile("D:\\App\\Core.dll", AnyCpuImage());
    fake::AddFile(kFramework);
    fake::Configure().installerPhase = c.phase;
    fake::Configure().installerProperties["CustomActionData"] =
        std::string(c.data) + " --list D:\\App\\assemblies.txt D:\\App";
    EXPECT_EQ(RunMsiExport(c.action, 42), c.result) << c.line << " " << c.data;
    EXPECT_EQ(fake::InstallerLog().front(), c.line);
    EXPECT_EQ(Started().size(), 1u) << c.line;
    const bool saysNoEffect = std::any_of(
        fake::InstallerLog().begin(), fake::InstallerLog().end(), [](const std::string &line) {
          return line.find("no effect at commit") != std::string::npos;
        });
    EXPECT_EQ(saysNoEffect, c.phase == platform::InstallerPhase::Commit && *c.data != '\0')
        << c.line;
  }
}

// The installer's window names the action and each ngen's step; the user's cancel stops before
// the next one where the installer then undoes what was done, and a commit or rollback action runs
// to its end.
TEST(InstallerPhases, StopAtTheUsersCancelBeforeTheNextNgen) {
  struct CancelCase {
    platform::InstallerPhase phase;
    int cancelAt;
    std::uint32_t result;
    std::size_t started;
  };
  const CancelCase cases[] = {
      {.phase = platform::InstallerPhase::Scheduled, .cancelAt = -1, .result = 0, .started = 2},
      {.phase = platform::InstallerPhase::Scheduled, .cancelAt = 2, .result = 1602, .started = 1},
      // At the question of what ngen holds, once both installs are done.
      {.phase = platform::InstallerPhase::Scheduled, .cancelAt = 3, .result = 1602, .started = 2},
      {.phase = platform::InstallerPhase::Scheduled, .cancelAt = 0, .result = 1602, .started = 0},
      {.phase = platform::InstallerPhase::Immediate, .cancelAt = 1, .result = 1602, .started = 0},
      {.phase = platform::InstallerPhase::Commit, .cancelAt = 1, .result = 0, .started = 2},
      {.phase = platform::InstallerPhase::Rollback, .cancelAt = 0, .result = 0, .started = 2},
  };
  for (const CancelCase &c : cases) {
    fake::Reset();
    fake::AddFile("D:\\App\\assemblies.txt", "Assembly Core.dll\r\nPath C:\\x.dll\r\n");
    fake::AddFile("D:\\App\\Core.dll", AnyCpuImage());
    fake::AddFile("C:\\x.dll", AnyCpuImage());
    fake::AddFile(kFramework);
    fake::Configure().installerPhase = c.phase;
    fake::Configure().cancelAtActionData = c.cancelAt;
    fake::Configure().installerProperties["CustomActionData"] =
        "--list D:\\App\\assemblies.txt D:\\App";
    EXPECT_EQ(RunMsiExport(NgenAction::Install, 42), c.result) << c.cancelAt;
    EXPECT_EQ(Started().size(), c.started) << c.cancelAt;
    EXPECT_EQ(fake::CallsOf("InstallerActionStart"),
              (Lines{"InstallNativeImagesMsi | Compiling native images"}));
    const Lines steps = fake::CallsOf("InstallerActionData");
    if (c.cancelAt != 0) {
      EXPECT_EQ(steps.front(), "D:\\App\\Core.dll (32)");
    }
    const bool cancelled = c.result == 1602;
    EXPECT_EQ(fake::InstallerLog().at(fake::InstallerLog().size() - (c.cancelAt == 0 ? 1 : 2)) ==
                  "the installer's user cancelled: no further ngen is started",
              cancelled)
        << c.cancelAt;
  }
}

} // namespace
