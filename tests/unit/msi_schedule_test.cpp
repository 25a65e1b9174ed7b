#include "dll/installer_exports.h"
#include "dll/msi_actions.h"
#include "dll/msi_schedule.h"
#include "locate/package_files.h"
#include "run/options.h"

#include "native_run.h"
#include "pe_image.h"
#include "platform/fake.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

using namespace tovrik;
using namespace tovrik::test_support;

namespace {

constexpr int kAbsent = platform::kInstallStateAbsent;
constexpr int kLocal = platform::kInstallStateLocal;
constexpr int kNoChange = -1;

// A package of two features as installer authors make one: Core (Core.dll, Ui.dll and the list,
// in INSTALLDIR) and Reports (Reports.dll in its own folder), each file its own component.
class MsiSchedule : public testing::Test {
protected:
  void SetUp() override {
    fake::Reset();
    fake::Configure().installerFiles = {{"CORE~1.DLL|Core.dll", "Core", "INSTALLDIR"},
                                        {"Ui.dll", "Ui", "INSTALLDIR"},
                                        {"assemblies.txt", "List", "INSTALLDIR"},
                                        {"Reports.dll", "Reports", "REPORTSDIR"}};
    fake::Configure().targetPaths = {{"INSTALLDIR", "D:\\App\\"},
                                     {"REPORTSDIR", "D:\\App\\Reports\\"}};
    fake::Configure().installerProperties = {
        {"INSTALLDIR", "D:\\App\\"},
        {"TovrikNativeImages", "--list \"[INSTALLDIR]assemblies.txt\" \"[INSTALLDIR]\""}};
  }

  static void States(int installed, int action, int reportsInstalled, int reportsAction) {
    fake::Configure().componentStates = {{"Core", {installed, action}},
                                         {"Ui", {installed, action}},
                                         {"List", {installed, action}},
                                         {"Reports", {reportsInstalled, reportsAction}}};
  }

