#include "ngen/ngen_display.h"
#include "run/native_image_run.h"
#include "run/options.h"

#include "metadata_image.h"
#include "native_run.h"
#include "pe_image.h"
#include "platform/fake.h"

#include "printable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <optional>

using namespace tovrik;
using namespace tovrik::test_support;

namespace {

// The run of a parsed argument line, as the installer exports and tovrik-check start it: the
// default list is the library's, its report taken line by line.
class NativeImageRun : public ProductTest {
protected:
  struct Outcome {
    int result;
  };

  Outcome Run(const std::string &arguments, NgenAction action = NgenAction::Install) {
    report.clear();
    const ParsedOptions parsed = ParseArgumentLine(
        arguments, NoLeadBytes,
        action == NgenAction::Install ? Reader::InstallExport : Reader::UninstallExport);
    return {RunNativeImages(
        Request{.parsed = parsed, .defaultListFile = "D:\\Setup\\assemblies.txt"},
        Host{.report = [this](const std::string &line) { report.push_back(line); }})};
  }
};

TEST_F(NativeImageRun, ReportEachFactOnALineOfItsOwn) {
  fake::Configure().machine = kWindows64;
  fake::AddFile(kFramework64);
  fake::Configure().exitCodes[kFramework64] = 0xFFFFFFFF;
  // The 32-bit ngen's word on what it holds once the runs are done.
  fake::Configure().answer = [](const std::string &, const std::string &commandLine) {
    return commandLine.ends_with("\" display")
               ? std::optional(fake::Answer{
                     .output = "NGEN Roots:\r\n\r\nd:\\app\\BIN\\core.dll (StatusPending) (Pri "
                               "3)\r\nC:\\Shared\\S.dll\r\n\r\nNative Images:\r\n"})
               : std::nullopt;
  };
  EXPECT_EQ(Run("\"D:\\App\\\"").result, kSomeNotDone);
  EXPECT_EQ(
      report,
      (Lines{
          "tovrik install: list D:\\Setup\\assemblies.txt, roots \"D:\\App\\\"",
          "line 2: Assembly \"Core.dll\": found as D:\\App\\bin\\Core.dll; AnyCPU, runtime "
          "v4.0.30319, for platforms 32 and 64",
          "line 3: Assembly \"Gone.dll\": not found in any of 2 directories",
          "line 4: Path \"C:\\Shared\\S.dll\": as written; AnyCPU, runtime v4.0.30319, for "
          "platforms 32 and 64",
          "platform 32: " + kFramework, "platform 64: " + kFramework64,
          "ngen " + kFramework + " install \"D:\\App\\bin\\Core.dll\" /queue /silent: starting",
          "ngen " + kFramework + " install \"D:\\App\\bin\\Core.dll\" /queue /silent: exit code 0",
          "ngen " + kFramework64 + " install \"D:\\App\\bin\\Core.dll\" /queue /silent: starting",
          "ngen " + kFramework64 +
              " install \"D:\\App\\bin\\Core.dll\" /queue /silent: exit code -1",
          "ngen " + kFramework + " install \"C:\\Shared\\S.dll\" /queue /silent: starting",
          "ngen " + kFramework + " install \"C:\\Shared\\S.dll\" /queue /silent: exit code 0",
          "ngen " + kFramework64 + " install \"C:\\Shared\\S.dll\" /queue /silent: starting",
          "ngen " + kFramework64 + " install \"C:\\Shared\\S.dll\" /queue /silent: exit code -1",
          "ngen " + kFramework + " display: starting",
          "ngen " + kFramework + " display: exit code 0",
          "confirmed: line 2: D:\\App\\bin\\Core.dll: 32 queued, 64 failed (its install failed)",
          "confirmed: line 4: C:\\Shared\\S.dll: 32 made, 64 failed (its install failed)",
          "result: 1, some entries were not done as meant"}));
}

// Which ngen runs for each choice on each machine, and whether a missing one counts.
struct PlatformCase {
  const char *what;
  platform::Machine machine;
  const char *choice;
  std::vector<std::string> present; // the ngen programs on disk
  Lines started;                    // the programs started for one entry, in order
  int result;
  const char *skipLine = nullptr; // a line the report must hold
};

void PrintTo(const PlatformCase &c, std::ostream *out) {
  *out << tovrik::test_support::Printable(c.what);
}

const PlatformCase kPlatformCases[] = {
    {.what = "all on 32-bit Windows is the 32-bit framework",
     .machine = kWindows32,
     .choice = "all",
     .present = {kFramework},
     .started = {kFramework},
     .result = kAllDone},
    {.what = "all on 64-bit Windows is both",
     .machine = kWindows64,
     .choice = "all",
     .present = {kFramework, kFramework64},
     .started = {kFramework, kFramework64},
     .result = kAllDone},
    {.what = "32 on 64-bit Windows",
     .machine = kWindows64,
     .choice = "32",
     .present = {kFramework, kFramework64},
     .started = {kFramework},
     .result = kAllDone},
    {.what = "64 on 64-bit Windows",
     .machine = kWindows64,
     .choice = "64",
     .present = {kFramework, kFramework64},
     .started = {kFramework64},
     .result = kAllDone},
    {.what = "64 on 32-bit Windows is asked for by name and missing",
     .machine = kWindows32,
     .choice = "64",
     .present = {kFramework},
     .started = {},
     .result = kSomeNotDone,
     .skipLine = "platform 64: skipped, this Windows is 32-bit"},
    {.what = "a Framework64 folder on 32-bit Windows is no 64-bit platform",
     .machine = kWindows32,
     .choice = "all",
     .present = {kFramework, kFramework64},
     .started = {kFramework},
     .result = kAllDone},
    {.what = "all on 64-bit Windows without its 64-bit ngen",
     .machine = kWindows64,
     .choice = "all",
     .present = {kFramework},
     .started = {kFramework},
     .result = kSomeNotDone,
     .skipLine = "does not exist"},
    {.what = "no framework ngen at all",
     .machine = kWindows32,
     .choice = "all",
     .present = {},
     .started = {},
     .result = kSomeNotDone,
     .skipLine = "does not exist"},
    {.what = "ARM64 adds its own framework where it exists",
     .machine = kWindowsArm64,
     .choice = "all",
     .present = {kFramework, kFramework64, kFrameworkArm64},
     .started = {kFramework, kFramework64, kFrameworkArm64},
     .result = kAllDone},
    {.what = "ARM64 without its own framework still runs the others",
     .machine = kWindowsArm64,
     .choice = "64",
     .present = {kFramework, kFramework64},
     .started = {kFramework64},
     .result = kAllDone},
    {.what = "all on Windows 10 on ARM64, which runs no x64 code, counts no Framework64",
     .machine = kWindows10Arm64,
     .choice = "all",
     .present = {kFramework, kFrameworkArm64},
     .started = {kFramework, kFrameworkArm64},
     .result = kAllDone},
    {.what = "64 on Windows 10 on ARM64 is its own framework",
     .machine = kWindows10Arm64,
     .choice = "64",
     .present = {kFramework, kFrameworkArm64},
     .started = {kFrameworkArm64},
     .result = kAllDone},
    {.what = "64 on Windows 10 on ARM64 without its own framework is asked for by name and missing",
     .machine = kWindows10Arm64,
     .choice = "64",
     .present = {kFramework},
     .started = {},
     .result = kSomeNotDone,
     .skipLine = "does not exist"},
};

class Platforms : public NativeImageRun, public testing::WithParamInterface<PlatformCase> {};

TEST_P(Platforms, StartTheNgenOfEachChosenOne) {
  const PlatformCase &c = GetParam();
  fake::Reset();
  fake::AddFile("D:\\Setup\\assemblies.txt", "Path C:\\x.dll\r\n");
  fake::AddFile("C:\\x.dll", AnyCpuImage());
  for (const std::string &ngen : c.present) {
    fake::AddFile(ngen);
  }
  fake::Configure().machine = c.machine;
  EXPECT_EQ(Run(std::string("--list D:\\Setup\\assemblies.txt --platform ") + c.choice).result,
            c.result)
      << c.what;
  Lines expected;
  for (const std::string &ngen : c.started) {
    expected.push_back(Start(ngen, "install \"C:\\x.dll\" /queue /silent"));
  }
  EXPECT_EQ(Started(), expected) << c.what;
  if (c.skipLine != nullptr) {
    EXPECT_TRUE(std::any_of(report.begin(), report.end(), [&c](const std::string &line) {
      return line.rfind("platform ", 0) == 0 && line.find(c.skipLine) != std::string::npos;
    })) << c.what;
  }
}

INSTANTIATE_TEST_SUITE_P(NativeImageRun, Platforms, testing::ValuesIn(kPlatformCases));

// Each kind of file to the ngens that can serve it, and a platform asked for by name that cannot
// skipped with its reason.
struct KindCase {
  const char *what;
  std::string file;
  platform::Machine machine;
  const char *options;
  Lines started; // the ngens started for the one entry
  int result;
  const char *says; // what the entry's line ends with
  NgenAction action = NgenAction::Install;
  bool arm64Framework = true;
};

void PrintTo(const KindCase &c, std::ostream *out) {
  *out << tovrik::test_support::Printable(c.what);
}

const std::string kAnyCpu = AnyCpuImage();
const std::string kX86 = X86Image();
const std::string kX64 = X64Image();
const std::string kArm64 = Arm64Image();
const std::string kPreferred = ImageBytes(
    {kMagicPe32, kMachineI386, true, kCliIlOnly | kCli32BitRequired | kCli32BitPreferred});

const KindCase kKindCases[] = {
    {.what = "AnyCPU goes to every platform",
     .file = kAnyCpu,
     .machine = kWindows64,
     .options = "",
     .started = {kFramework, kFramework64},
     .result = kAllDone,
     .says = "as written; AnyCPU, runtime v4.0.30319, for platforms 32 and 64"},
    {.what = "x86 to the 32-bit one",
     .file = kX86,
     .machine = kWindows64,
     .options = "",
     .started = {kFramework},
     .result = kAllDone,
     .says = "x86 only, runtime v4.0.30319, for platform 32"},
    {.what = "mixed-mode x86 to the 32-bit one",
     .file = ImageBytes({kMagicPe32, kMachineI386, true, 0x10}),
     .machine = kWindows64,
     .options = "",
     .started = {kFramework},
     .result = kAllDone,
     .says = "x86 only, runtime v4.0.30319, for platform 32"},
    {.what = "x64 to the 64-bit one",
     .file = kX64,
     .machine = kWindows64,
     .options = "",
     .started = {kFramework64},
     .result = kAllDone,
     .says = "x64 only, runtime v4.0.30319, for platform 64"},
    {.what = "32-bit preferred still to both",
     .file = kPreferred,
     .machine = kWindows64,
     .options = "",
     .started = {kFramework, kFramework64},
     .result = kAllDone,
     .says = "AnyCPU, 32-bit preferred, runtime v4.0.30319, for platforms 32 and 64"},
    {.what = "the runtime version is told; --framework still picks the ngen",
     .file = ImageBytes({kMagicPe32, kMachineI386, true, kCliIlOnly, "v2.0.50727"}),
     .machine = kWindows32,
     .options = "",
     .started = {kFramework},
     .result = kAllDone,
     .says = "AnyCPU, runtime v2.0.50727, for platform 32"},
    {.what = "x86 with 64 named is skipped",
     .file = kX86,
     .machine = kWindows64,
     .options = "--platform 64",
     .started = {},
     .result = kSomeNotDone,
     .says =
         "x86 only, runtime v4.0.30319; platform 64 skipped: an x86 assembly runs only in 32-bit "
         "processes"},
    {.what = "x64 with 32 named is skipped",
     .file = kX64,
     .machine = kWindows64,
     .options = "--platform 32",
     .started = {},
     .result = kSomeNotDone,
     .says = "x64 only, runtime v4.0.30319; platform 32 skipped: an x64 assembly runs only in x64 "
             "processes"},
    // With all, only the machine's own platforms count: for these nothing is to be done.
    {"x64 on 32-bit Windows goes nowhere",
     kX64,
     kWindows32,
     "",
     {},
     0,
     "x64 only, runtime v4.0.30319; no platform of this machine serves it: an x64 assembly runs "
     "only in x64 processes"},
    {"ARM64 on x64 Windows goes nowhere",
     kArm64,
     kWindows64,
     "",
     {},
     0,
     "no platform of this machine serves it: an ARM64 assembly runs only in ARM64 processes"},
    {"ARM64 to its own framework",
     kArm64,
     kWindowsArm64,
     "",
     {kFrameworkArm64},
     0,
     "ARM64 only, runtime v4.0.30319, for platform arm64"},
    {"ARM64 where its framework is missing, which counts only where it is",
     kArm64,
     kWindowsArm64,
     "",
     {},
     0,
     "ARM64 only, runtime v4.0.30319, for platform arm64",
     NgenAction::Install,
     false},
    {"ARM64 with 64 named: its own framework, and 64 skipped",
     kArm64,
     kWindowsArm64,
     "--platform 64",
     {kFrameworkArm64},
     0,
     "ARM64 only, runtime v4.0.30319, for platform arm64; platform 64 skipped: an ARM64 assembly "
     "runs only in ARM64 processes"},
    {"x64 on ARM64 Windows to the x64 framework",
     kX64,
     kWindowsArm64,
     "--platform 64",
     {kFramework64},
     0,
     "x64 only, runtime v4.0.30319, for platform 64"},
    {"a native DLL",
     NativeImage(),
     kWindows64,
     "",
     {},
     1,
     "left out: not a .NET assembly: no CLI header"},
    {"a text file named .dll",
     "Not a library\r\n",
     kWindows64,
     "",
     {},
     1,
     "left out: not a .NET assembly: no DOS header (MZ), so no program or library at all"},
    {"a .NET image for 32-bit ARM",
     ImageBytes({kMagicPe32, 0x01C4}),
     kWindows64,
     "",
     {},
     1,
     "left out: a .NET image for the machine 0x01C4, which no framework's ngen serves"},
    {"a damaged CLI header",
     ImageBytes().substr(0, 0x220),
     kWindows64,
     "",
     {},
     1,
     "left out: not a .NET assembly: its CLI header is cut short or damaged"},
    {"a file that is not there",
     "",
     kWindows64,
     "",
     {},
     1,
     "left out: it cannot be opened, error 2"},
    {"a file that is not there, on uninstall, to every platform asked",
     "",
     kWindows64,
     "",
     {kFramework, kFramework64},
     0,
     "as written; it cannot be opened (error 2), so it goes to every platform asked, for "
     "platforms 32 and 64",
     NgenAction::Uninstall},
    {"a native DLL on uninstall",
     NativeImage(),
     kWindows64,
     "",
     {},
     1,
     "left out: not a .NET assembly: no CLI header",
     NgenAction::Uninstall},

    // What the metadata says: ngen serves .NET Framework assemblies alone.
    {".NET Standard goes where its kind goes, and says so",
     AssemblyBytes(NetStandardMetadata()),
     kWindows64,
     "",
     {kFramework, kFramework64},
     0,
     "as written; AnyCPU, runtime v4.0.30319, built for .NETStandard,Version=v2.0, for "
     "platforms 32 and 64"},
    {".NET Framework, named by its attribute",
     AssemblyBytes(
         [] {
           MetadataFields fields;
           fields.attributes = {{"System.Runtime.Versioning", "TargetFrameworkAttribute",
                                 ".NETFramework,Version=v4.8"}};
           return fields;
         }(),
         {kMagicPe32Plus, kMachineAmd64}),
     kWindows64,
     "",
     {kFramework64},
     0,
     "x64 only, runtime v4.0.30319, built for .NETFramework,Version=v4.8, for platform 64"},
    {".NET 8 goes nowhere",
     AssemblyBytes(Net8Metadata()),
     kWindows64,
     "",
     {},
     1,
     "left out: built for .NETCoreApp,Version=v8.0: ngen serves .NET Framework assemblies only"},
    {".NET 8 with a platform named goes nowhere either",
     AssemblyBytes(Net8Metadata()),
     kWindows64,
     "--platform 64",
     {},
     1,
     "left out: built for .NETCoreApp,Version=v8.0: ngen serves .NET Framework assemblies only"},
    {".NET 8 on uninstall: ngen made no images of it",
     AssemblyBytes(Net8Metadata()),
     kWindows64,
     "",
     {},
     1,
     "left out: built for .NETCoreApp,Version=v8.0: ngen serves .NET Framework assemblies only",
     NgenAction::Uninstall},
    {"an assembly referencing System.Private.CoreLib",
     AssemblyBytes(CoreLibMetadata()),
     kWindows64,
     "",
     {},
     1,
     "left out: built for .NET Core or .NET 5 and later (it references System.Private.CoreLib "
     "8.0.0.0): ngen serves .NET Framework assemblies only"},
    {"System.Private.CoreLib itself, IL only",
     AssemblyBytes(OwnCoreLibMetadata()),
     kWindows64,
     "",
     {},
     1,
     "left out: built for .NETCoreApp,Version=v8.0: ngen serves .NET Framework assemblies only"},
    {"System.Private.CoreLib by its own name",
     AssemblyBytes([] {
       MetadataFields fields = OwnCoreLibMetadata();
       fields.attributes = {};
       return fields;
     }()),
     kWindows64,
     "",
     {},
     1,
     "left out: built for .NET Core or .NET 5 and later (it is System.Private.CoreLib): ngen "
     "serves .NET Framework assemblies only"},
    {".NET Standard 2.1 goes nowhere",
     AssemblyBytes(NetStandard21Metadata()),
     kWindows64,
     "--platform 64",
     {},
     1,
     "left out: built for .NETStandard,Version=v2.1, which only .NET Core 3.0 and later "
     "implement: ngen serves .NET Framework assemblies only"},
    {"netstandard 2.1 alone goes nowhere either",
     AssemblyBytes([] {
       MetadataFields fields = NetStandard21Metadata();
       fields.attributes = {};
       return fields;
     }()),
     kWindows64,
     "",
     {},
     1,
     "left out: built for .NET Standard 2.1 or later (it references netstandard 2.1.0.0), which "
     "only .NET Core 3.0 and later implement: ngen serves .NET Framework assemblies only"},
    {"a ReadyToRun image for x64",
     AssemblyBytes(
         {},
         [] {
           ImageFields image{kMagicPe32Plus, kMachineAmd64, true, kCliIlOnly | kCliIlLibrary};
           image.nativeHeader = ReadyToRunHeader();
           return image;
         }()),
     kWindows64,
     "",
     {},
     1,
     "left out: a ReadyToRun image: precompiled when it was built"},
    {"a module",
     AssemblyBytes(ModuleMetadata()),
     kWindows64,
     "",
     {},
     1,
     "left out: a module, not an assembly"},
};

class Kinds : public NativeImageRun, public testing::WithParamInterface<KindCase> {};

TEST_P(Kinds, GoToTheNgensThatCanServeThem) {
  const KindCase &c = GetParam();
  fake::Reset();
  fake::AddFile("D:\\Setup\\assemblies.txt", "Path C:\\x.dll\r\n");
  if (!c.file.empty()) {
    fake::AddFile("C:\\x.dll", c.file);
  }
  for (const std::string &ngen : {kFramework, kFramework64, kFrameworkArm64}) {
    if (ngen != kFrameworkArm64 || c.arm64Framework) {
      fake::AddFile(ngen);
    }
  }
  fake::Configure().machine = c.machine;
  EXPECT_EQ(Run(std::string("--list D:\\Setup\\assemblies.txt ") + c.options, c.action).result,
            c.result);
  const std::string arguments = c.action == NgenAction::Install
                                    ? "install \"C:\\x.dll\" /queue /silent"
                                    : "uninstall \"C:\\x.dll\" /silent";
  Lines expected;
  for (const std::string &ngen : c.started) {
    expected.push_back(Start(ngen, arguments));
  }
  EXPECT_EQ(Started(), expected);
  const std::string line = report.at(1);
  EXPECT_EQ(line.rfind("line 1: Path \"C:\\x.dll\": ", 0), 0u) << line;
  EXPECT_EQ(line.substr(line.size() - std::min(line.size(), std::strlen(c.says))), c.says) << line;
}

INSTANTIATE_TEST_SUITE_P(NativeImageRun, Kinds, testing::ValuesIn(kKindCases));

// Reading an entry's headers costs one open and a read of its first bytes, however many ngens it
// goes to; entries with no file to read cost none.
TEST_F(NativeImageRun, ReadEachEntrysHeadersThroughOneOpenAndOneSmallRead) {
  fake::Configure().machine = kWindowsArm64;
  fake::AddFile(kFramework64);
  fake::AddFile(kFrameworkArm64);
  fake::AddFile("D:\\App\\Ui.dll", X86Image());
  fake::AddFile("D:\\Setup\\assemblies.txt",
                "# the product\r\nAssembly Core.dll\r\nAssembly Ui.dll\r\nAssembly Gone.dll\r\n"
                "Path C:\\Shared\\S.dll\r\nPath C:\\a\"b.dll\r\n");
  EXPECT_EQ(Run("D:\\App").result, kSomeNotDone);
  EXPECT_EQ(fake::CallsOf("OpenInputFile"),
            (Lines{"D:\\App\\bin\\Core.dll", "D:\\App\\Ui.dll", "C:\\Shared\\S.dll"}));
  EXPECT_EQ(fake::CallsOf("ReadInputFile"),
            (Lines{"D:\\App\\bin\\Core.dll | 0 | 4096", "D:\\App\\Ui.dll | 0 | 4096",
                   "C:\\Shared\\S.dll | 0 | 4096"}));
  EXPECT_EQ(fake::CallsOf("CloseInputFile").size(), 3u);
  EXPECT_EQ(Started().size(), 3u + 1u + 3u);
}

// Each found file reaches ngen as its directory's listing spells it, and that costs no lookup of
// the file or its folder beyond the walk's one listing of each directory and the file's one open.
struct SpellingCase {
  const char *what;
  std::function<void()> build; // the tree below D:\P
  const char *list;            // the names, one Assembly line each
  Lines started;               // the paths handed to ngen, in order
  bool asksPlatform = false;   // a directory no listing covers: only the platform can say
};

void PrintTo(const SpellingCase &c, std::ostream *out) {
  *out << c.what;
}

const SpellingCase kSpellingCases[] = {
    {.what = "as spelt on disk",
     .build = [] { fake::AddFile("D:\\P\\a\\Core.dll", AnyCpuImage()); },
     .list = "Core.dll",
     .started = {"D:\\P\\a\\Core.dll"}},
    {.what = "another case, two spellings of one name and a copy that loses",
     .build =
         [] {
           fake::AddFile("D:\\P\\a\\Core.Dll", AnyCpuImage());
           fake::AddFile("D:\\P\\b\\CORE.DLL", AnyCpuImage());
         },
     .list = "core.dll\r\nCORE.dll",
     .started = {"D:\\P\\a\\Core.Dll", "D:\\P\\a\\Core.Dll"}},
    {.what = "an 8.3 name is the long one",
     .build = [] { fake::AddFile("D:\\P\\a\\Core.Library.dll", AnyCpuImage(), "CORELI~1.DLL"); },
     .list = "corelI~1.dll",
     .started = {"D:\\P\\a\\Core.Library.dll"}},
    {.what = "a case-sensitive directory takes the exact name of two",
     .build =
         [] {
           fake::SetCaseSensitive("D:\\P\\a");
           fake::AddFile("D:\\P\\a\\CORE.DLL", AnyCpuImage());
           fake::AddFile("D:\\P\\a\\Core.dll", AnyCpuImage());
         },
     .list = "Core.dll\r\nCORE.DLL",
     .started = {"D:\\P\\a\\Core.dll", "D:\\P\\a\\CORE.DLL"}},
    {.what = "a directory whose listing fails part way",
     .build =
         [] {
           fake::AddFile("D:\\P\\a\\Core.dll", AnyCpuImage());
           fake::FailListingAfter("D:\\P\\a", 0);
         },
     .list = "CORE.DLL",
     .started = {"D:\\P\\a\\Core.dll"},
     .asksPlatform = true},
};

class Spellings : public NativeImageRun, public testing::WithParamInterface<SpellingCase> {};

TEST_P(Spellings, HandEachFoundFileOnAsItsListingSpellsIt) {
  const SpellingCase &c = GetParam();
  c.build();
  std::string list;
  for (std::string_view rest = c.list; !rest.empty();) {
    const std::size_t end = std::min(rest.find("\r\n"), rest.size());
    list += "Assembly " + std::string(rest.substr(0, end)) + "\r\n";
    rest.remove_prefix(std::min(end + 2, rest.size()));
  }
  fake::AddFile("D:\\P\\assemblies.txt", list);
  const std::size_t listings = fake::CallsOf("OpenListing").size();
  Run("--list D:\\P\\assemblies.txt --platform 32 D:\\P");
  Lines started;
  for (const std::string &line : Started()) {
    const std::size_t open = line.find(" install \"") + 9;
    started.push_back(line.substr(open + 1, line.find('"', open + 1) - open - 1));
  }
  EXPECT_EQ(started, c.started);
  EXPECT_EQ(fake::CallsOf("OpenInputFile").size(), c.started.size());
  EXPECT_EQ(fake::CallsOf("NameOnDisk").size(), c.asksPlatform ? c.started.size() : 0u);
  // D:\P and the directories below it, each listed once.
  const std::size_t directories = fake::Exists("D:\\P\\b") ? 3 : 2;
  EXPECT_EQ(fake::CallsOf("OpenListing").size() - listings, directories);
}

INSTANTIATE_TEST_SUITE_P(NativeImageRun, Spellings, testing::ValuesIn(kSpellingCases));

TEST_F(NativeImageRun, SayWhyAFileCannotBeReadAndGoOn) {
  fake::Configure().inputOpenErrors["D:\\App\\bin\\Core.dll"] = 32;
  fake::Configure().inputReadFails.push_back("C:\\Shared\\S.dll");
  EXPECT_EQ(Run("D:\\App").result, kSomeNotDone);
  EXPECT_EQ(report.at(1), "line 2: Assembly \"Core.dll\": found as D:\\App\\bin\\Core.dll, but "
                          "left out: it cannot be opened, error 32");
  EXPECT_EQ(report.at(3),
            "line 4: Path \"C:\\Shared\\S.dll\": left out: not a .NET assembly: it cannot be read");
  EXPECT_TRUE(Started().empty());
  EXPECT_EQ(fake::OpenInputFiles(), 0);
}

TEST_F(NativeImageRun, HandTheApplicationsContextToEveryRun) {
  const char *context = "--exe-config \"C:\\My App\\App.exe\" --app-base \"C:\\My App\\\" ";
  for (const NgenAction action : {NgenAction::Install, NgenAction::Uninstall}) {
    fake::Reset();
    SetUp();
    Run(std::string(context) + "D:\\App", action);
    const std::string verb = action == NgenAction::Install ? "install " : "uninstall ";
    const std::string tail = action == NgenAction::Install ? " /queue /silent" : " /silent";
    const std::string given = " /ExeConfig:\"C:\\My App\\App.exe\" /AppBase:\"C:\\My App\\\\\"";
    EXPECT_EQ(Started(),
              (Lines{Start(kFramework, verb + "\"D:\\App\\bin\\Core.dll\"" + given + tail),
                     Start(kFramework, verb + "\"C:\\Shared\\S.dll\"" + given + tail)}));
  }
}

TEST_F(NativeImageRun, PassEachArgumentAsNgenReadsIt) {
  EXPECT_EQ(Run("--priority 2 --list D:\\Setup\\assemblies.txt D:\\App").result, kSomeNotDone);
  EXPECT_EQ(Started(),
            (Lines{Start(kFramework, "install \"D:\\App\\bin\\Core.dll\" /queue:2 /silent"),
                   Start(kFramework, "install \"C:\\Shared\\S.dll\" /queue:2 /silent")}));
}

TEST_F(NativeImageRun, UninstallWhatTheyWouldInstall) {
  Run("D:\\App", NgenAction::Uninstall);
  EXPECT_EQ(Started(), (Lines{Start(kFramework, "uninstall \"D:\\App\\bin\\Core.dll\" /silent"),
                              Start(kFramework, "uninstall \"C:\\Shared\\S.dll\" /silent")}));
}

TEST_F(NativeImageRun, StartTheNamedFrameworksNgen) {
  fake::AddFile("C:\\windows\\Microsoft.NET\\Framework\\v2.0.50727\\ngen.exe");
  Run("--framework v2.0.50727 D:\\App");
  EXPECT_EQ(Started().size(), 2u);
  EXPECT_EQ(Started()[0].find("C:\\windows\\Microsoft.NET\\Framework\\v2.0.50727\\ngen.exe"), 0u);
}

// Each bad argument line gives result 2 and one line that says what is wrong, and nothing is read
// or started.
struct BadCase {
  std::string arguments;
  const char *says;
};

void PrintTo(const BadCase &c, std::ostream *out) {
  *out << tovrik::test_support::Printable(c.arguments);
}

const BadCase kBadCases[] = {
    {.arguments = "--platform 86 D:\\App", .says = "--platform takes 32, 64 or all, not 86"},
    {.arguments = "--platform", .says = "--platform needs 32, 64 or all"},
    {.arguments = "\"\"", .says = "the root \"\" is empty"},
    {.arguments = "\\ D:\\App", .says = "the root \"\\\" is relative to the current drive"},
    {.arguments = "D:\\App --strict", .says = "--strict stands after the roots"},
    {.arguments = "--priority 0", .says = "--priority takes 1, 2 or 3, not 0"},
    {.arguments = "--priority 4", .says = "--priority takes 1, 2 or 3"},
    {.arguments = "--framework ..\\..\\Temp",
     .says = "--framework takes a framework directory's name"},
    {.arguments = "--framework C:x", .says = "--framework takes a framework directory's name"},
    {.arguments = "--framework ..", .says = "--framework takes a framework directory's name"},
    {.arguments = "--log", .says = "--log needs the log file's path"},
    {.arguments = "--list \"\"", .says = "--list needs the list file's path"},
    {.arguments = "--lsit D:\\l.txt", .says = "unknown option --lsit"},
    {.arguments = "--json", .says = "--json is tovrik-check's, not the library's"},
    {.arguments = "--run D:\\App", .says = "--run is tovrik-check's"},
    {.arguments = "--uninstall", .says = "--uninstall is tovrik-check's"},
    {.arguments = "--list \"D:\\Setup\\assemblies.txt D:\\App",
     .says = "a double quote is not closed"},
    {.arguments = "--log D:\\Setup", .says = "cannot open the log file D:\\Setup, error 5"},
};

class BadArguments : public NativeImageRun, public testing::WithParamInterface<BadCase> {};

TEST_P(BadArguments, GiveTwoAndOneClearLineAndStartNothing) {
  const BadCase &c = GetParam();
  fake::AddDirectory("D:\\Setup");
  EXPECT_EQ(Run(c.arguments).result, kNothingStarted);
  ASSERT_EQ(report.size(), 1u);
  EXPECT_NE(report[0].find(c.says), std::string::npos) << report[0];
  EXPECT_NE(report[0].find("nothing started (result 2)"), std::string::npos) << report[0];
  EXPECT_TRUE(Started().empty());
  EXPECT_TRUE(fake::CallsOf("OpenListing").empty());
}

INSTANTIATE_TEST_SUITE_P(NativeImageRun, BadArguments, testing::ValuesIn(kBadCases));

TEST_F(NativeImageRun, RefuseWindowsOlderThanVista) {
  for (const platform::WindowsVersion version : {platform::WindowsVersion{5, 1}, {5, 2}}) {
    fake::Configure().windowsVersion = version;
    EXPECT_EQ(Run("--list D:\\Setup\\assemblies.txt D:\\App").result, kNothingStarted);
    EXPECT_EQ(report, (Lines{"tovrik: this Windows is older than Vista, which the installer "
                             "exports need; nothing started (result 2)"}));
  }
  fake::Configure().windowsVersion = {6, 0};
  EXPECT_EQ(Run("--list D:\\Setup\\assemblies.txt D:\\App").result, kSomeNotDone);
  EXPECT_EQ(fake::CallsOf("ReadNamedFile").size(), 1u);
}

TEST_F(NativeImageRun, TakePriorityForInstallOnly) {
  EXPECT_EQ(Run("--priority 1 D:\\App", NgenAction::Uninstall).result, kNothingStarted);
  EXPECT_EQ(report, (Lines{"tovrik: --priority is for install only; nothing started (result 2)"}));
  EXPECT_TRUE(Started().empty());
}

TEST_F(NativeImageRun, GiveTwoAndSayWhyForAListFileThatCannotBeRead) {
  fake::AddDirectory("D:\\Lists\\assemblies.txt");
  const std::string deep = "D:\\" + std::string(260, 'l') + "\\assemblies.txt";
  const std::pair<std::string, std::string> cases[] = {
      {"D:\\Lists\\assemblies.txt", "it is a directory"},
      {"D:\\nowhere.txt", "it does not exist"},
      {deep, "it is longer than the path limit of 259 characters"},
  };
  for (const auto &[list, why] : cases) {
    EXPECT_EQ(Run("--list " + list + " D:\\App").result, kNothingStarted) << list;
    EXPECT_EQ(report, (Lines{"tovrik: cannot read the list file " + list + ": " + why +
                             "; nothing started (result 2)"}));
  }
  EXPECT_TRUE(Started().empty());
}

// Every refusal goes to --log too, wherever the arguments name one that can be appended to: an
// NSIS or Inno Setup caller sees only the result.
TEST_F(NativeImageRun, WriteEveryRefusalIntoTheLogTheArgumentsName) {
  for (const std::string arguments :
       {"--log D:\\Logs\\a.log --priority 4 D:\\App",
        "--log D:\\Logs\\a.log --platform x64 D:\\App", "--log D:\\Logs\\a.log \"D:\\App",
        "--log D:\\Logs\\a.log \"\""}) {
    fake::Reset();
    SetUp();
    fake::AddDirectory("D:\\Logs");
    EXPECT_EQ(Run(arguments).result, kNothingStarted) << arguments;
    ASSERT_EQ(report.size(), 1u) << arguments;
    EXPECT_EQ(fake::Appended("D:\\Logs\\a.log"), report[0] + "\r\n") << arguments;
  }
}

// Whatever one ngen does, the others still run, and the result says whether all did as meant.
struct OutcomeCase {
  const char *what;
  std::function<void()> arrange;
  int result;
  std::size_t started;
  std::size_t asked = 1; // the question after the runs, where one ran
};

void PrintTo(const OutcomeCase &c, std::ostream *out) {
  *out << tovrik::test_support::Printable(c.what);
}

const OutcomeCase kOutcomeCases[] = {
    {.what = "every entry found and done",
     .arrange =
         [] {
           fake::AddFile("D:\\Setup\\assemblies.txt", "Assembly Core.dll\r\nPath C:\\x.dll\r\n");
           fake::AddFile("C:\\x.dll", AnyCpuImage());
         },
     .result = kAllDone,
     .started = 2},
    {.what = "a name found nowhere", .arrange = [] {}, .result = kSomeNotDone, .started = 2},
    {.what = "an ngen that ends with an error",
     .arrange = [] { fake::Configure().exitCodes[kFramework] = 5; },
     .result = kSomeNotDone,
     .started = 2,
     .asked = 0},
    {.what = "an ngen that cannot start",
     .arrange = [] { fake::Configure().startErrors[kFramework] = 193; },
     .result = kSomeNotDone,
     .started = 0,
     .asked = 0},
    {.what = "an entry that cannot stand as one argument",
     .arrange =
         [] {
           fake::AddFile("D:\\Setup\\assemblies.txt",
                         "Assembly Core.dll\r\nPath C:\\x\".dll\r\nPath C:\\a\tb.dll\r\n");
         },
     .result = kSomeNotDone,
     .started = 1},
};

class Outcomes : public NativeImageRun, public testing::WithParamInterface<OutcomeCase> {};

TEST_P(Outcomes, DecideTheResult) {
  const OutcomeCase &c = GetParam();
  c.arrange();
  EXPECT_EQ(Run("D:\\App").result, c.result) << c.what;
  EXPECT_EQ(fake::ProgramDirectories().size(), c.started + c.asked) << c.what;
  EXPECT_EQ(fake::OpenProcessHandles(), 0) << c.what;
  EXPECT_EQ(report.back().rfind("result: " + std::to_string(c.result), 0), 0u) << c.what;
}

INSTANTIATE_TEST_SUITE_P(NativeImageRun, Outcomes, testing::ValuesIn(kOutcomeCases));

TEST_F(NativeImageRun, SayWhyAnEntryIsLeftOut) {
  fake::AddFile("D:\\Setup\\assemblies.txt",
                "\xef\xbb\xbfPath C:\\x\".dll\r\nPath C:\\a\tb.dll\r\nAssembly \xff.dll\r\n");
  fake::AddFile("D:\\Setup\\ansi.txt", "Assembly \x81.dll\r\n"); // no text in code page 1252
  fake::Configure().startErrors[kFramework] = 2;
  Run("D:\\App");
  EXPECT_EQ(report.at(1), "line 1: Path \"C:\\x\".dll\": left out: it holds a double quote, which "
                          "would end its argument");
  EXPECT_EQ(report.at(2), "line 2: Path \"C:\\a<09>b.dll\": left out: it holds the control byte "
                          "0x09, which cannot stand in a command line");
  EXPECT_EQ(report.at(3), "line 3: Assembly \"<FF>.dll\": left out, its bytes are no UTF-8 text");
  Run("--list D:\\Setup\\ansi.txt D:\\App");
  EXPECT_EQ(report.at(1), "line 1: Assembly \"<81>.dll\": left out, it is no text in the ANSI code "
                          "page 1252");
  EXPECT_TRUE(Started().empty());
}

// Each root the walk cannot take is named with why, and a name found nowhere says when some
// directory could not be listed.
TEST_F(NativeImageRun, SayWhichRootsTheWalkCouldNotTakeAndWhy) {
  fake::AddFile("D:\\File.txt");
  fake::AddDirectory("D:\\Locked");
  fake::FailListing("D:\\Locked");
  const std::string deep = "D:\\" + std::string(258, 'd');
  Run("--list D:\\Setup\\assemblies.txt D:\\App D:\\Gone D:\\File.txt D:\\Locked " + deep);
  EXPECT_EQ(Lines(report.begin() + 1, report.begin() + 5),
            (Lines{"root \"D:\\Gone\": does not exist", "root \"D:\\File.txt\": is not a directory",
                   "root \"D:\\Locked\": cannot be listed, error 5",
                   "root \"" + deep + "\": is longer than the path limit of 259 characters"}));
  EXPECT_EQ(report.at(6), "line 3: Assembly \"Gone.dll\": not found in any of 6 directories (4 of "
                          "them could not be listed)");
}

// A keyword alone on its line (CR LF) has an empty value, which would ask ngen for nothing. Such a
// line is no entry, and the list may be any file the caller could name, so its text stays out.
TEST_F(NativeImageRun, LeaveEmptyValuesOutUnshown) {
  fake::AddFile("D:\\Setup\\assemblies.txt", "Path\r\nsecret\r\nAssembly Core.dll\r\n");
  EXPECT_EQ(Run("D:\\App").result, kSomeNotDone);
  EXPECT_EQ(report.at(1), "line 1: left out: its value is empty");
  EXPECT_EQ(report.at(2), "line 2: left out: its value is empty");
  EXPECT_EQ(Started(),
            (Lines{Start(kFramework, "install \"D:\\App\\bin\\Core.dll\" /queue /silent")}));
}

TEST_F(NativeImageRun, TellAStartThatFailedAndGoOn) {
  fake::Configure().startErrors[kFramework] = 193;
  Run("D:\\App");
  EXPECT_EQ(report.at(5),
            "ngen " + kFramework + " install \"D:\\App\\bin\\Core.dll\" /queue /silent: starting");
  EXPECT_EQ(report.at(6), "ngen " + kFramework +
                              " install \"D:\\App\\bin\\Core.dll\" /queue /silent: not started, "
                              "error 193");
  EXPECT_EQ(Started().size(), 2u);
}

// The path rule for explicit entries of the installer exports: the headers would be read against
// the caller's current directory and ngen, in its own folder, handed a path that names something
// else; a device or a pipe names no file.
TEST_F(NativeImageRun, LeaveOutAnExplicitEntryThatIsNoFullPath) {
  fake::AddFile("C:\\work\\bin\\X.dll", AnyCpuImage());
  fake::AddFile("D:\\Setup\\assemblies.txt",
                "Path bin\\X.dll\r\nPath \\work\\bin\\X.dll\r\nPath C:bin\\X.dll\r\n"
                "Path \\\\.\\pipe\\x\r\nPath C:\\work\\bin\\NUL\r\nPath C:\\work\\bin\\X.dll\r\n");
  EXPECT_EQ(Run("D:\\App").result, kSomeNotDone);
  EXPECT_EQ(Lines(report.begin() + 1, report.begin() + 6),
            (Lines{"line 1: Path \"bin\\X.dll\": left out: the path is relative to the current "
                   "directory; an explicit entry is a full path to a file",
                   "line 2: Path \"\\work\\bin\\X.dll\": left out: the path is relative to the "
                   "current drive; an explicit entry is a full path to a file",
                   "line 3: Path \"C:bin\\X.dll\": left out: the path is relative to the drive's "
                   "current directory; an explicit entry is a full path to a file",
                   "line 4: Path \"\\\\.\\pipe\\x\": left out: the path is in the device "
                   "namespace (\\\\.\\ or \\??\\), not a file on a disk; an explicit entry is a "
                   "full path to a file",
                   "line 5: Path \"C:\\work\\bin\\NUL\": left out: the path names a device (CON, "
                   "NUL, COM1, LPT1 and the like), not a file on a disk; an explicit entry is a "
                   "full path to a file"}));
  EXPECT_EQ(Started(),
            (Lines{Start(kFramework, "install \"C:\\work\\bin\\X.dll\" /queue /silent")}));
  EXPECT_TRUE(fake::CallsOf("OpenInputFile") == (Lines{"C:\\work\\bin\\X.dll"}));
}

// A caller's list is read from a disk only, and within its bound.
TEST_F(NativeImageRun, ReadAListOnlyFromADiskAndWithinItsBound) {
  fake::AddFile("D:\\Setup\\big.txt", std::string(kListFileLimit + 1, '#'));
  fake::AddFile("D:\\Setup\\fits.txt", std::string(kListFileLimit, '#'));
  EXPECT_EQ(Run("--list D:\\Setup\\big.txt D:\\App").result, kNothingStarted);
  EXPECT_EQ(report, (Lines{"tovrik: cannot read the list file D:\\Setup\\big.txt: it holds more "
                           "than 1024 KiB, and a list of a product's assemblies holds a few; "
                           "nothing started (result 2)"}));
  EXPECT_EQ(Run("--list D:\\Setup\\fits.txt D:\\App").result, kAllDone);
  platform::NamedFileBytes read = platform::ReadNamedFile("D:\\Setup\\NUL", kListFileLimit);
  EXPECT_EQ(read.refusal, platform::NamedFileRefusal::NotOnDisk);
}

// A run that ends early says so where its report goes, the log included.
TEST_F(NativeImageRun, SayInTheLogThatARunEndedEarly) {
  fake::Configure().beforeCall = [](std::string_view operation) {
    if (operation == "RunHiddenProgramUtf8") {
      throw std::bad_alloc();
    }
  };
  fake::AddDirectory("D:\\Logs");
  EXPECT_EQ(Run("--log D:\\Logs\\run.log D:\\App").result, kSomeNotDone);
  const std::string log = fake::Appended("D:\\Logs\\run.log");
  EXPECT_NE(log.find("tovrik: the run ended early: std::bad_alloc\r\nresult: 1"), std::string::npos)
      << log;
}

// A name that the listings show where its path passes the limit is said to be there, not missing.
TEST_F(NativeImageRun, SayWhereAFoundPathPassesTheLimit) {
  // A directory the walk lists (its pattern within the limit) whose file's path passes it.
  const std::string deep = "D:\\App\\" + std::string(120, 'd') + "\\" + std::string(125, 'e');
  fake::AddFile(deep + "\\Deep.dll", AnyCpuImage());
  fake::AddFile("D:\\Setup\\assemblies.txt", "Assembly Deep.dll\r\n");
  EXPECT_EQ(Run("D:\\App").result, kSomeNotDone);
  EXPECT_EQ(report.at(1), "line 1: Assembly \"Deep.dll\": found as " + deep +
                              "\\Deep.dll, but left out: its path is longer than the path limit "
                              "of 259 characters");
}

TEST_F(NativeImageRun, AppendTheReportToTheLogInUtf8) {
  fake::AddFile("D:\\Logs\\old.log", "");
  Run("--log D:\\Logs\\run.log D:\\App");
  std::string expected;
  for (const std::string &line : report) {
    expected += line + "\r\n";
  }
  EXPECT_EQ(fake::Appended("D:\\Logs\\run.log"), expected);
  // In blocks: each written as an ngen is about to start, and the rest at the end.
  EXPECT_EQ(fake::CallsOf("AppendToLogFile").size(), Started().size() + Asked().size() + 1);
  Run("--log D:\\Logs\\run.log D:\\App");
  EXPECT_EQ(fake::Appended("D:\\Logs\\run.log"), expected + expected);
}

// A log its disk has no room for says so where the report goes besides, and the run is not done
// as meant: a caller that reads only the number learns that its report is lost.
TEST_F(NativeImageRun, SayWhenTheLogCannotBeWrittenWhole) {
  fake::AddDirectory("D:\\Logs");
  for (const std::size_t room : {std::size_t{0}, std::size_t{10}}) {
    SCOPED_TRACE(room);
    fake::Configure().logRoom = room;
    const std::string log = "D:\\Logs\\run" + std::to_string(room) + ".log";
    const std::size_t before = Started().size();
    EXPECT_EQ(Run("--log " + log + " D:\\App").result, kSomeNotDone);
    EXPECT_EQ(report.back(), "tovrik: the log file " + log +
                                 " could not be written whole, error 112: its disk is full; it "
                                 "holds the report only up to there, and the result is at least 1");
    EXPECT_EQ(fake::Appended(log).size(), room);
    // Every ngen still ran, and the log was not tried again after the first refusal.
    EXPECT_GT(Started().size(), before + 1);
    const Lines appends = fake::CallsOf("AppendToLogFile");
    EXPECT_EQ(std::count(appends.begin(), appends.end(), log), 1);
  }
}

// Each ngen starts in its own directory: the installer's may be the user's Downloads folder, where
// a DLL planted beside the installer would be found first.
TEST_F(NativeImageRun, StartEachNgenInItsOwnDirectory) {
  fake::Configure().machine = kWindows64;
  fake::AddFile(kFramework64);
  fake::Configure().currentDirectory = "C:\\Users\\u\\Downloads";
  Run("D:\\App");
  // The two entries on each platform, then each platform asked what it holds.
  const std::string framework = "C:\\windows\\Microsoft.NET\\Framework\\v4.0.30319\\";
  const std::string framework64 = "C:\\windows\\Microsoft.NET\\Framework64\\v4.0.30319\\";
  EXPECT_EQ(fake::ProgramDirectories(),
            (Lines{framework, framework64, framework, framework64, framework, framework64}));
}

// What ngen writes goes under its run, decoded from the console's code page, and a chatty one
// fills no log beyond what a run keeps.
TEST_F(NativeImageRun, ReportWhatEachNgenWroteUnderItsRun) {
  fake::AddFile("D:\\Setup\\assemblies.txt", "Path C:\\x.dll\r\n");
  fake::AddFile("C:\\x.dll", AnyCpuImage());
  fake::Configure().oemCodePage = 437;
  fake::Configure().exitCodes[kFramework] = 0xFFFFFFFF;
  fake::Configure().programOutput[kFramework] =
      "Microsoft (R) CLR Native Image Generator\r\n\r\nZ\x81rich: error \x07\x8a\r\nno text \xb0\n"
      "Z\x81rich, one byte \xb0 of none\n";
  Run("D:\\App");
  EXPECT_EQ(Lines(report.end() - 8, report.end()),
            (Lines{"ngen " + kFramework + " install \"C:\\x.dll\" /queue /silent: exit code -1",
                   "  ngen: Microsoft (R) CLR Native Image Generator",
                   "  ngen: ", "  ngen: Z\u00fcrich: error <07>\u00e8", "  ngen: no text <B0>",
                   "  ngen: Z\u00fcrich, one byte <B0> of none",
                   "confirmed: line 1: C:\\x.dll: 32 failed (its install failed)",
                   "result: 1, some entries were not done as meant"}));

  const std::string line(99, 'x');
  std::string chatty;
  while (chatty.size() < 10 * 1024 * 1024) {
    chatty += line + "\r\n";
  }
  fake::Configure().programOutput[kFramework] = chatty;
  Run("D:\\App");
  const std::size_t kept = kNgenOutputLimit / 101 + 1; // the last one cut
  EXPECT_EQ(report.size(), 5 + kept + 3);
  EXPECT_EQ(report.at(report.size() - 3), "  ngen: (" +
                                              std::to_string(chatty.size() - kNgenOutputLimit) +
                                              " more bytes of output not kept)");

  // The cut falls inside a double-byte character of the console's code page: the kept output
  // ends before it, and its bytes count as not kept.
  fake::Configure().oemCodePage = 932;
  fake::Configure().programOutput[kFramework] =
      std::string(kNgenOutputLimit - 1, 'x') + "\x83\x40\r\n";
  Run("D:\\App");
  EXPECT_EQ(report.at(report.size() - 4), "  ngen: " + std::string(kNgenOutputLimit - 1, 'x'));
  EXPECT_EQ(report.at(report.size() - 3), "  ngen: (4 more bytes of output not kept)");

  // Under a UTF-8 console the cut splits a sequence shorter than its first byte says: it goes
  // too. A byte that starts no sequence is no character the cut split, and is shown.
  fake::Configure().oemCodePage = 65001;
  const std::pair<const char *, const char *> cuts[] = {
      {"\xE3\x81\x82\r\n", "(5 more bytes of output not kept)"},
      {"\xF8\x80\x80\r\n", "(4 more bytes of output not kept)"}};
  for (const auto &[tail, dropped] : cuts) {
    fake::Configure().programOutput[kFramework] = std::string(kNgenOutputLimit - 1, 'x') + tail;
    Run("D:\\App");
    const std::string kept = std::string(tail)[0] == '\xF8' ? "<F8>" : "";
    EXPECT_EQ(report.at(report.size() - 4),
              "  ngen: " + std::string(kNgenOutputLimit - 1, 'x') + kept);
    EXPECT_EQ(report.at(report.size() - 3), std::string("  ngen: ") + dropped);
  }
}

// After the installs, the images that depend on what servicing changed are rebuilt: once on each
// platform whose ngen ran, as any other run.
// Start-up first on a 64-bit machine: the list names a program (App.exe, whose header marks no
// DLL), a library of the same product and the explicit S.dll; each row what is started and said.
struct StartupCase {
  const char *what;
  const char *arguments;
  Lines started; // every ngen started, in order, its arguments after its path
  int result = kAllDone;
  Lines says = {};                                 // lines the report holds
  std::map<std::string, std::uint32_t> runMs = {}; // how long a run lasts, by its arguments
  std::map<std::string, std::uint32_t> exits = {}; // its exit code, by its arguments
  int goOnUntil = -1;     // the host says stop at this ask between waits; -1: it never does
  std::string ended = {}; // the run ended by its caller, and after how long
  std::string app = {};   // App.exe's image, where not the AnyCPU program
};

void PrintTo(const StartupCase &c, std::ostream *out) {
  *out << tovrik::test_support::Printable(c.what);
}

const std::string kApp = "install \"D:\\App\\App.exe\" /queue:1 /silent";
const std::string kLib = "install \"D:\\App\\Lib.dll\" /queue /silent";
const std::string kShared = "install \"C:\\Shared\\S.dll\" /queue /silent";
const std::string kCompile = "executeQueuedItems 1";

std::string Both(const std::string &arguments) {
  return "32 " + arguments + "|64 " + arguments;
}

const StartupCase kStartupCases[] = {
    {.what = "without the option every entry keeps /queue and nothing is compiled",
     .arguments = "D:\\App",
     .started = {Both("install \"D:\\App\\App.exe\" /queue /silent"), Both(kLib), Both(kShared)}},
    {.what = "the program at priority 1, the rest as they were, then each platform's compile",
     .arguments = "--startup-first D:\\App",
     .started = {Both(kApp), Both(kLib), Both(kShared), Both(kCompile)},
     .says = {"line 1: Assembly \"App.exe\": found as D:\\App\\App.exe; AnyCPU, runtime "
              "v4.0.30319, for platforms 32 and 64; start-up: queued at priority 1, compiled "
              "before the call returns",
              "ngen " + kFramework64 + " executeQueuedItems 1: exit code 0",
              "result: 0, every entry done as meant"}},
    {.what = "the others keep --priority",
     .arguments = "--startup-first --priority 2 D:\\App",
     .started = {Both(kApp), Both("install \"D:\\App\\Lib.dll\" /queue:2 /silent"),
                 Both("install \"C:\\Shared\\S.dll\" /queue:2 /silent"), Both(kCompile)}},
    {.what = "the file --exe-config names goes first, whatever its header",
     .arguments = "--startup-first --exe-config D:\\app\\LIB.dll D:\\App",
     .started = {Both("install \"D:\\App\\App.exe\" /ExeConfig:\"D:\\app\\LIB.dll\" /queue:1 "
                      "/silent"),
                 Both("install \"D:\\App\\Lib.dll\" /ExeConfig:\"D:\\app\\LIB.dll\" /queue:1 "
                      "/silent"),
                 Both("install \"C:\\Shared\\S.dll\" /ExeConfig:\"D:\\app\\LIB.dll\" /queue "
                      "/silent"),
                 Both(kCompile)}},
    {.what = "an x86 program is compiled on the one platform that queued it",
     .arguments = "--startup-first D:\\App",
     .started = {"32 install \"D:\\App\\App.exe\" /queue:1 /silent", Both(kLib), Both(kShared),
                 "32 " + kCompile},
     .app = "x86"},
    {.what = "a platform whose install of it failed has nothing queued to compile",
     .arguments = "--startup-first D:\\App",
     .started = {Both(kApp), Both(kLib), Both(kShared), "64 " + kCompile},
     .result = kSomeNotDone,
     .exits = {{"32 " + kApp, 0xFFFFFFFF}}},
    {.what = "after the update, whose requests are then queued",
     .arguments = "--startup-first --update D:\\App",
     .started = {Both(kApp), Both(kLib), Both(kShared), Both("update /queue"), Both(kCompile)}},
    {.what = "a compile past the default limit is ended there and fails nothing",
     .arguments = "--startup-first D:\\App",
     .started = {Both(kApp), Both(kLib), Both(kShared), Both(kCompile)},
     .says = {"ngen " + kFramework +
                  " executeQueuedItems 1: ended at its limit of 300 s; what it "
                  "had not compiled stays in ngen's queue at priority 1, which the native image "
                  "service works through without waiting for idle time",
              "ngen " + kFramework64 + " executeQueuedItems 1: exit code 0",
              "result: 0, every entry done as meant"},
     .runMs = {{"32 " + kCompile, 400000}},
     .ended = "\"" + kFramework + "\" executeQueuedItems 1 | 300000 ms"},
    {.what = "a compile that hangs is ended at the limit given",
     .arguments = "--startup-first --startup-limit 2 D:\\App",
     .started = {Both(kApp), Both(kLib), Both(kShared), Both(kCompile)},
     .says = {"ngen " + kFramework64 +
              " executeQueuedItems 1: ended at its limit of 2 s; what "
              "it had not compiled stays in ngen's queue at priority 1, which the native image "
              "service works through without waiting for idle time"},
     .runMs = {{"64 " + kCompile, UINT32_MAX}},
     .ended = "\"" + kFramework64 + "\" executeQueuedItems 1 | 2000 ms"},
    {.what = "a compile that ends within its limit is waited for",
     .arguments = "--startup-first --startup-limit 2 D:\\App",
     .started = {Both(kApp), Both(kLib), Both(kShared), Both(kCompile)},
     .runMs = {{"32 " + kCompile, 1999}}},
    {.what = "a compile that fails is an ngen run that fails",
     .arguments = "--startup-first D:\\App",
     .started = {Both(kApp), Both(kLib), Both(kShared), Both(kCompile)},
     .result = kSomeNotDone,
     .says = {"ngen " + kFramework + " executeQueuedItems 1: exit code 1"},
     .exits = {{"32 " + kCompile, 1}}},
    {.what = "a cancel between the waits ends that compile and starts no other",
     .arguments = "--startup-first D:\\App",
     .started = {Both(kApp), Both(kLib), Both(kShared), "32 " + kCompile},
     .result = kCancelled,
     .says = {"ngen " + kFramework +
                  " executeQueuedItems 1: ended, since the installer's user "
                  "cancelled; what it had not compiled stays in ngen's queue",
              "the installer's user cancelled: no further ngen is started"},
     .runMs = {{"32 " + kCompile, UINT32_MAX}},
     .goOnUntil = 3, // the third slice of half a second
     .ended = "\"" + kFramework + "\" executeQueuedItems 1 | 1500 ms"},
    {.what = "no program listed: nothing goes first, nothing is compiled",
     .arguments = "--startup-first D:\\App",
     .started = {Both("install \"D:\\App\\App.exe\" /queue /silent"), Both(kLib), Both(kShared)},
     .says = {"start-up first: no entry queued at priority 1 (no program listed, nor "
              "--exe-config's file), so no ngen is asked to compile"},
     .app = "library"},
};

class StartupFirst : public NativeImageRun, public testing::WithParamInterface<StartupCase> {};

TEST_P(StartupFirst, QueuesTheStartupEntriesFirstAndCompilesThemBeforeReturning) {
  const StartupCase &c = GetParam();
  fake::Configure().machine = kWindows64;
  fake::AddFile(kFramework64);
  fake::AddFile("D:\\Setup\\assemblies.txt",
                "Assembly App.exe\r\nAssembly Lib.dll\r\nPath C:\\Shared\\S.dll\r\n");
  ImageFields app;
  app.characteristics = 0x0102; // a program
  if (c.app == "x86") {
    app.cliFlags = kCliIlOnly | kCli32BitRequired;
  } else if (c.app == "library") {
    app.characteristics = 0x2102;
  }
  fake::AddFile("D:\\App\\App.exe", ImageBytes(app));
  fake::AddFile("D:\\App\\Lib.dll", AnyCpuImage());
  // The rows name a run by its platform and arguments.
  const auto commandLine = [](const std::string &run) {
    const std::string ngen = run.rfind("32 ", 0) == 0 ? kFramework : kFramework64;
    return "\"" + ngen + "\" " + run.substr(3);
  };
  for (const auto &[run, ms] : c.runMs) {
    fake::Configure().runMilliseconds[commandLine(run)] = ms;
  }
  for (const auto &[run, code] : c.exits) {
    fake::Configure().commandLineExitCodes[commandLine(run)] = code;
  }
  const ParsedOptions parsed =
      ReadArgumentLine(std::string_view(c.arguments), Reader::InstallExport);
  ASSERT_EQ(parsed.refusal, "");
  int asked = 0;
  Host host{.report = [this](const std::string &line) { report.push_back(line); }};
  host.goOn = [&asked, &c] { return ++asked != c.goOnUntil; };
  EXPECT_EQ(RunNativeImages(
                Request{.parsed = parsed, .defaultListFile = "D:\\Setup\\assemblies.txt"}, host),
            c.result)
      << testing::PrintToString(report);
  Lines expected;
  for (const std::string &row : c.started) {
    for (std::size_t at = 0; at < row.size();) {
      const std::size_t bar = std::min(row.find('|', at), row.size());
      const std::string run = row.substr(at, bar - at);
      const std::string ngen = run.rfind("32 ", 0) == 0 ? kFramework : kFramework64;
      expected.push_back(Start(ngen, run.substr(3)));
      at = bar + 1;
    }
  }
  EXPECT_EQ(Started(), expected);
  for (const std::string &line : c.says) {
    EXPECT_NE(std::find(report.begin(), report.end(), line), report.end())
        << line << "\n"
        << testing::PrintToString(report);
  }
  EXPECT_EQ(fake::CallsOf("EndProgram"), c.ended.empty() ? Lines{} : Lines{c.ended});
}

INSTANTIATE_TEST_SUITE_P(NativeImageRun, StartupFirst, testing::ValuesIn(kStartupCases));

// tovrik-check's plan shows the start-up entries' lines and the compile each platform would run.
TEST_F(NativeImageRun, ThePlanShowsTheStartupCompile) {
  fake::AddFile("D:\\App\\bin\\Core.dll", ImageBytes(ImageFields{.characteristics = 0x0102}));
  const ParsedOptions parsed =
      ReadArgumentLine(std::string_view("tovrik-check.exe --startup-first D:\\App"), Reader::Check);
  Host host{.report = [this](const std::string &line) { report.push_back(line); }};
  EXPECT_EQ(RunNativeImages(Request{.parsed = parsed,
                                    .defaultListFile = "D:\\Setup\\assemblies.txt",
                                    .startNgen = false},
                            host),
            kSomeNotDone);
  EXPECT_EQ(Started(), Lines{});
  const Lines would = {"ngen " + kFramework +
                           " install \"D:\\App\\bin\\Core.dll\" /queue:1 /silent: would be started",
                       "ngen " + kFramework +
                           " install \"C:\\Shared\\S.dll\" /queue /silent: would be started",
                       "ngen " + kFramework + " executeQueuedItems 1: would be started",
                       // Then, last, what each platform's ngen would be asked it holds.
                       "ngen " + kFramework + " display: would be started",
                       "ngen " + kFramework +
                           " display \"<path>\": would be started for each assembly its display "
                           "does not show, at most 16"};
  EXPECT_EQ(Lines(report.end() - 6, report.end() - 1), would) << testing::PrintToString(report);
}

TEST_F(NativeImageRun, UpdateOnEachPlatformThatRan) {
  fake::Configure().machine = kWindows64;
  fake::AddFile(kFramework64);
  Run("--update D:\\App");
  const Lines started = Started();
  ASSERT_EQ(started.size(), 6u);
  EXPECT_EQ(Lines(started.end() - 2, started.end()),
            (Lines{Start(kFramework, "update /queue"), Start(kFramework64, "update /queue")}));
  EXPECT_NE(std::find(report.begin(), report.end(),
                      "ngen " + kFramework64 + " update /queue: exit code 0"),
            report.end());

  Run("--update --platform 32 D:\\App");
  EXPECT_EQ(Started().back(), Start(kFramework, "update /queue"));
  const std::size_t before = Started().size();
  fake::AddFile("D:\\Setup\\assemblies.txt", "Assembly Gone.dll\r\n");
  Run("--update D:\\App");
  EXPECT_EQ(Started().size(), before); // nothing ran, so nothing to update

  // An ngen that served none of the entries ran no install, so it has nothing to update.
  fake::AddFile("D:\\Setup\\assemblies.txt", "Path C:\\Shared\\S.dll\r\n");
  fake::AddFile("C:\\Shared\\S.dll", X86Image());
  Run("--update D:\\App");
  const Lines x86Only = Started();
  EXPECT_EQ(Lines(x86Only.begin() + before, x86Only.end()),
            (Lines{Start(kFramework, "install \"C:\\Shared\\S.dll\" /queue /silent"),
                   Start(kFramework, "update /queue")}));
}

// ---- What each platform's ngen holds once the runs are done -----------------------------------

// An answer of ngen's display: its listing (no argument) or one path asked alone.
struct DisplayAnswer {
  std::uint32_t exitCode = 0;
  std::string output = {};
  bool hangs = false;
};

const std::string kNotInstalled =
    "Microsoft (R) CLR Native Image Generator - Version 4.8.4084.0\r\n"
    "\r\nError: The specified assembly is not installed.\r\n";

std::string Listing(const std::string &roots) {
  return "Microsoft (R) CLR Native Image Generator - Version 4.8.4084.0\r\n\r\nNGEN "
         "Roots:\r\n\r\n" +
         roots + "\r\nNative Images:\r\n\r\nCore, Version=1.0.0.0\r\n";
}

// The product's two entries that reach ngen: Core.dll, found in D:\App\bin, and C:\Shared\S.dll.
struct ConfirmCase {
  const char *what;
  DisplayAnswer listing;
  std::map<std::string, DisplayAnswer> alone = {}; // by the path asked
  Lines asked;                                     // the arguments of each display asked, in order
  Lines said; // the report's lines from the first question's end to the result, less "ngen:" ones
  int result;
};

void PrintTo(const ConfirmCase &c, std::ostream *out) {
  *out << tovrik::test_support::Printable(c.what);
}

const std::string kCore = "D:\\App\\bin\\Core.dll";

std::string CutListing() {
  return "NGEN Roots:\r\n\r\n" + kCore + "\r\nC:\\Sha";
}
const std::string kSharedDll = "C:\\Shared\\S.dll";
const std::string kDisplay = "ngen " + kFramework + " display";

// Made at run time: GCC 12 takes a static table of these for one it reads uninitialized.
std::vector<ConfirmCase> ConfirmCases() {
  return {
      {.what = "made and queued, as listed, in another case",
       .listing = {.output = Listing("d:\\app\\BIN\\CORE.DLL\r\n" + kSharedDll +
                                     " (StatusPending) (Pri 3)\r\n")},
       .asked = {"display"},
       .said = {kDisplay + ": exit code 0", "confirmed: line 2: " + kCore + ": 32 made",
                "confirmed: line 4: " + kSharedDll + ": 32 queued"},
       .result = kAllDone},
      {.what = "a root ngen dropped: asked alone, and its words say it holds none",
       .listing = {.output = Listing(kCore + "\r\n")},
       .alone = {{kSharedDll, {.exitCode = 0xFFFFFFFF, .output = kNotInstalled}}},
       .asked = {"display", "display \"" + kSharedDll + "\""},
       .said = {kDisplay + ": exit code 0", kDisplay + " \"" + kSharedDll + "\": starting",
                kDisplay + " \"" + kSharedDll + "\": exit code -1",
                "confirmed: line 2: " + kCore + ": 32 made",
                "confirmed: line 4: " + kSharedDll +
                    ": 32 not there (ngen took it and holds no root for it)"},
       .result = kSomeNotDone},
      {.what = "a root the listing spells otherwise: asked alone, ngen holds it",
       .listing = {.output = Listing(kCore + "\r\nC:\\SHARED~1\\S.dll\r\n")},
       .alone = {{kSharedDll,
                  {.output = Listing(kSharedDll +
                                     " (StatusPending) (Pri 3)\r\n\r\nNGEN Roots that "
                                     "depend on \"" +
                                     kSharedDll + "\":\r\n")}}},
       .asked = {"display", "display \"" + kSharedDll + "\""},
       .said = {kDisplay + ": exit code 0", kDisplay + " \"" + kSharedDll + "\": starting",
                kDisplay + " \"" + kSharedDll + "\": exit code 0",
                "confirmed: line 2: " + kCore + ": 32 made",
                "confirmed: line 4: " + kSharedDll + ": 32 queued"},
       .result = kAllDone},
      {.what = "asked alone, an error in words of no published form tells nothing",
       .listing = {.output = Listing(kCore + "\r\n")},
       .alone = {{kSharedDll,
                  {.exitCode = 0xFFFFFFFF, .output = "Fehler: nicht installiert.\r\n"}}},
       .asked = {"display", "display \"" + kSharedDll + "\""},
       .said = {kDisplay + ": exit code 0", kDisplay + " \"" + kSharedDll + "\": starting",
                kDisplay + " \"" + kSharedDll + "\": exit code -1",
                "confirmed: line 2: " + kCore + ": 32 made",
                "confirmed: line 4: " + kSharedDll + ": 32 unknown"},
       .result = kAllDone},
      {.what = "a listing in another language tells nothing, and nothing is asked alone",
       .listing = {.output = "NGEN-Stämme:\r\n\r\nD:\\App\\bin\\Core.dll\r\n"},
       .asked = {"display"},
       .said = {kDisplay + ": exit code 0",
                "platform 32: what its ngen holds is unknown: its display's answer holds no list "
                "of roots in a form ngen's output is published in (another language?)",
                "confirmed: line 2: " + kCore + ": 32 unknown",
                "confirmed: line 4: " + kSharedDll + ": 32 unknown"},
       .result = kAllDone},
      {.what = "a listing that fails",
       .listing = {.exitCode = 5, .output = Listing(kCore + "\r\n")},
       .asked = {"display"},
       .said = {kDisplay + ": exit code 5",
                "platform 32: what its ngen holds is unknown: its display ended with exit code 5",
                "confirmed: line 2: " + kCore + ": 32 unknown",
                "confirmed: line 4: " + kSharedDll + ": 32 unknown"},
       .result = kAllDone},
      {.what = "a listing that never ends is ended at the limit",
       .listing = {.hangs = true},
       .asked = {"display"},
       .said = {kDisplay + ": no answer within 60 seconds, ended there",
                "platform 32: what its ngen holds is unknown: its display did not answer in time",
                "confirmed: line 2: " + kCore + ": 32 unknown",
                "confirmed: line 4: " + kSharedDll + ": 32 unknown"},
       .result = kAllDone},
      {.what = "a listing cut inside its roots: a root it does not show is unknown",
       .listing = {.output = CutListing()},
       .asked = {"display"},
       .said =
           {kDisplay + ": exit code 0",
            "platform 32: its display's list of roots ends before its last root (its output was "
            "cut or ngen ended part way): a root it does not show may still be there",
            "confirmed: line 2: " + kCore + ": 32 made",
            "confirmed: line 4: " + kSharedDll + ": 32 unknown"},
       .result = kAllDone},
  };
}

class Confirms : public NativeImageRun, public testing::WithParamInterface<ConfirmCase> {};

void AnswerDisplays(const DisplayAnswer &listing,
                    const std::map<std::string, DisplayAnswer> &alone) {
  fake::Configure().answer = [listing,
                              alone](const std::string &,
                                     const std::string &line) -> std::optional<fake::Answer> {
    const std::size_t at = line.find("\" display");
    if (at == std::string::npos) {
      return std::nullopt;
    }
    const std::string rest = line.substr(at + 9);
    const DisplayAnswer *answer = &listing;
    if (!rest.empty()) {
      const auto found = alone.find(rest.substr(2, rest.size() - 3)); // ' "path"'
      if (found == alone.end()) {
        return fake::Answer{.exitCode = 0xFFFFFFFF, .output = "unexpected question"};
      }
      answer = &found->second;
    }
    return fake::Answer{.exitCode = answer->exitCode, .output = answer->output};
  };
}

TEST_P(Confirms, SayWhatEachPlatformsNgenHolds) {
  const ConfirmCase &c = GetParam();
  if (c.listing.hangs) {
    fake::Configure().runMilliseconds["\"" + kFramework + "\" display"] = UINT32_MAX;
  }
  fake::AddFile("D:\\Setup\\assemblies.txt",
                "# the product\r\nAssembly Core.dll\r\n#\r\nPath C:\\Shared\\S.dll\r\n");
  AnswerDisplays(c.listing, c.alone);
  EXPECT_EQ(Run("D:\\App").result, c.result);
  Lines asked;
  for (const std::string &call : Asked()) {
    asked.push_back(call.substr(call.find("\" display") + 2));
  }
  EXPECT_EQ(asked, c.asked);
  const auto first = std::find(report.begin(), report.end(), kDisplay + ": starting");
  ASSERT_NE(first, report.end());
  Lines said;
  for (auto line = first + 1; line + 1 < report.end(); ++line) {
    if (line->rfind("  ngen:", 0) != 0) {
      said.push_back(*line);
    }
  }
  EXPECT_EQ(said, c.said);
  EXPECT_EQ(fake::OpenProcessHandles(), 0);
}

INSTANTIATE_TEST_SUITE_P(NativeImageRun, Confirms, testing::ValuesIn(ConfirmCases()));

// Each platform is asked once for every root, and only what it ran; a root that the listing does
// not show is asked alone, at most kNgenDisplayAloneLimit of them; an ngen whose install failed is
// not asked, and neither removals nor a cancelled run are.
TEST_F(NativeImageRun, AskEachPlatformOnceAndBoundTheRest) {
  fake::Configure().machine = kWindows64;
  fake::AddFile(kFramework64);
  std::string list;
  for (int i = 0; i < 20; ++i) {
    const std::string path = "C:\\P\\A" + std::to_string(i) + ".dll";
    fake::AddFile(path, AnyCpuImage());
    list += "Path " + path + "\r\n";
  }
  fake::AddFile("C:\\P\\X86.dll", X86Image());
  fake::AddFile("D:\\Setup\\assemblies.txt", list + "Path C:\\P\\X86.dll\r\n");
  // The 32-bit ngen dropped every root; the 64-bit one holds them all.
  std::string all;
  for (int i = 0; i < 20; ++i) {
    all += "C:\\P\\A" + std::to_string(i) + ".dll\r\n";
  }
  fake::Configure().answer = [all](const std::string &ngen,
                                   const std::string &line) -> std::optional<fake::Answer> {
    if (line.find("\" display") == std::string::npos) {
      return std::nullopt;
    }
    if (ngen == kFramework64) {
      return fake::Answer{.output = Listing(all)};
    }
    return line.ends_with("\" display")
               ? fake::Answer{.output = Listing("")}
               : fake::Answer{.exitCode = 0xFFFFFFFF, .output = kNotInstalled};
  };
  EXPECT_EQ(Run("D:\\App").result, kSomeNotDone);
  const Lines asked = Asked();
  ASSERT_EQ(asked.size(), 2 + kNgenDisplayAloneLimit);
  EXPECT_EQ(std::count_if(asked.begin(), asked.end(),
                          [](const std::string &call) { return call.ends_with("\" display"); }),
            2);
  EXPECT_EQ(std::count_if(asked.begin(), asked.end(),
                          [](const std::string &call) { return call.rfind(kFramework64, 0) == 0; }),
            1);
  EXPECT_NE(std::find(report.begin(), report.end(),
                      "platform 32: 5 assemblies its display does not show were not asked alone "
                      "(at most 16 are): their state is unknown"),
            report.end());
  EXPECT_EQ(report.at(report.size() - 2), "confirmed: line 21: C:\\P\\X86.dll: 32 unknown");
  EXPECT_EQ(report.at(report.size() - 3),
            "confirmed: line 20: C:\\P\\A19.dll: 32 unknown, 64 made");
  EXPECT_EQ(report.at(2), "line 2: Path \"C:\\P\\A1.dll\": as written; AnyCPU, runtime v4.0.30319, "
                          "for platforms 32 and 64");
  EXPECT_EQ(report.at(report.size() - 22),
            "confirmed: line 1: C:\\P\\A0.dll: 32 not there (ngen took it and holds no root for "
            "it), 64 made");

  // An ngen whose every install failed holds nothing of them to ask about.
  fake::Configure().exitCodes[kFramework] = 5;
  const std::size_t before = Asked().size();
  Run("D:\\App");
  const Lines askedAgain = Asked();
  EXPECT_EQ(Lines(askedAgain.begin() + static_cast<std::ptrdiff_t>(before), askedAgain.end()),
            (Lines{Start(kFramework64, "display")}));

  // Removals ask nothing, and neither does a run the user cancelled.
  fake::Reset();
  SetUp();
  Run("D:\\App", NgenAction::Uninstall);
  EXPECT_TRUE(Asked().empty());
}

// A display that takes long is waited for as the start-up compile is: the installer's cancel,
// asked between the waits, ends it and the run, and no state is said of a run being undone.
TEST_F(NativeImageRun, EndAQuestionAtTheUsersCancel) {
  fake::Configure().runMilliseconds["\"" + kFramework + "\" display"] = 20'000;
  int asked = 0;
  const ParsedOptions parsed = ReadArgumentLine(std::string_view("D:\\App"), Reader::InstallExport);
  const Host host{.report = [this](const std::string &line) { report.push_back(line); },
                  .goOn = [&asked] { return ++asked < 3; }};
  EXPECT_EQ(RunNativeImages(
                Request{.parsed = parsed, .defaultListFile = "D:\\Setup\\assemblies.txt"}, host),
            kCancelled);
  EXPECT_EQ(asked, 3);
  EXPECT_EQ(fake::CallsOf("EndProgram"), (Lines{"\"" + kFramework + "\" display | 1500 ms"}));
  EXPECT_EQ(report.at(report.size() - 2),
            "the installer's user cancelled: no further ngen is started");
  EXPECT_TRUE(std::none_of(report.begin(), report.end(), [](const std::string &line) {
    return line.rfind("confirmed:", 0) == 0;
  }));
}

struct LogCase {
  const char *what;
  std::function<void()> arrange;
  const char *says;
};

void PrintTo(const LogCase &c, std::ostream *out) {
  *out << tovrik::test_support::Printable(c.what);
}

// An elevated run appends to no file that whoever can write the log's folder chose: a link is
// refused before anything is written through it, and so is a second name of another file.
const LogCase kLogCases[] = {
    {.what = "a link to another file",
     .arrange =
         [] {
           fake::AddFile("C:\\windows\\system.ini", "[boot]\r\n");
           fake::AddFileLink("D:\\Logs\\run.log", "C:\\windows\\system.ini");
         },
     .says = "the log file D:\\Logs\\run.log is a link (a reparse point)"},
    {.what = "a dangling link",
     .arrange = [] { fake::AddFileLink("D:\\Logs\\run.log", "C:\\windows\\new.dll"); },
     .says = "is a link (a reparse point)"},
    {.what = "a hard link",
     .arrange =
         [] {
           fake::AddFile("D:\\Logs\\run.log");
           fake::SetNames("D:\\Logs\\run.log", 2);
         },
     .says = "the log file D:\\Logs\\run.log has more than one name (a hard link)"},
    {.what = "in a folder that does not exist",
     .arrange = [] {},
     .says = "cannot open the log file D:\\Logs\\run.log, error 3"},
    // Each folder on the way is opened itself: a junction or a mount point is a reparse point
    // ("Reparse Points": mounted folders and junctions are reparse points).
    {.what = "below a junction",
     .arrange =
         [] {
           fake::AddDirectory("C:\\Users\\Public\\planted");
           fake::AddDirectoryLink("D:\\Logs", "C:\\Users\\Public\\planted");
         },
     .says = "the folder D:\\Logs on its path is a link or a mount point (a reparse point)"},
    {"below a mount point",
     [] {
       fake::AddDirectory("E:\\");
       fake::AddDirectoryLink("D:\\Logs", "E:\\");
     },
     "the folder D:\\Logs on its path is a link"},
    {"below a junction on a SUBST drive",
     [] {
       fake::AddDirectory("C:\\Users\\Public\\planted");
       fake::AddDirectoryLink("C:\\Build\\Logs", "C:\\Users\\Public\\planted");
       fake::AddDriveAlias("D:", "C:\\Build");
     },
     "the folder D:\\Logs on its path is a link"},
    // A link that shows no reparse point opened itself (Wine's host symbolic links): the file is
    // created where it leads, and its final path (GetFinalPathNameByHandleW) names where it went.
    {"below a link that shows no reparse point",
     [] {
       fake::AddDirectory("C:\\Users\\Public\\planted");
       fake::AddDirectoryLink("D:\\Logs", "C:\\Users\\Public\\planted", false);
     },
     "opened at C:\\Users\\Public\\planted\\run.log: a link or a mount point on its path leads "
     "elsewhere"},
    {"a device", [] { fake::AddDirectory("D:\\Logs"); }, "NUL"},
    {"where its place cannot be told",
     [] {
       fake::AddDirectory("D:\\Logs");
       fake::Configure().finalPathFails = {"D:\\Logs\\run.log"};
     },
     "where it lies cannot be told, error 1"},
};

class LogFiles : public NativeImageRun, public testing::WithParamInterface<LogCase> {};

TEST_P(LogFiles, RefuseAFileThatIsNotTheLogsOwn) {
  GetParam().arrange();
  const std::string log =
      std::string(GetParam().what) == "a device" ? "D:\\Logs\\NUL.log" : "D:\\Logs\\run.log";
  const bool existed = fake::Exists(log);
  // The rule of caller-named paths refuses a device's name before anything opens it; the log's
  // own opening refuses what is no file on a disk too.
  EXPECT_EQ(Run("--log " + log + " D:\\App").result, kNothingStarted);
  ASSERT_EQ(report.size(), 1u);
  EXPECT_NE(report[0].find(GetParam().says), std::string::npos) << report[0];
  EXPECT_TRUE(Started().empty());
  EXPECT_EQ(fake::Appended(log), "");
  EXPECT_EQ(fake::Appended("C:\\windows\\system.ini"), "");
  // A file this call created where it was refused is taken back, wherever it went.
  EXPECT_EQ(fake::Exists(log), existed);
  EXPECT_FALSE(fake::Exists("C:\\Users\\Public\\planted\\run.log"));
  EXPECT_FALSE(fake::Exists("E:\\run.log"));
}

// A drive alias involves no reparse point: a SUBST drive's root is a folder, a mapped drive's a
// share, and the final path names the folder ("GetFinalPathNameByHandleW": a final path is the
// path fully resolved, with the volume's drive letter) or the share in its UNC form
// ("\\\\?\\UNC\\server\\share\\..."), never the letter asked. Below the alias the rule holds as
// ever.
// A reparse point that stands for no other name (a OneDrive folder's cloud tag) is no link
// ("IsReparseTagNameSurrogate"): a log below it is appended to.
TEST_F(NativeImageRun, AppendToALogBelowAReparsePointThatIsNoLink) {
  fake::AddDirectory("D:\\OneDrive\\Logs", platform::kAttributeReparsePoint);
  EXPECT_EQ(Run("--log D:\\OneDrive\\Logs\\run.log D:\\App").result, kSomeNotDone);
  EXPECT_NE(fake::Appended("D:\\OneDrive\\Logs\\run.log").find("result: 1"), std::string::npos);
}

TEST_F(NativeImageRun, AppendToALogOnADriveAliasThatInvolvesNoLink) {
  fake::AddFile("D:\\Setup\\assemblies.txt", "Path C:\\Shared\\S.dll\r\n");
  fake::AddFile("C:\\Shared\\S.dll", AnyCpuImage());
  fake::AddDirectory("C:\\Build\\Demo\\Logs");
  fake::AddDirectory("\\\\srv\\builds\\Logs");
  fake::AddDriveAlias("S:", "C:\\Build\\Demo");
  fake::AddDriveAlias("M:", "\\\\srv\\builds");
  const std::pair<const char *, const char *> logs[] = {
      {"S:\\Logs\\run.log", "C:\\Build\\Demo\\Logs\\run.log"},
      {"s:\\logs\\RUN.LOG", "C:\\Build\\Demo\\Logs\\RUN.LOG"},
      {"S:\\run.log", "C:\\Build\\Demo\\run.log"},
      {"M:\\Logs\\run.log", "\\\\srv\\builds\\Logs\\run.log"},
      {"\\\\srv\\builds\\Logs\\direct.log", "\\\\srv\\builds\\Logs\\direct.log"},
  };
  for (const auto &[log, onDisk] : logs) {
    SCOPED_TRACE(log);
    EXPECT_EQ(Run(std::string("--log ") + log + " D:\\App").result, kAllDone)
        << testing::PrintToString(report);
    EXPECT_TRUE(fake::Exists(onDisk));
    EXPECT_NE(fake::Appended(log).find("result: 0"), std::string::npos);
  }
}

TEST_F(NativeImageRun, RefuseADeviceAsTheLogAtTheOpeningToo) {
  fake::AddDirectory("D:\\Logs");
  platform::LogOpening opening;
  EXPECT_FALSE(platform::OpenLogFile("D:\\Logs\\NUL", opening));
  EXPECT_EQ(opening.refusal, platform::LogRefusal::NotOnDisk);
}

INSTANTIATE_TEST_SUITE_P(NativeImageRun, LogFiles, testing::ValuesIn(kLogCases));

} // namespace
