#include "check/report.h"

#include "metadata_image.h"
#include "pe_image.h"
#include "platform/fake.h"

#include "printable.h"

#include <gtest/gtest.h>

#include <map>

using namespace tovrik;
using namespace tovrik::check;

namespace {

using Codes = std::vector<std::string>;

// What one entry came to: its outcome and its warnings' codes.
struct Expected {
  Outcome outcome;
  Codes codes;
  bool operator==(const Expected &other) const {
    return outcome == other.outcome && codes == other.codes;
  }
};

void PrintTo(const Expected &e, std::ostream *out) {
  static const char *const kNames[] = {"comment", "queued", "not found", "left out"};
  *out << kNames[static_cast<int>(e.outcome)] << " {";
  for (const std::string &code : e.codes) {
    *out << " " << code;
  }
  *out << " }";
}

struct ReportCase {
  const char *what;
  std::string list;
  std::map<std::size_t, Expected> entries; // by line; every entry that is not a comment
  int exitCode;
  Codes runWarnings = {};
};

void PrintTo(const ReportCase &c, std::ostream *out) {
  *out << tovrik::test_support::Printable(c.what);
}

constexpr Outcome kQueued = Outcome::Queued;
constexpr Outcome kNotFound = Outcome::NotFound;
constexpr Outcome kLeftOut = Outcome::LeftOut;

const ReportCase kReportCases[] = {
    {.what = "a clean list",
     .list = "# c\r\nAssembly B.dll\r\nPath C:\\Shared\\S.dll\r\n",
     .entries = {{2, {kQueued, {}}}, {3, {kQueued, {}}}},
     .exitCode = 0},
    {.what = "a name in several directories",
     .list = "Assembly A.dll\r\n",
     .entries = {{1, {kQueued, {"copies"}}}},
     .exitCode = 0},
    {.what = "keywords close to Assembly",
     .list = "Asembly B1.dll\r\nAssembyl B2.dll\r\nAssemblies B3.dll\r\n#Asembly x\r\n",
     .entries = {{1, {kQueued, {"misspelt-keyword", "not-full-path", "missing-path"}}},
                 {2, {kQueued, {"misspelt-keyword", "not-full-path", "missing-path"}}},
                 {3, {kQueued, {"not-full-path", "missing-path"}}}},
     .exitCode = 1},
    // Win32 drops a name's trailing spaces, so B.dll with one is found; a tab is a control byte.
    {"white space around values",
     "Assembly  B.dll\r\nAssembly B.dll \r\nPath C:\\Shared\\S.dll\t\r\n",
     {{1, {kNotFound, {"spaces"}}}, {2, {kQueued, {"spaces"}}}, {3, {kLeftOut, {"spaces"}}}},
     1},
    {"a keyword alone on a CR LF line has an empty value",
     "Assembly\r\nB.dll\r\n",
     {{1, {kNotFound, {"empty-value"}}},
      {2, {kQueued, {"empty-value", "not-full-path", "missing-path"}}}},
     1},
    {"a keyword alone on an LF line takes the next",
     "Assembly\nB.dll\n",
     {{1, {kQueued, {"next-line-value"}}}},
     0},
    // An explicit path is handed on as written, and ngen takes one that is no full path against
    // the installer's current directory: as cmd expands it, where that can be told.
    {.what = "explicit paths that are no file",
     .list =
         "Path C:\\Shared\\Gone.dll\r\nPath C:\\Shared\r\nPath %SHARED%\\S.dll\r\n"
         "Path %NOPE%\\S.dll\r\nPath %1\\S.dll\r\nPath \\Shared\\S.dll\r\nPath C:\\Shared\\NUL\r\n",
     .entries = {{1, {kQueued, {"missing-path"}}},
                 {2, {kQueued, {"missing-path"}}},
                 {3, {kQueued, {}}},
                 {4, {kQueued, {"unset-variable", "not-full-path", "missing-path"}}},
                 {5, {kQueued, {"not-full-path"}}},
                 {6, {kQueued, {"not-full-path"}}},
                 {7, {kQueued, {"not-full-path", "missing-path"}}}},
     .exitCode = 1},
    {.what = "duplicates, by name or by path",
     .list = "Assembly B.dll\r\nassembly b.dll\r\nPath D:\\App/B.dll\r\nAssembly Gone.dll\r\n"
             "Assembly GONE.dll\r\nPath C:\\Shared\\S.dll\r\nPath c:\\shared\\s.dll\r\n",
     .entries = {{1, {kQueued, {}}},
                 {2, {kQueued, {"duplicate"}}},
                 {3, {kQueued, {"duplicate"}}},
                 {4, {kNotFound, {}}},
                 {5, {kNotFound, {"duplicate"}}},
                 {6, {kQueued, {}}},
                 {7, {kQueued, {"duplicate"}}}},
     .exitCode = 1},
    {.what = "entries left out of the script",
     .list = "Assembly \x80.dll\r\nPath C:\\x\".dll\r\nPath C:\\a\tb.dll\r\nPath C:\\" +
             std::string(8200, 'x') + "\r\n",
     .entries =
         {{1, {kLeftOut, {}}}, {2, {kLeftOut, {}}}, {3, {kLeftOut, {}}}, {4, {kLeftOut, {}}}},
     .exitCode = 1},
    {.what = "a UTF-8 value without an ANSI form",
     .list = "\xef\xbb\xbf"
             "Assembly \xe4\xb8\x80.dll\r\nAssembly Caf\xc3\xa9.dll\r\n",
     .entries = {{1, {kLeftOut, {}}}, {2, {kQueued, {}}}},
     .exitCode = 1},
    {.what = "no list entry at all", .list = "", .entries = {}, .exitCode = 0},
};

class ReportCases : public testing::TestWithParam<ReportCase> {
protected:
  void SetUp() override {
    fake::Reset();
    fake::AddFile("D:\\App\\bin\\A.dll");
    fake::AddFile("D:\\App\\x\\A.dll");
    fake::AddFile("D:\\App\\B.dll");
    fake::AddFile("D:\\App\\\x80\\\x80.dll"); // U+20AC has no form in code page 437
    fake::AddFile("D:\\App\\Caf\xe9.dll");
    fake::AddFile("C:\\Shared\\S.dll");
    fake::AddFile("C:\\work\\ngen.exe");
    fake::Configure().environment["SHARED"] = "C:\\Shared";
  }
};

TEST_P(ReportCases, GiveEachEntryItsOutcomeAndWarnings) {
  const ReportCase &c = GetParam();
  fake::AddFile("D:\\Setup\\assemblies.txt", c.list);
  const auto inspection = Inspect("D:\\Setup\\assemblies.txt", {"D:\\App"});
  ASSERT_TRUE(inspection);
  const Report report = AssessInspection(*inspection);
  ASSERT_EQ(report.entries.size(), inspection->entries.size());
  std::map<std::size_t, Expected> entries;
  std::size_t warnings = 0;
  for (std::size_t i = 0; i < report.entries.size(); ++i) {
    const EntryAssessment &assessment = report.entries[i];
    if (assessment.outcome == Outcome::Comment) {
      EXPECT_TRUE(assessment.warnings.empty());
      continue;
    }
    Codes codes;
    for (const Warning &warning : assessment.warnings) {
      codes.push_back(warning.code);
      EXPECT_FALSE(warning.message.empty());
    }
    warnings += codes.size();
    entries[inspection->entries[i].entry.line] = Expected{assessment.outcome, codes};
    EXPECT_EQ(assessment.reason.empty(), assessment.outcome != Outcome::LeftOut);
  }
  EXPECT_EQ(entries, c.entries) << c.what;
  Codes runWarnings;
  for (const Warning &warning : report.warnings) {
    runWarnings.push_back(warning.code);
  }
  EXPECT_EQ(runWarnings, c.runWarnings) << c.what;
  EXPECT_EQ(report.exitCode, c.exitCode) << c.what;
  EXPECT_EQ(report.warningCount, warnings + runWarnings.size());
}

INSTANTIATE_TEST_SUITE_P(CheckReport, ReportCases, testing::ValuesIn(kReportCases));

class CheckReport : public testing::Test {
protected:
  void SetUp() override { fake::Reset(); }
};

TEST_F(CheckReport, WarnsWhenNoNgenWouldRun) {
  fake::AddFile("D:\\Setup\\assemblies.txt", "Path C:\\x.dll\r\n");
  const Report report = AssessInspection(*Inspect("D:\\Setup\\assemblies.txt", {}));
  ASSERT_EQ(report.warnings.size(), 1u);
  EXPECT_EQ(report.warnings[0].code, "no-ngen");
  EXPECT_EQ(report.exitCode, 1); // for C:\x.dll, which does not exist: the warning alone is not
}

// The DLL passes over what it cannot name in the ANSI code page; the check says where and why.
TEST_F(CheckReport, NamesEachItemTheWalkCouldNotName) {
  fake::AddFile("D:\\Setup\\assemblies.txt", "Assembly B.dll\r\n");
  fake::AddFile("C:\\work\\ngen.exe");
  fake::Configure().pathsInUtf8 = true;
  fake::AddFile("D:\\App\\\xc4\x8c\x61st\\B.dll"); // Čast, no form in code page 1252
  fake::AddOddName("D:\\App", "..\\x", true);
  const auto inspection = Inspect("D:\\Setup\\assemblies.txt", {"D:\\App"});
  ASSERT_TRUE(inspection);
  const Report report = AssessInspection(*inspection);
  ASSERT_EQ(report.warnings.size(), 2u);
  EXPECT_EQ(report.warnings[0].code, "unnamed");
  EXPECT_EQ(report.warnings[0].message,
            "D:\\App\\<U+010C>ast has no form in the ANSI code page 1252, nor an 8.3 name that "
            "has one: the DLL does not search it");
  EXPECT_EQ(report.warnings[1].message,
            "D:\\App\\..\\x is listed under a text that is no name (a separator, a wildcard or "
            "only dots): the DLL does not search it");
  EXPECT_EQ(report.entries[0].outcome, Outcome::NotFound);
}

// ProcessFiles reads an empty root, or a backslash alone, as the current drive's root directory.
TEST_F(CheckReport, WarnsOfAPlanThatWalksAWholeDriveOrCannotTakeARoot) {
  fake::AddFile("D:\\Setup\\assemblies.txt", "Path C:\\x.dll\r\n");
  fake::AddFile("C:\\work\\ngen.exe");
  fake::AddFile("C:\\x.dll");
  const Report report =
      AssessInspection(*Inspect("D:\\Setup\\assemblies.txt", {"", "\\", "D:\\Gone"}));
  ASSERT_EQ(report.warnings.size(), 3u);
  EXPECT_EQ(report.warnings[0].code, "whole-drive");
  EXPECT_EQ(report.warnings[0].message,
            "the root \"\" is the current drive's root directory: the DLL walks the whole drive");
  EXPECT_EQ(report.warnings[1].code, "whole-drive");
  EXPECT_EQ(report.warnings[2].message, "root \"D:\\Gone\": does not exist");
}

TEST_F(CheckReport, NamesNoCloseKeywordThatIsFarOrRight) {
  const std::pair<const char *, std::size_t> cases[] = {
      {"Assembly", 0}, {"ASSEMBLY", 0}, {"Asembly", 1},    {"Assembl", 1}, {"Assemblyy", 1},
      {"Asesmbly", 2}, {"Asmbly:", 3},  {"Assemblies", 3}, {"Path", 8},    {"", 8},
  };
  for (const auto &[keyword, distance] : cases) {
    EXPECT_EQ(DistanceFromAssembly(keyword), distance) << keyword;
  }
}

TEST_F(CheckReport, WritesTextAsUtf8WithEscapesForBytesThatDoNotConvert) {
  const struct {
    std::string text;
    unsigned codePage;
    std::string json;
  } cases[] = {
      {"C:\\a \"b\"\r\n\t\x01", 1252, "C:\\\\a \\\"b\\\"\\r\\n\\t\\u0001"},
      {"Caf\xe9", 1252, "Caf\xc3\xa9"},
      {"Caf\x82", 437, "Caf\xc3\xa9"},
      {"a\x81"
       "b\xe9",
       1252, "a\\udc81b\xc3\xa9"}, // 0x81 is not in the fake's table
      {"\xef\xbb\xbf"
       "\xe2\x82\xac",
       platform::kCodePageUtf8, "\xef\xbb\xbf\xe2\x82\xac"},
      {"x\xff"
       "y",
       platform::kCodePageUtf8, "x\\udcffy"},
      // A lead byte that does not convert: what follows it is taken as a character of its own.
      {"\x83 a", 932, "\\udc83 a"},
  };
  for (const auto &c : cases) {
    fake::Configure().ansiCodePage = c.codePage == platform::kCodePageUtf8 ? 1252 : c.codePage;
    EXPECT_EQ(JsonText(c.text, c.codePage), c.json) << tovrik::test_support::Printable(c.text);
  }
}

// One small tree, the whole report as a person and as a pipeline reads it.
class WholeReport : public CheckReport {
protected:
  void SetUp() override {
    CheckReport::SetUp();
    fake::AddFile("D:\\App\\bin\\Core.dll", tovrik::test_support::AnyCpuImage());
    fake::AddFile("D:\\App\\bin\\x86\\Core.dll");
    fake::AddFile("D:\\App\\Caf\xe9\\Ui.dll", tovrik::test_support::NativeImage());
    fake::AddFile("C:\\fw\\ngen.exe");
    fake::Configure().environment["Path"] = "C:\\fw";
    fake::AddFile("D:\\Setup\\assemblies.txt",
                  "# the demo\r\nAssembly Core.dll\r\nAssembly Ui.dll\r\nAsembly Gone.dll\r\n"
                  "Assembly Gone.dll\r\nPath C:\\x\".dll\r\n");
    inspection = *Inspect("D:\\Setup\\assemblies.txt", {"D:\\App\\"});
    report = AssessInspection(inspection);
  }
  Inspection inspection;
  Report report;
};

TEST_F(WholeReport, AsText) {
  EXPECT_EQ(FormatTextReport(inspection, report),
            "list file: D:\\Setup\\assemblies.txt\n"
            "roots: \"D:\\App\\\"\n"
            "\n"
            "line 1: # \"the demo\" (comment)\n"
            "line 2: Assembly \"Core.dll\" (assembly)\n"
            "    queued: D:\\App\\bin/Core.dll\n"
            "    image: AnyCPU, runtime v4.0.30319\n"
            "    warning: also found as D:\\App\\bin\\x86/Core.dll, which the first one found "
            "beats\n"
            "line 3: Assembly \"Ui.dll\" (assembly)\n"
            "    queued: D:\\App\\Caf\xe9/Ui.dll\n"
            "    image: not a .NET assembly: no CLI header\n"
            "line 4: Asembly \"Gone.dll\" (explicit path)\n"
            "    queued as written\n"
            "    warning: the keyword \"Asembly\" is close to Assembly but is not it: the line is "
            "an explicit path, not a name to search for\n"
            "    warning: the path is relative to the current directory: ngen takes it against "
            "the installer's current directory, which the installer does not choose\n"
            "    warning: Gone.dll does not exist\n"
            "line 5: Assembly \"Gone.dll\" (assembly)\n"
            "    not found in any of 4 directories\n"
            "line 6: Path \"C:\\x\".dll\" (explicit path)\n"
            "    left out: it holds a double quote, which would end its argument in the batch "
            "line\n"
            "\n"
            "script D:\\Setup\\tovrik.bat, as the DLL would write it (code page 437):\n"
            "    ngen install \"D:\\App\\bin/Core.dll\" /queue /silent\n"
            "    ngen install \"D:\\App\\Caf\x82/Ui.dll\" /queue /silent\n"
            "    ngen install \"Gone.dll\" /queue /silent\n"
            "command line: cmd.exe /D /Q /V:OFF /S /C \"\"D:\\Setup\\tovrik.bat\"\"\n"
            "    started hidden by C:\\windows\\system32\\cmd.exe, and waited for without a time "
            "limit\n"
            "\n"
            "summary: 3 queued, 1 not found, 1 left out, 4 directories walked, 0 link cycles cut, "
            "4 warnings\n"
            "context: ANSI code page 1252, OEM code page 437\n"
            "    current directory C:\\work\n"
            "    ngen C:\\fw\\ngen.exe\n"
            "result: 1, some entries would not be queued as meant\n");
}

// The script's bare ngen serves what it serves; the image line still says what the metadata says:
// the framework a file names, and why no ngen of any platform can serve it.
TEST_F(CheckReport, SayWhatEachImagesMetadataSays) {
  using namespace tovrik::test_support;
  fake::AddFile("D:\\App\\Std.dll", AssemblyBytes(NetStandardMetadata()));
  fake::AddFile("D:\\App\\Net8.dll", AssemblyBytes(Net8Metadata()));
  fake::AddFile("D:\\App\\Part.netmodule", AssemblyBytes(ModuleMetadata()));
  fake::AddFile("D:\\App\\Std21.dll", AssemblyBytes(NetStandard21Metadata()));
  fake::AddFile("D:\\Setup\\assemblies.txt",
                "Assembly Std.dll\r\nAssembly Net8.dll\r\nAssembly Part.netmodule\r\n"
                "Assembly Std21.dll\r\n");
  const Inspection inspection = *Inspect("D:\\Setup\\assemblies.txt", {"D:\\App\\"});
  const Report report = AssessInspection(inspection);
  const std::string text = FormatTextReport(inspection, report);
  for (const char *line :
       {"    image: AnyCPU, runtime v4.0.30319, built for .NETStandard,Version=v2.0\n",
        "    image: built for .NETCoreApp,Version=v8.0: ngen serves .NET Framework assemblies "
        "only\n",
        "    image: a module, not an assembly\n",
        "    image: built for .NETStandard,Version=v2.1, which only .NET Core 3.0 and later "
        "implement: ngen serves .NET Framework assemblies only\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << text;
  }
  EXPECT_NE(FormatJsonReport(inspection, report)
                .find("\"image\": \"built for .NETCoreApp,Version=v8.0: ngen serves .NET "
                      "Framework assemblies only\""),
            std::string::npos);
}

TEST_F(WholeReport, AsJson) {
  const std::string json = FormatJsonReport(inspection, report);
  EXPECT_EQ(json.substr(0, json.find("\"entries\"")),
            "{\n  \"listFile\": \"D:\\\\Setup\\\\assemblies.txt\",\n  \"encoding\": \"ansi\",\n"
            "  \"libraryFolder\": \"exact\",\n  \"roots\": [\"D:\\\\App\\\\\"],\n  ");
  const std::string lines[] = {
      "    {\"line\": 1, \"keyword\": \"#\", \"separator\": 32, \"value\": \"the demo\", "
      "\"kind\": \"comment\", \"outcome\": \"comment\", \"path\": null, \"scriptLine\": null, "
      "\"writtenAs\": null, \"otherCopies\": [], "
      "\"directoriesSearched\": null, \"expandsTo\": null, \"unsetVariables\": [], \"image\": "
      "null, \"reason\": null, \"warnings\": []},\n",
      "    {\"line\": 2, \"keyword\": \"Assembly\", \"separator\": 32, \"value\": \"Core.dll\", "
      "\"kind\": \"assembly\", \"outcome\": \"queued\", \"path\": \"D:\\\\App\\\\bin/Core.dll\", "
      "\"scriptLine\": \"ngen install \\\"D:\\\\App\\\\bin/Core.dll\\\" /queue /silent\", "
      "\"writtenAs\": null, "
      "\"otherCopies\": [\"D:\\\\App\\\\bin\\\\x86/Core.dll\"], \"directoriesSearched\": null, "
      "\"expandsTo\": null, \"unsetVariables\": [], \"image\": \"AnyCPU, runtime v4.0.30319\", "
      "\"reason\": null, \"warnings\": [{\"code\": \"copies\", \"message\": \"also found as "
      "D:\\\\App\\\\bin\\\\x86/Core.dll, which the first "
      "one found beats\"}]},\n",
      "\"path\": \"D:\\\\App\\\\Caf\xc3\xa9/Ui.dll\"",
      "\"outcome\": \"not found\", \"path\": null, \"scriptLine\": null, \"writtenAs\": null, "
      "\"otherCopies\": [], \"directoriesSearched\": 4,",
      "\"outcome\": \"left out\", \"path\": \"C:\\\\x\\\".dll\", \"scriptLine\": null,",
      "  \"warnings\": [],\n  \"script\": {\"path\": \"D:\\\\Setup\\\\tovrik.bat\", \"codePage\": "
      "437, \"text\": \"ngen install \\\"D:\\\\App\\\\bin/Core.dll\\\" /queue /silent\\r\\nngen "
      "install \\\"D:\\\\App\\\\Caf\xc3\xa9/Ui.dll\\\" /queue /silent\\r\\nngen install "
      "\\\"Gone.dll\\\" /queue /silent\\r\\n\", \"interpreter\": "
      "\"C:\\\\windows\\\\system32\\\\cmd.exe\", \"commandLine\": \"cmd.exe /D /Q /V:OFF /S /C "
      "\\\"\\\"D:\\\\Setup\\\\tovrik.bat\\\"\\\"\"},\n",
      "  \"summary\": {\"queued\": 3, \"notFound\": 1, \"leftOut\": 1, \"directoriesWalked\": 4, "
      "\"linkCyclesCut\": 0, \"warnings\": 4},\n",
      "  \"context\": {\"ansiCodePage\": 1252, \"oemCodePage\": 437, \"currentDirectory\": "
      "\"C:\\\\work\", \"ngen\": \"C:\\\\fw\\\\ngen.exe\"},\n  \"exitCode\": 1\n}\n",
  };
  for (const std::string &line : lines) {
    EXPECT_NE(json.find(line), std::string::npos) << line;
  }
}

} // namespace