  static std::string Data(const char *action) {
    const auto &properties = fake::Configure().installerProperties;
    const auto found = properties.find(action);
    return found == properties.end() ? std::string() : found->second;
  }
};

// The files of the action's set, each as "+ path", whether the names no file of the package
// holds go with it, and whether the set's assemblies the list does not name do; empty where the
// action got no data.
std::string SetOf(const std::string &data) {
  PackageSchedule schedule;
  if (ReadPackageSchedule(data, schedule) != ActionDataForm::Schedule) {
    return std::string();
  }
  std::string set = schedule.others ? "others" : "alone";
  set += schedule.unlisted ? " unlisted" : "";
  for (const PackageFile &file : schedule.files) {
    set += file.inSet ? " + " + file.path : "";
  }
  return set + " | " + std::to_string(schedule.ticks);
}

struct ScheduleCase {
  const char *what;
  int installed, action, reportsInstalled, reportsAction;
  const char *remove; // the REMOVE property
  const char *install, *uninstall;
  const char *upgrading = ""; // UPGRADINGPRODUCTCODE, which Windows sets in an upgrade's removal
};

const ScheduleCase kScheduleCases[] = {
    {.what = "a first install",
     .installed = kAbsent,
     .action = kLocal,
     .reportsInstalled = kAbsent,
     .reportsAction = kLocal,
     .remove = "",
     .install = "others + D:\\App\\Core.dll + D:\\App\\Ui.dll + "
                "D:\\App\\Reports\\Reports.dll | 1500000",
     .uninstall = ""},
    {.what = "a Change that removes Reports",
     .installed = kLocal,
     .action = kNoChange,
     .reportsInstalled = kLocal,
     .reportsAction = kAbsent,
     .remove = "Reports",
     .install = "others | 0",
     .uninstall = "alone + D:\\App\\Reports\\Reports.dll | 500000"},
    {.what = "a Change that adds Reports back",
     .installed = kLocal,
     .action = kNoChange,
     .reportsInstalled = kAbsent,
     .reportsAction = kLocal,
     .remove = "",
     .install = "others + D:\\App\\Reports\\Reports.dll | 500000",
     .uninstall = ""},
    {.what = "a repair",
     .installed = kLocal,
     .action = kLocal,
     .reportsInstalled = kLocal,
     .reportsAction = kLocal,
     .remove = "",
     .install = "others + D:\\App\\Core.dll + D:\\App\\Ui.dll + "
                "D:\\App\\Reports\\Reports.dll | 1500000",
     .uninstall = ""},
    {.what = "the removal of the whole product",
     .installed = kLocal,
     .action = kAbsent,
     .reportsInstalled = kLocal,
     .reportsAction = kAbsent,
     .remove = "ALL",
     .install = "",
     .uninstall = "others + D:\\App\\Core.dll + D:\\App\\Ui.dll + "
                  "D:\\App\\Reports\\Reports.dll | 1500000"},
    // A component that another product still uses stays ("Disallowing uninstallation of
    // component ... since another client exists"): its action is none. The list is one of them,
    // so it is the new version's, which need not name what the old one's did.
    {.what = "an old version's removal that a new one shares Core with",
     .installed = kLocal,
     .action = kNoChange,
     .reportsInstalled = kLocal,
     .reportsAction = kAbsent,
     .remove = "ALL",
     .install = "",
     .uninstall = "others unlisted + D:\\App\\Reports\\Reports.dll | 500000"},
    // On Windows, the old version's removal that an upgrade runs first: the product goes on, so
    // the names no file of the package holds keep their images.
    {.what = "an old version's removal before the new one is in",
     .installed = kLocal,
     .action = kAbsent,
     .reportsInstalled = kLocal,
     .reportsAction = kAbsent,
     .remove = "ALL",
     .install = "",
     .uninstall = "alone + D:\\App\\Core.dll + D:\\App\\Ui.dll + "
                  "D:\\App\\Reports\\Reports.dll | 1500000",
     .upgrading = "{6C3F1B0E-2A6E-4D4A-9C1E-5B7F0D2A8E41}"},
    // Reports was never installed: nothing of it leaves.
    {.what = "a removal of a product without Reports",
     .installed = kLocal,
     .action = kAbsent,
     .reportsInstalled = kAbsent,
     .reportsAction = kAbsent,
     .remove = "ALL",
     .install = "",
     .uninstall = "others + D:\\App\\Core.dll + D:\\App\\Ui.dll | "
                  "1000000"},
};

// Each action gets the files its components' states say, and the rollback of the removal what
// the removal takes; the ticks added to the bar are what the actions that run will move it by.
TEST_F(MsiSchedule, GivesEachActionTheFilesItsComponentsStatesSay) {
  for (const ScheduleCase &c : kScheduleCases) {
    SetUp();
    States(c.installed, c.action, c.reportsInstalled, c.reportsAction);
    fake::Configure().installerProperties["REMOVE"] = c.remove;
    fake::Configure().installerProperties["UPGRADINGPRODUCTCODE"] = c.upgrading;
    EXPECT_EQ(RunMsiSchedule(42), 0u) << c.what;
    EXPECT_EQ(SetOf(Data(kInstallAction)), c.install) << c.what;
    EXPECT_EQ(Data(kInstallNowAction), Data(kInstallAction)) << c.what;
    EXPECT_EQ(SetOf(Data(kUninstallAction)), c.uninstall) << c.what;
    const std::string reinstall = SetOf(Data(kReinstallAction));
    EXPECT_EQ(reinstall.substr(0, reinstall.rfind(" | ")),
              std::string(c.uninstall).substr(0, std::string(c.uninstall).rfind(" | ")))
        << c.what;
    PackageSchedule install, uninstall;
    ReadPackageSchedule(Data(kInstallAction), install);
    ReadPackageSchedule(Data(kUninstallAction), uninstall);
    const std::uint32_t ticks = install.ticks + uninstall.ticks;
    EXPECT_EQ(fake::CallsOf("InstallerProgress"),
              ticks == 0 ? Lines{} : Lines{"3 | " + std::to_string(ticks) + " | 0"})
        << c.what;
    EXPECT_EQ(*c.install != '\0' ? install.argumentLine : uninstall.argumentLine,
              "--list \"D:\\App\\assemblies.txt\" \"D:\\App\\\\\"")
        << c.what;
  }
}

// With start-up first the install's share of the bar has one run more on each platform, the
// compile's; a removal, which compiles nothing, has none.
TEST_F(MsiSchedule, CountTheStartupCompileAsOneRunMoreOnEachPlatform) {
  const auto ticks = [this](int action, const char *remove, const char *options) {
    SetUp();
    fake::Configure().machine = kWindows64;
    States(kLocal, action, kLocal, action);
    fake::Configure().installerProperties["REMOVE"] = remove;
    fake::Configure().installerProperties["TovrikNativeImages"] =
        std::string(options) + "--list \"[INSTALLDIR]assemblies.txt\" \"[INSTALLDIR]\"";
    EXPECT_EQ(RunMsiSchedule(42), 0u);
    PackageSchedule install, uninstall;
    ReadPackageSchedule(Data(kInstallAction), install);
    ReadPackageSchedule(Data(kUninstallAction), uninstall);
    return std::pair{install.ticks, uninstall.ticks};
  };
  const auto [plain, none] = ticks(kLocal, "", "");
  EXPECT_EQ(ticks(kLocal, "", "--startup-first "), std::pair(plain + 2 * kTicksPerNgenRun, none));
  EXPECT_EQ(ticks(kAbsent, "ALL", "--startup-first "), ticks(kAbsent, "ALL", ""));
}

// Only a removal of the whole product that leaves the list to another product says so: a Change
// keeps its own list, and one not among the package's files is nobody's to say.
TEST_F(MsiSchedule, SaysWhenTheListIsAnotherProducts) {
  const struct {
    const char *what, *remove, *property;
    bool unlisted;
  } cases[] = {
      {"an old version's removal", "ALL", "--list \"[INSTALLDIR]assemblies.txt\" \"[INSTALLDIR]\"",
       true},
      {"a Change", "Reports", "--list \"[INSTALLDIR]assemblies.txt\" \"[INSTALLDIR]\"", false},
      {"a list outside the package", "ALL", "--list \"[INSTALLDIR]own.txt\" \"[INSTALLDIR]\"",
       false},
  };
  for (const auto &c : cases) {
    SetUp();
    fake::Configure().componentStates = {{"Core", {kLocal, kNoChange}},
                                         {"Ui", {kLocal, kAbsent}},
                                         {"List", {kLocal, kNoChange}},
                                         {"Reports", {kLocal, kAbsent}}};
    fake::Configure().installerProperties["REMOVE"] = c.remove;
    fake::Configure().installerProperties["TovrikNativeImages"] = c.property;
    EXPECT_EQ(RunMsiSchedule(42), 0u) << c.what;
    PackageSchedule uninstall;
    ASSERT_EQ(ReadPackageSchedule(Data(kUninstallAction), uninstall), ActionDataForm::Schedule)
        << c.what;
    EXPECT_EQ(uninstall.unlisted, c.unlisted) << c.what;
    const Lines &log = fake::InstallerLog();
    EXPECT_EQ(std::count(log.begin(), log.end(),
                         "tovrik: the list D:\\App\\assemblies.txt stays, with another product "
                         "that holds its component: the removal's assemblies that it does not "
                         "name go too"),
              c.unlisted ? 1 : 0)
        << c.what;
  }
}

TEST_F(MsiSchedule, PutsEachFilesDecisionInTheLog) {
  States(kLocal, kNoChange, kLocal, kAbsent);
  fake::Configure().installerProperties["REMOVE"] = "Reports";
  RunMsiSchedule(42);
  EXPECT_EQ(fake::InstallerLog(),
            (Lines{"tovrik: scheduling native images by the package's components: --list "
                   "\"D:\\App\\assemblies.txt\" \"D:\\App\\\\\"",
                   "tovrik: D:\\App\\Core.dll (component Core, installed local, action unknown): "
                   "left as it is",
                   "tovrik: D:\\App\\Ui.dll (component Ui, installed local, action unknown): left "
                   "as it is",
                   "tovrik: D:\\App\\Reports\\Reports.dll (component Reports, installed local, "
                   "action absent): to the removal",
                   "tovrik: 1 other file of the package, no .dll or .exe, left out of the "
                   "schedule",
                   "tovrik: TovrikInstallNativeImages scheduled, with 0 ticks of progress",
                   "tovrik: TovrikInstallNativeImagesNow scheduled, with 0 ticks of progress",
                   "tovrik: TovrikReinstallNativeImages scheduled, with 0 ticks of progress",
                   "tovrik: TovrikUninstallNativeImages scheduled, with 500000 ticks of "
                   "progress"}));
}

// A product of one assembly and many pages, as authors ship one: only the assembly's and the
// list's folder and component are asked for, the log has a line for the file ngen may take and a
// count for the rest, and the data holds only that file.
TEST_F(MsiSchedule, AsksEachFolderOnceAndSchedulesOnlyTheFilesNgenMayTake) {
  const struct {
    const char *what;
    const char *remove;
    int installed, action;
    const char *data; // the one action's data whose size the case holds
  } cases[] = {
      {"a first install", "", kAbsent, kLocal, kInstallAction},
      {"the removal of the whole product", "ALL", kLocal, kAbsent, kUninstallAction},
  };
  for (const auto &c : cases) {
    SetUp();
    auto &files = fake::Configure().installerFiles;
    files = {{"App.dll", "Main", "INSTALLDIR"}, {"assemblies.txt", "Main", "INSTALLDIR"}};
    fake::Configure().componentStates = {{"Main", {c.installed, c.action}}};
    for (int page = 0; page < 198; ++page) {
      const std::string component = "Help" + std::to_string(page % 4);
      files.push_back({"page" + std::to_string(page) + ".html", component,
                       page % 2 == 0 ? "INSTALLDIR" : "REPORTSDIR"});
      fake::Configure().componentStates[component] = {c.installed, c.action};
    }
    fake::Configure().installerProperties["REMOVE"] = c.remove;
    EXPECT_EQ(RunMsiSchedule(42), 0u) << c.what;
    EXPECT_EQ(fake::CallsOf("InstallerTargetPath"), Lines{"INSTALLDIR"}) << c.what;
    EXPECT_EQ(fake::CallsOf("InstallerComponentState"), Lines{"Main"}) << c.what;
    const Lines &log = fake::InstallerLog();
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const std::string &line) {
                              return line.find("(component ") != std::string::npos;
                            }),
              1)
        << c.what;
    EXPECT_NE(std::find(log.begin(), log.end(),
                        "tovrik: 199 other files of the package, no .dll or .exe, left out of "
                        "the schedule"),
              log.end())
        << c.what;
    // The whole data: 122 bytes, where every File row made it 6,179.
    EXPECT_EQ(Data(c.data), "tovrik schedule 1\nticks 500000\nothers yes\nunlisted no\nline "
                            "--list \"D:\\App\\assemblies.txt\" \"D:\\App\\\\\"\nfile + "
                            "D:\\App\\App.dll")
        << c.what;
  }
}

// Assemblies that share a folder and a component: each folder's target path and each
// component's states are asked once.
TEST_F(MsiSchedule, AsksEachFolderAndComponentOnce) {
  fake::Configure().installerFiles = {{"A.dll", "Core", "INSTALLDIR"},
                                      {"B.exe", "Core", "INSTALLDIR"},
                                      {"C.dll", "Reports", "REPORTSDIR"},
                                      {"D.dll", "Reports", "REPORTSDIR"},
                                      {"E.dll", "Core", "REPORTSDIR"}};
  States(kAbsent, kLocal, kAbsent, kLocal);
  EXPECT_EQ(RunMsiSchedule(42), 0u);
  EXPECT_EQ(fake::CallsOf("InstallerTargetPath"), (Lines{"INSTALLDIR", "REPORTSDIR"}));
  EXPECT_EQ(fake::CallsOf("InstallerComponentState"), (Lines{"Core", "Reports"}));
  EXPECT_EQ(SetOf(Data(kInstallAction)),
            "others + D:\\App\\A.dll + D:\\App\\B.exe + D:\\App\\Reports\\C.dll + "
            "D:\\App\\Reports\\D.dll + D:\\App\\Reports\\E.dll | 2500000");
}

// The scheduling action parses one line: the formatted one, or the template where no formatted
// line can be had (its --strict still counts).
TEST_F(MsiSchedule, ParsesOneLine) {
  const struct {
    const char *what, *property;
    std::uint32_t result;
  } cases[] = {
      {"a line scheduled", "--strict --list \"[INSTALLDIR]assemblies.txt\" \"[INSTALLDIR]\"", 0},
      {"an unclosed quote", "--strict --list \"[INSTALLDIR]assemblies.txt\" \"[INSTALLDIR]", 1603},
      {"a word that cannot stay one", "--strict --list \"[INSTALLDIR]a\tb.txt\" \"[INSTALLDIR]\"",
       1603},
  };
  for (const auto &c : cases) {
    SetUp();
    States(kAbsent, kLocal, kAbsent, kLocal);
    fake::Configure().installerProperties["TovrikNativeImages"] = c.property;
    const std::size_t before = LinesParsed();
    EXPECT_EQ(RunMsiSchedule(42), c.result) << c.what;
    EXPECT_EQ(LinesParsed() - before, 1u) << c.what;
  }
}

// Where nothing can be scheduled the installation goes on without images, and says why; only
// --strict makes that a failure.
TEST_F(MsiSchedule, SchedulesNothingAndSaysWhyWhereThePackageCannotBeRead) {
  struct FailureCase {
    const char *what;
    const char *property;
    bool tablesFail;
    std::uint32_t result;
    const char *line;
  };
  const FailureCase cases[] = {
      {.what = "no property",
       .property = "",
       .tablesFail = false,
       .result = 0,
       .line = "tovrik: nothing scheduled: the property TovrikNativeImages is empty; it holds the "
               "argument line of the package's native images"},
      {.what = "unreadable tables",
       .property = "--list \"[INSTALLDIR]assemblies.txt\" \"[INSTALLDIR]\"",
       .tablesFail = true,
       .result = 0,
       .line = "tovrik: nothing scheduled: the package's File and Component tables cannot be "
               "read, error 1627"},
      {.what = "unreadable tables, strict",
       .property = "--strict --list \"[INSTALLDIR]assemblies.txt\" \"[INSTALLDIR]\"",
       .tablesFail = true,
       .result = 1603,
       .line = "tovrik: nothing scheduled: the package's File and Component tables cannot be "
               "read, error 1627"},
      // As the installer gives a value that holds a lone surrogate: no UTF-8, and the same sentence
      // as every way in says of a line that holds one.
      {.what = "a lone surrogate",
       .property = "--list \"[INSTALLDIR]assemblies.txt\" \"D:\\App\xed\xb0\x80\"",
       .tablesFail = false,
       .result = 0,
       .line =
           "tovrik: nothing scheduled: the property TovrikNativeImages: the argument line holds "
           "a lone surrogate (a half of a UTF-16 pair), which no path holds"},
      {.what = "a line break, strict",
       .property = "--strict --list \"[INSTALLDIR]assemblies.txt\"\n\"[INSTALLDIR]\"",
       .tablesFail = false,
       .result = 1603,
       .line = "tovrik: nothing scheduled: the property TovrikNativeImages holds a line break, "
               "which no argument line holds"},
  };
  for (const FailureCase &c : cases) {
    SetUp();
    States(kAbsent, kLocal, kAbsent, kLocal);
    fake::Configure().installerProperties["TovrikNativeImages"] = c.property;
    fake::Configure().installerFilesError = c.tablesFail ? 1627 : 0; // ERROR_FUNCTION_FAILED
    EXPECT_EQ(RunMsiSchedule(42), c.result) << c.what;
    EXPECT_EQ(fake::InstallerLog().back(), c.line) << c.what;
    EXPECT_TRUE(fake::CallsOf("SetInstallerProperty").empty()) << c.what;
  }
  EXPECT_EQ(RunMsiSchedule(0), 6u); // ERROR_INVALID_HANDLE
}

// The package's directories come from properties that whoever starts the installer may set
// (msiexec /x pkg.msi REPORTSDIR=//./pipe/x/): a file whose path the path rule refuses, or that
// lies below none of the roots, is left out of every action's data with a line, and the rest of the
// schedule stands. So does a File row whose long name is empty, even one not installed.
TEST_F(MsiSchedule, LeavesOutTheFilesThePathRuleRefuses) {
  const struct {
    const char *reportsDir;
    const char *line;
  } cases[] = {
      {"//./pipe/x/", "the path is in the device namespace"},
      {"\\\\server\\pipe\\x\\", "the path names a pipe or a mailslot"},
      {"rel\\", "the path is relative to the current directory"},
      {"D:\\x\\NUL\\", "the path names a device"},
      {"\\\\?\\D:\\App\\Reports\\", "the path is in the \\\\?\\ form"},
      {"E:\\Elsewhere\\", "it lies below none of the roots"},
      {"D:\\App\\..\\Windows\\", "it lies below none of the roots"},
  };
  for (const auto &c : cases) {
    SetUp();
    States(kLocal, kAbsent, kLocal, kAbsent);
    fake::Configure().installerProperties["REMOVE"] = "ALL";
    fake::Configure().targetPaths["REPORTSDIR"] = c.reportsDir;
    EXPECT_EQ(RunMsiSchedule(42), 0u) << c.reportsDir;
    EXPECT_EQ(SetOf(Data(kUninstallAction)),
              "others + D:\\App\\Core.dll + D:\\App\\Ui.dll | 1000000")
        << c.reportsDir;
    const std::string leftOut = "tovrik: the package's file " + std::string(c.reportsDir) +
                                "Reports.dll is left out, its name taken as one no file of the "
                                "package holds: ";
    const Lines &log = fake::InstallerLog();
    EXPECT_NE(std::find_if(log.begin(), log.end(),
                           [&](const std::string &line) {
                             return line.rfind(leftOut, 0) == 0 &&
                                    line.find(c.line) != std::string::npos;
                           }),
              log.end())
        << c.reportsDir;
  }

  SetUp();
  States(kAbsent, kLocal, kAbsent, kAbsent); // Reports is not installed
  fake::Configure().installerFiles[3].fileName = "REPORTS.DLL|";
  EXPECT_EQ(RunMsiSchedule(42), 0u);
  EXPECT_EQ(SetOf(Data(kInstallAction)), "others + D:\\App\\Core.dll + D:\\App\\Ui.dll | 1000000");
  EXPECT_NE(std::find(fake::InstallerLog().begin(), fake::InstallerLog().end(),
                      "tovrik: the file \"REPORTS.DLL|\" of component Reports has an empty long "
                      "name, which names no file: left out"),
            fake::InstallerLog().end());
}

// The author's template splits into words first, and each word's properties are put in within
// it: a property's value never adds, removes or joins words, and one that cannot stay one word
// (a double quote, a control byte) schedules nothing.
TEST_F(MsiSchedule, FormatsTheTemplateWordByWord) {
  const struct {
    const char *what, *property, *installDir;
    Lines words; // the data's argument line, as the deferred actions split it; none: nothing
    const char *line = "";
  } cases[] = {
      {.what = "a folder with spaces, unquoted in the template",
       .property = "--list [INSTALLDIR]assemblies.txt [INSTALLDIR]",
       .installDir = "D:\\My App\\",
       .words = {"--list", "D:\\My App\\assemblies.txt", "D:\\My App\\"}},
      {.what = "an undefined property in quotes stays an empty word",
       .property = "--list \"[INSTALLDIR]assemblies.txt\" \"[INSTALLDIR]\" \"[NOTSET]\"",
       .installDir = "D:\\App\\",
       .words = {"--list", "D:\\App\\assemblies.txt", "D:\\App\\", ""}},
      {.what = "a property that would read as several words",
       .property = "--list \"[INSTALLDIR]assemblies.txt\" \"[INSTALLDIR]\"",
       .installDir = "D:\\out\\list.txt\" \"D:\\out\\",
       .words = {},
       .line = "tovrik: nothing scheduled: the word \"[INSTALLDIR]assemblies.txt\" of the "
               "property TovrikNativeImages cannot stay one word once its properties are put in: "
               "it holds a double quote, which would end its argument"},
      {.what = "a control byte",
       .property = "--list \"[INSTALLDIR]assemblies.txt\" \"[INSTALLDIR]\"",
       .installDir = "D:\\App\tx\\",
       .words = {},
       .line = "tovrik: nothing scheduled: the word \"[INSTALLDIR]assemblies.txt\" of the "
               "property TovrikNativeImages cannot stay one word once its properties are put in: "
               "it holds the control byte 0x09, which cannot stand in a command line"},
      {.what = "an unclosed quote",
       .property = "--list \"[INSTALLDIR]assemblies.txt \"[INSTALLDIR]\"",
       .installDir = "D:\\App\\",
       .words = {},
       .line = "tovrik: nothing scheduled: the property TovrikNativeImages: a double quote is not "
               "closed"},
  };
  for (const auto &c : cases) {
    SetUp();
    States(kAbsent, kLocal, kAbsent, kLocal);
    fake::Configure().installerProperties["TovrikNativeImages"] = c.property;
    fake::Configure().installerProperties["INSTALLDIR"] = c.installDir;
    fake::Configure().targetPaths["INSTALLDIR"] = c.installDir;
    fake::Configure().targetPaths["REPORTSDIR"] = std::string(c.installDir) + "Reports\\";
    EXPECT_EQ(RunMsiSchedule(42), 0u) << c.what;
    PackageSchedule install;
    if (c.words.empty()) {
      EXPECT_TRUE(fake::CallsOf("SetInstallerProperty").empty()) << c.what;
      EXPECT_EQ(fake::InstallerLog().back(), c.line) << c.what;
      continue;
    }
    ASSERT_EQ(ReadPackageSchedule(Data(kInstallAction), install), ActionDataForm::Schedule)
        << c.what;
    EXPECT_EQ(SplitCommandLine(install.argumentLine, NoLeadBytes), c.words) << c.what;
  }
  // --strict is known from the template, before a word fails.
  SetUp();
  fake::Configure().installerProperties["TovrikNativeImages"] =
      "--strict --list \"[INSTALLDIR]assemblies.txt\" \"[INSTALLDIR]";
  EXPECT_EQ(RunMsiSchedule(42), 1603u);
}

// The deferred actions over a schedule: the package's files are where the schedule says, not
// looked for; its files outside the set are left alone; the other names follow others.
class ScheduledRun : public ProductTest {
protected:
  void SetUp() override {
    ProductTest::SetUp();
    fake::AddFile("D:\\App\\assemblies.txt",
                  "Assembly Core.dll\r\nAssembly ui.dll\r\nAssembly Shared.dll\r\n"
                  "Path C:\\Shared\\S.dll\r\n");
    // The walk would find this copy first: the package's own is the one in Core.
    fake::AddFile("D:\\App\\Core.dll", AnyCpuImage());
    fake::AddFile("D:\\App\\Core\\Core.dll", AnyCpuImage());
    fake::AddFile("D:\\App\\Ui.dll", AnyCpuImage());
    fake::AddFile("D:\\App\\lib\\Shared.dll", AnyCpuImage());
  }

  static void Schedule(bool others, std::uint32_t ticks) {
    const PackageSchedule schedule = {
        .argumentLine = "--list D:\\App\\assemblies.txt D:\\App\\",
        .ticks = ticks,
        .others = others,
        .files = {{.path = "D:\\App\\Core\\Core.dll", .inSet = true},
                  {.path = "D:\\App\\Ui.dll", .inSet = false},
                  {.path = "D:\\App\\assemblies.txt", .inSet = false}}};
    fake::Configure().installerProperties["CustomActionData"] = FormatPackageSchedule(schedule);
  }

  static Lines Moves() {
    Lines moves;
    for (const std::string &call : fake::CallsOf("InstallerProgress")) {
      if (call.rfind("2 | ", 0) == 0) {
        moves.push_back(call.substr(4, call.size() - 8));
      }
    }
    return moves;
  }
};

TEST_F(ScheduledRun, HandsOnThePackagesFilesAsScheduledAndTheRestAsOthersSay) {
  Schedule(true, 0);
  EXPECT_EQ(RunMsiExport(NgenAction::Install, 42), 0u);
  EXPECT_EQ(Started(),
            (Lines{Start(kFramework, "install \"D:\\App\\Core\\Core.dll\" /queue /silent"),
                   Start(kFramework, "install \"D:\\App\\lib\\Shared.dll\" /queue /silent"),
                   Start(kFramework, "install \"C:\\Shared\\S.dll\" /queue /silent")}));
  const Lines &log = fake::InstallerLog();
  EXPECT_NE(std::find(log.begin(), log.end(),
                      "tovrik: the package's schedule: 1 of its 3 files for this action; names no "
                      "file of the package holds are looked for below the roots"),
            log.end());
  EXPECT_NE(std::find(log.begin(), log.end(),
                      "line 2: Assembly \"ui.dll\": left alone: the package's file of this name is "
                      "not one this action is for"),
            log.end());
  EXPECT_EQ(log.back(), "result: 0, every entry done as meant");

  SetUp();
  Schedule(false, 0);
  EXPECT_EQ(RunMsiExport(NgenAction::Uninstall, 42), 0u);
  EXPECT_EQ(Started(), (Lines{Start(kFramework, "uninstall \"D:\\App\\Core\\Core.dll\" /silent")}));
  EXPECT_NE(std::find(fake::InstallerLog().begin(), fake::InstallerLog().end(),
                      "line 3: Assembly \"Shared.dll\": left alone: no file of the package holds "
                      "this name, and the product is not being removed as a whole"),
            fake::InstallerLog().end());
}

// The walk is for the names the schedule leaves unsettled: where it settled every one, no listing
// is opened; where one is left, the roots are walked for it.
TEST_F(ScheduledRun, WalkOnlyForTheNamesTheScheduleLeaves) {
  const struct {
    const char *what, *list;
    bool others, walked;
  } cases[] = {
      {"every name a file of the package", "Assembly Core.dll\r\nAssembly ui.dll\r\n", true, false},
      {"an explicit path beside them", "Assembly Core.dll\r\nPath C:\\Shared\\S.dll\r\n", true,
       false},
      {"the other names left alone", "Assembly Core.dll\r\nAssembly Shared.dll\r\n", false, false},
      {"a name to look for", "Assembly Core.dll\r\nAssembly Shared.dll\r\n", true, true},
  };
  for (const auto &c : cases) {
    SetUp();
    fake::AddFile("D:\\App\\assemblies.txt", c.list);
    Schedule(c.others, 0);
    EXPECT_EQ(RunMsiExport(NgenAction::Install, 42), 0u) << c.what;
    EXPECT_EQ(fake::CallsOf("OpenListing").empty(), !c.walked) << c.what;
    EXPECT_EQ(Started().front(),
              Start(kFramework, "install \"D:\\App\\Core\\Core.dll\" /queue /silent"))
        << c.what;
  }
}

// Where the list is another product's, the leaving files it does not name are taken too.
TEST_F(ScheduledRun, TakeTheAssembliesAnotherProductsListDoesNotName) {
  ProductTest::SetUp();
  fake::AddFile("D:\\App\\assemblies.txt", "Assembly Core.dll\r\n");
  fake::AddFile("D:\\App\\Ui.dll", AnyCpuImage());
  const PackageSchedule schedule = {.argumentLine = "--list D:\\App\\assemblies.txt D:\\App\\",
                                    .ticks = 0,
                                    .others = true,
                                    .unlisted = true,
                                    .files = {{.path = "D:\\App\\Core.dll", .inSet = false},
                                              {.path = "D:\\App\\Ui.dll", .inSet = true},
                                              {.path = "D:\\App\\assemblies.txt", .inSet = false}}};
  fake::Configure().installerProperties["CustomActionData"] = FormatPackageSchedule(schedule);
  EXPECT_EQ(RunMsiExport(NgenAction::Uninstall, 42), 0u);
  EXPECT_EQ(Started(), (Lines{Start(kFramework, "uninstall \"D:\\App\\Ui.dll\" /silent")}));
  const Lines &log = fake::InstallerLog();
  EXPECT_NE(std::find_if(log.begin(), log.end(),
                         [](const std::string &line) {
                           return line.rfind("the package's file \"Ui.dll\": found as "
                                             "D:\\App\\Ui.dll; ",
                                             0) == 0;
                         }),
            log.end());
  EXPECT_EQ(log.back(), "result: 0, every entry done as meant");
}

// A leaving file already gone still has its images removed wherever they were asked for.
TEST_F(ScheduledRun, RemoveTheImagesOfAScheduledFileThatIsGone) {
  ProductTest::SetUp();
  fake::AddFile("D:\\App\\assemblies.txt", "Assembly Core.dll\r\n");
  Schedule(false, 0);
  EXPECT_EQ(RunMsiExport(NgenAction::Uninstall, 42), 0u);
  EXPECT_EQ(Started(), (Lines{Start(kFramework, "uninstall \"D:\\App\\Core\\Core.dll\" /silent")}));
}

// The bar moves once a run by what one run is worth, and by the end by all that was added for
// the action, however many runs there were; a cancel answered to a move stops before the next.
TEST_F(ScheduledRun, MoveTheProgressBarByWhatWasAddedForThem) {
  struct ProgressCase {
    std::uint32_t ticks;
    int cancelAt;
    std::uint32_t result;
    std::size_t started;
    Lines moves;
  };
  const ProgressCase cases[] = {
      {.ticks = 2000000,
       .cancelAt = -1,
       .result = 0,
       .started = 3,
       .moves = {"500000", "500000", "500000", "500000"}},
      {.ticks = 700000, .cancelAt = -1, .result = 0, .started = 3, .moves = {"500000", "200000"}},
      {.ticks = 0, .cancelAt = -1, .result = 0, .started = 3, .moves = {}},
      {.ticks = 2000000, .cancelAt = 1, .result = 1602, .started = 1, .moves = {"500000"}},
      // At the last move the runs are over; the cancel still ends the installation.
      {.ticks = 2000000,
       .cancelAt = 3,
       .result = 1602,
       .started = 3,
       .moves = {"500000", "500000", "500000"}},
  };
  for (const ProgressCase &c : cases) {
    SetUp();
    Schedule(true, c.ticks);
    fake::Configure().cancelAtProgressReport = c.cancelAt;
    EXPECT_EQ(RunMsiExport(NgenAction::Install, 42), c.result) << c.ticks << " " << c.cancelAt;
    EXPECT_EQ(Started().size(), c.started) << c.ticks << " " << c.cancelAt;
    EXPECT_EQ(Moves(), c.moves) << c.ticks << " " << c.cancelAt;
    const Lines progress = fake::CallsOf("InstallerProgress");
    EXPECT_EQ(!progress.empty() && progress.front() == "1 | 0 | 0", c.ticks != 0);
  }
  // A commit action runs to its end whatever the window says.
  SetUp();
  Schedule(true, 2000000);
  fake::Configure().installerPhase = platform::InstallerPhase::Commit;
  fake::Configure().cancelAtProgressReport = 1;
  EXPECT_EQ(RunMsiExport(NgenAction::Install, 42), 0u);
  EXPECT_EQ(Started().size(), 3u);
}

// The window's Cancel is answered while the start-up compile runs, by a step that moves the bar
// by nothing: the compile is ended there and the action gives 1602. At commit it runs to its
// limit.
TEST_F(ScheduledRun, AnswerTheCancelDuringTheStartupCompile) {
  const std::string compile = "\"" + kFramework + "\" executeQueuedItems 1";
  const auto run = [&compile](platform::InstallerPhase phase) {
    const PackageSchedule schedule = {
        .argumentLine = "--startup-first --startup-limit 1 --exe-config D:\\App\\Core\\Core.dll "
                        "--list D:\\App\\assemblies.txt D:\\App\\",
        .ticks = 2000000,
        .others = true,
        .files = {{.path = "D:\\App\\Core\\Core.dll", .inSet = true}}};
    fake::Configure().installerProperties["CustomActionData"] = FormatPackageSchedule(schedule);
    fake::Configure().installerPhase = phase;
    fake::Configure().runMilliseconds[compile] = UINT32_MAX;
    fake::Configure().cancelAtProgressReport = 5; // the first step of the compile's
    return RunMsiExport(NgenAction::Install, 42);
  };
  EXPECT_EQ(run(platform::InstallerPhase::Scheduled), 1602u);
  EXPECT_EQ(Started().back(), Start(kFramework, "executeQueuedItems 1"));
  EXPECT_EQ(fake::CallsOf("EndProgram"), Lines{compile + " | 500 ms"});
  EXPECT_EQ(Moves(), (Lines{"500000", "500000", "500000", "500000", "0"}));
  SetUp();
  EXPECT_EQ(run(platform::InstallerPhase::Commit), 0u);
  EXPECT_EQ(fake::CallsOf("EndProgram"), Lines{compile + " | 1000 ms"});
}

TEST_F(ScheduledRun, StartNothingForADamagedSchedule) {
  fake::Configure().installerProperties["CustomActionData"] =
      "tovrik schedule 1\nticks 5\nothers yes";
  EXPECT_EQ(RunMsiExport(NgenAction::Install, 42), 0u);
  EXPECT_TRUE(Started().empty());
  EXPECT_EQ(fake::InstallerLog().back(),
            "tovrik: the CustomActionData begins as the scheduling action's, but the rest is not "
            "what it writes; nothing started (result 2)");
  // Its --strict still counts where it counts for any install: in the script, not at commit or
  // for a removal.
  const struct {
    NgenAction action;
    platform::InstallerPhase phase;
    const char *data;
    std::uint32_t result;
  } cases[] = {
      {NgenAction::Install, platform::InstallerPhase::Scheduled,
       "tovrik schedule 1\nticks x\nline --strict --list D:\\App\\assemblies.txt D:\\App\\", 1603},
      {NgenAction::Install, platform::InstallerPhase::Scheduled,
       "tovrik schedule 1\nticks 0\nothers yes\nunlisted no\nline --strict --list "
       "D:\\App\\assemblies.txt D:\\App\\\nfile + D:\\App\\",
       1603},
      {NgenAction::Install, platform::InstallerPhase::Commit,
       "tovrik schedule 1\nticks x\nline --strict --list D:\\App\\assemblies.txt D:\\App\\", 0},
      {NgenAction::Uninstall, platform::InstallerPhase::Scheduled,
       "tovrik schedule 1\nticks x\nline --strict --list D:\\App\\assemblies.txt D:\\App\\", 0},
      {NgenAction::Install, platform::InstallerPhase::Scheduled,
       "tovrik schedule 1\nticks x\nfile + D:\\App\\Core.dll", 0},
  };
  for (const auto &c : cases) {
    SetUp();
    fake::Configure().installerPhase = c.phase;
    fake::Configure().installerProperties["CustomActionData"] = c.data;
    EXPECT_EQ(RunMsiExport(c.action, 42), c.result) << c.data;
    EXPECT_TRUE(Started().empty()) << c.data;
  }
}

// Each deferred action parses its line once, for its --strict and its run alike: from a schedule,
// from a plain argument line, and from damaged data.
TEST_F(ScheduledRun, ParseTheirLineOnce) {
  const std::string cases[] = {
      std::string("tovrik schedule 1\nticks 0\nothers yes\nunlisted no\nline --strict --list ") +
          "D:\\App\\assemblies.txt D:\\App\\\nfile + D:\\App\\Core\\Core.dll",
      "--strict --list D:\\App\\assemblies.txt D:\\App\\",
      "tovrik schedule 1\nticks x\nline --strict --list D:\\App\\assemblies.txt D:\\App\\",
  };
  for (const std::string &data : cases) {
    SetUp();
    fake::Configure().installerProperties["CustomActionData"] = data;
    const std::size_t before = LinesParsed();
    RunMsiExport(NgenAction::Install, 42);
    EXPECT_EQ(LinesParsed() - before, 1u) << data;
  }
}

// The data may be written by hand, and by a scheduling action whose directories came from
// whoever started the installer: the path rule holds where it is read. A refused file is as no
// file of the package: left alone where the action takes no such names, found below the roots
// where it does.
TEST_F(ScheduledRun, LeaveOutTheDatasFilesThePathRuleRefuses) {
  for (const bool others : {false, true}) {
    SetUp();
    fake::AddFile("D:\\App\\assemblies.txt", "Assembly Core.dll\r\nAssembly Any.dll\r\n");
    const PackageSchedule schedule = {.argumentLine = "--list D:\\App\\assemblies.txt D:\\App\\",
                                      .ticks = 0,
                                      .others = others,
                                      .files = {{.path = "//./pipe/x/Core.dll", .inSet = true},
                                                {.path = "Any.dll", .inSet = true},
                                                {.path = "E:\\Any.dll", .inSet = true}}};
    fake::Configure().installerProperties["CustomActionData"] = FormatPackageSchedule(schedule);
    EXPECT_EQ(RunMsiExport(NgenAction::Uninstall, 42), 0u);
    EXPECT_EQ(Started(), others
                             ? Lines{Start(kFramework, "uninstall \"D:\\App\\Core.dll\" /silent")}
                             : Lines{});
    const Lines &log = fake::InstallerLog();
    for (const char *path : {"//./pipe/x/Core.dll", "Any.dll", "E:\\Any.dll"}) {
      const std::string leftOut =
          "tovrik: the package's file " + std::string(path) + " is left out, its name taken";
      EXPECT_NE(std::find_if(log.begin(), log.end(),
                             [&](const std::string &line) { return line.rfind(leftOut, 0) == 0; }),
                log.end())
          << path;
    }
    const Lines opened = fake::CallsOf("OpenInputFile");
    EXPECT_EQ(std::count_if(opened.begin(), opened.end(),
                            [](const std::string &call) {
                              return call.find("pipe") != std::string::npos ||
                                     call.rfind("Any.dll", 0) == 0;
                            }),
              0);
  }
}

// A removal never depends on the list being still on disk: where it is gone (its component went
// with a feature the user removed), the schedule's leaving assemblies are uninstalled, with a
// line.
TEST_F(ScheduledRun, TakeTheLeavingAssembliesWhereTheListIsGone) {
  ProductTest::SetUp();
  fake::AddFile("D:\\App\\Ui.dll", AnyCpuImage());
  const PackageSchedule schedule = {.argumentLine = "--list D:\\App\\assemblies.txt D:\\App\\",
                                    .ticks = 0,
                                    .others = true,
                                    .files = {{.path = "D:\\App\\Core.dll", .inSet = false},
                                              {.path = "D:\\App\\Ui.dll", .inSet = true},
                                              {.path = "D:\\App\\Readme.txt", .inSet = true},
                                              {.path = "D:\\App\\assemblies.txt", .inSet = false}}};
  fake::Configure().installerProperties["CustomActionData"] = FormatPackageSchedule(schedule);
  EXPECT_EQ(RunMsiExport(NgenAction::Uninstall, 42), 0u);
  EXPECT_EQ(Started(), (Lines{Start(kFramework, "uninstall \"D:\\App\\Ui.dll\" /silent")}));
  const Lines &log = fake::InstallerLog();
  EXPECT_NE(std::find(log.begin(), log.end(),
                      "tovrik: the list D:\\App\\assemblies.txt is no longer on disk: the "
                      "schedule's leaving assemblies are taken without it (the names no file of "
                      "the package holds keep their images)"),
            log.end());
  EXPECT_EQ(log.back(), "result: 0, every entry done as meant");

  // The rollback of that removal puts back what it took; an install still needs its list.
  for (const auto phase : {platform::InstallerPhase::Rollback, platform::InstallerPhase::Commit}) {
    ProductTest::SetUp();
    fake::AddFile("D:\\App\\Ui.dll", AnyCpuImage());
    fake::Configure().installerPhase = phase;
    fake::Configure().installerProperties["CustomActionData"] = FormatPackageSchedule(schedule);
    EXPECT_EQ(RunMsiExport(NgenAction::Install, 42), 0u);
    EXPECT_EQ(Started(),
              phase == platform::InstallerPhase::Rollback
                  ? Lines{Start(kFramework, "install \"D:\\App\\Ui.dll\" /queue /silent")}
                  : Lines{});
  }
  EXPECT_NE(fake::InstallerLog().back().find("nothing started (result 2)"), std::string::npos);
}

} // namespace
