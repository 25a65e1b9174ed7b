#include "check/inspection.h"

#include "check/report.h"
#include "demo_product.h"
#include "entries.h"
#include "platform/fake.h"

#include "printable.h"

#include <gtest/gtest.h>

using namespace tovrik;
using namespace tovrik::check;
using namespace tovrik::test_support;

namespace {

using Calls = std::vector<std::string>;

const LineNote *NoteOf(const EntryFacts &facts) {
  const Entry &entry = facts.entry;
  return entry.details && entry.details->line ? &*entry.details->line : nullptr;
}

std::optional<std::string> ScriptLine(const EntryFacts &facts) {
  return NoteOf(facts) != nullptr ? NoteOf(facts)->line : std::nullopt;
}

std::optional<std::string> WrittenAs(const EntryFacts &facts) {
  return NoteOf(facts) != nullptr ? NoteOf(facts)->shortPath : std::nullopt;
}

std::vector<Entry> EntriesOf(const Inspection &inspection) {
  std::vector<Entry> entries;
  for (const EntryFacts &facts : inspection.entries) {
    Entry entry;
    entry.kind = facts.entry.kind;
    entry.form = facts.entry.form;
    entry.value = facts.entry.value;
    entry.found = facts.entry.found;
    if (facts.entry.form == TextForm::Converted) {
      DetailsOf(entry).converted = facts.entry.details->converted;
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

struct ExpansionCase {
  const char *what;
  std::string text;
  std::optional<std::string> expanded; // nullopt: cannot be told
  StringList unset;
};

void PrintTo(const ExpansionCase &c, std::ostream *out) {
  *out << tovrik::test_support::Printable(c.what);
}

const ExpansionCase kExpansionCases[] = {
    {.what = "no percent sign",
     .text = "C:\\a b\\x.dll",
     .expanded = "C:\\a b\\x.dll",
     .unset = {}},
    {.what = "a set variable",
     .text = "%SHARED%\\x.dll",
     .expanded = "C:\\Shared\\x.dll",
     .unset = {}},
    {.what = "two in a row", .text = "%SHARED%%TAIL%", .expanded = "C:\\Shared\\t", .unset = {}},
    {.what = "a doubled percent is one",
     .text = "C:\\50%%\\x.dll",
     .expanded = "C:\\50%\\x.dll",
     .unset = {}},
    {.what = "a doubled percent before a variable",
     .text = "a%%%TAIL%",
     .expanded = "a%\\t",
     .unset = {}},
    {.what = "a lone percent is dropped",
     .text = "C:\\50%.dll",
     .expanded = "C:\\50.dll",
     .unset = {}},
    {.what = "an unset variable is dropped",
     .text = "%NOPE%\\x.dll",
     .expanded = "\\x.dll",
     .unset = {"NOPE"}},
    {.what = "the script's arguments cannot be told",
     .text = "%1\\x.dll",
     .expanded = std::nullopt,
     .unset = {}},
    {.what = "nor all of them", .text = "%*", .expanded = std::nullopt, .unset = {}},
    {.what = "nor their parts", .text = "%~dp0x.dll", .expanded = std::nullopt, .unset = {}},
    {.what = "nor a substring", .text = "%SHARED:~1%", .expanded = std::nullopt, .unset = {}},
    {.what = "nor a substitution", .text = "%SHARED:C=D%", .expanded = std::nullopt, .unset = {}},
};

class ExpansionCases : public testing::TestWithParam<ExpansionCase> {};

TEST_P(ExpansionCases, FollowCmdInABatchLine) {
  const ExpansionCase &c = GetParam();
  const VariableLookup lookup = [](const std::string &name) -> std::optional<std::string> {
    if (name == "SHARED") {
      return "C:\\Shared";
    }
    if (name == "TAIL") {
      return "\\t";
    }
    return std::nullopt;
  };
  const BatchExpansion expansion = ExpandAsBatchLine(c.text, lookup);
  EXPECT_EQ(expansion.text, c.expanded) << c.what;
  if (c.expanded) {
    EXPECT_EQ(expansion.unset, c.unset) << c.what;
  }
}

INSTANTIATE_TEST_SUITE_P(CheckInspection, ExpansionCases, testing::ValuesIn(kExpansionCases));

class CheckInspection : public testing::Test {
protected:
  void SetUp() override { fake::Reset(); }
};

TEST_F(CheckInspection, TriesNgenInTheCurrentDirectoryThenOnPathWithEachExtension) {
  const auto names = [](const std::string &directory) {
    return Calls{directory + "ngen.com", directory + "ngen.exe", directory + "ngen.bat",
                 directory + "ngen.cmd"};
  };
  Calls expected = names("C:\\work\\");
  for (const char *directory : {"C:\\a\\", "C:\\b c\\", "D:\\d\\", "E:/e/"}) {
    const Calls more = names(directory);
    expected.insert(expected.end(), more.begin(), more.end());
  }
  EXPECT_EQ(NgenCandidates("C:\\work", "C:\\a;;\"C:\\b c\";D:\\d\\;E:/e/;"), expected);
  EXPECT_EQ(NgenCandidates("", std::nullopt), names(""));
  EXPECT_EQ(NgenCandidates("C:\\", std::nullopt), names("C:\\"));
  // A trail byte 0x5C ends no directory name.
  fake::Configure().ansiCodePage = 932;
  EXPECT_EQ(NgenCandidates("C:\\\x83\x5c", std::nullopt), names("C:\\\x83\x5c\\"));
}

TEST_F(CheckInspection, PlacesTheScriptInTheListFilesDirectory) {
  fake::AddFile("lists/a.txt", "Assembly Core.dll\r\n");
  const auto inspection = Inspect("lists/a.txt", {});
  ASSERT_TRUE(inspection);
  EXPECT_EQ(inspection->scriptPath, "lists/tovrik.bat");
}

TEST_F(CheckInspection, OfAListFileThatCannotBeReadIsNothing) {
  EXPECT_FALSE(Inspect("D:\\Setup\\assemblies.txt", {"D:\\App"}));
  fake::AddDirectory("D:\\Setup\\assemblies.txt");
  EXPECT_FALSE(Inspect("D:\\Setup\\assemblies.txt", {"D:\\App"}));
  EXPECT_TRUE(fake::CallsOf("OpenListing").empty());
}

TEST_F(CheckInspection, FindsTheCopiesThatLostAfterTheWinner) {
  fake::AddFile("D:\\App\\bin\\Core.dll");
  fake::AddFile("D:\\App\\bin\\x86\\Core.dll");
  fake::AddDirectory("D:\\App\\docs\\Core.dll"); // a directory of that name is no copy
  fake::AddFile("D:\\App\\lib\\Core.dll");
  fake::AddFile("D:\\Setup\\assemblies.txt", "Assembly Core.dll\r\n");
  // The root twice lists every path twice: the same path again is no copy either.
  const auto inspection = Inspect("D:\\Setup\\assemblies.txt", {"D:\\App\\", "D:\\App"});
  ASSERT_TRUE(inspection);
  const EntryFacts &core = inspection->entries.at(0);
  EXPECT_EQ(core.entry.found, "D:\\App\\bin/Core.dll");
  EXPECT_EQ(core.entry.details->otherCopies,
            (StringList{"D:\\App\\bin\\x86/Core.dll", "D:\\App\\lib/Core.dll"}));
  EXPECT_EQ(inspection->directoriesWalked, 12u); // App, bin, x86, docs, Core.dll, lib: twice
  EXPECT_EQ(FoundOf(EntriesOf(*inspection)), (StringList{"D:\\App\\bin/Core.dll"}));
}

TEST_F(CheckInspection, CountsTheLinkCyclesThatTheWalkCut) {
  fake::AddDirectory("D:\\App\\bin");
  fake::AddDirectoryLink("D:\\App\\bin\\up", "D:\\App");
  fake::AddDirectoryLink("D:\\App\\bin\\self", "D:\\App\\bin");
  fake::AddFile("D:\\Setup\\assemblies.txt", "");
  const auto inspection = Inspect("D:\\Setup\\assemblies.txt", {"D:\\App"});
  ASSERT_TRUE(inspection);
  EXPECT_EQ(inspection->walkCounts.linksCut, 2u);
  EXPECT_EQ(inspection->directoriesWalked, 4u);
}

TEST_F(CheckInspection, ExpandsExplicitPathsWithTheEnvironmentAndLooksAtThem) {
  fake::AddFile("C:\\Shared\\S.dll");
  fake::Configure().environment["shared"] = "C:\\Shared";
  fake::AddFile("D:\\Setup\\assemblies.txt",
                "Path %SHARED%\\S.dll\r\nPath %Shared%\r\nPath %NOPE%S.dll\r\nPath %1\r\n");
  const auto inspection = Inspect("D:\\Setup\\assemblies.txt", {});
  ASSERT_TRUE(inspection);
  const auto &entries = inspection->entries;
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].expanded, "C:\\Shared\\S.dll");
  EXPECT_EQ(entries[0].expandedKind, platform::FileKind::RegularFile);
  EXPECT_EQ(entries[1].expandedKind, platform::FileKind::Directory);
  EXPECT_EQ(entries[2].expanded, "S.dll");
  EXPECT_EQ(entries[2].unsetVariables, (StringList{"NOPE"}));
  EXPECT_EQ(entries[2].expandedKind, platform::FileKind::Missing);
  EXPECT_FALSE(entries[3].expanded);
  // The script keeps them as written, for cmd to expand.
  EXPECT_EQ(ExplicitPathsOf(EntriesOf(*inspection)),
            (StringList{"%SHARED%\\S.dll", "%Shared%", "%NOPE%S.dll", "%1"}));
}

TEST_F(CheckInspection, NamesTheNgenThatTheScriptWouldStart) {
  fake::AddFile("D:\\Setup\\assemblies.txt", "");
  fake::Configure().environment["PATH"] = "C:\\windows;C:\\fw;C:\\later";
  fake::AddFile("C:\\fw\\ngen.bat");
  fake::AddFile("C:\\fw\\ngen.exe");
  fake::AddFile("C:\\later\\ngen.com");
  fake::AddDirectory("C:\\windows\\ngen.exe"); // a directory does not run
  EXPECT_EQ(Inspect("D:\\Setup\\assemblies.txt", {})->ngen, "C:\\fw\\ngen.exe");
  fake::AddFile("C:\\work\\ngen.cmd");
  EXPECT_EQ(Inspect("D:\\Setup\\assemblies.txt", {})->ngen, "C:\\work\\ngen.cmd");
  fake::Configure().environment.clear();
  fake::Configure().currentDirectory = "C:\\elsewhere";
  EXPECT_FALSE(Inspect("D:\\Setup\\assemblies.txt", {})->ngen);
}

TEST_F(CheckInspection, KeepsTheReadersListsForEveryKindOfListFile) {
  const std::string lists[] = {
      "# c\r\nAssembly A.dll\r\nPath C:\\B.dll\r\nAssembly\r\nassembly: C.dll",
      "Assembly\nLate.dll\nAssembly  Twin.dll \n#Assembly x\nAssembl y\n",
      "\xef\xbb\xbf"
      "Assembly Caf\xc3\xa9.dll\nAssembly \xe4\xb8\x80.dll\nPath C:\\\xe2\x82\xac\\x.dll\n",
      std::string("Path a\0b\nAssembly c\x1a"
                  "Assembly d\n",
                  30),
  };
  for (const std::string &list : lists) {
    fake::Reset();
    fake::AddFile("D:\\Setup\\assemblies.txt", list);
    std::vector<Entry> read;
    ASSERT_TRUE(ReadListFile("D:\\Setup\\assemblies.txt", platform::Encoding::Ansi, read));
    const auto inspection = Inspect("D:\\Setup\\assemblies.txt", {});
    ASSERT_TRUE(inspection);
    const std::vector<Entry> inspected = EntriesOf(*inspection);
    EXPECT_EQ(NamesOf(inspected), NamesOf(read)) << tovrik::test_support::Printable(list);
    EXPECT_EQ(ExplicitPathsOf(inspected), ExplicitPathsOf(read))
        << tovrik::test_support::Printable(list);
  }
}

TEST_F(CheckInspection, NotesAShortPathWhereTheScriptHoldsOne) {
  fake::AddFile("D:\\App\\\x80\\E.dll");    // U+20AC has no form in code page 437
  fake::AddFile("D:\\App\\Caf\xe9\\C.dll"); // U+00E9 has one
  fake::Configure().shortPaths["D:\\App\\\x80/E.dll"] = "D:\\App\\E~1/E.dll";
  fake::AddFile("D:\\Setup\\assemblies.txt", "Assembly E.dll\r\nAssembly C.dll\r\n");
  const auto inspection = Inspect("D:\\Setup\\assemblies.txt", {"D:\\App"});
  ASSERT_TRUE(inspection);
  EXPECT_EQ(WrittenAs(inspection->entries.at(0)), "D:\\App\\E~1/E.dll");
  EXPECT_EQ(ScriptLine(inspection->entries.at(0)),
            "ngen install \"D:\\App\\E~1/E.dll\" /queue /silent");
  EXPECT_FALSE(WrittenAs(inspection->entries.at(1)));
  EXPECT_EQ(ScriptLine(inspection->entries.at(1)),
            "ngen install \"D:\\App\\Caf\x82/C.dll\" /queue /silent");
  const std::string text = FormatTextReport(*inspection, AssessInspection(*inspection));
  EXPECT_NE(text.find("    queued: D:\\App\\\x80/E.dll\n"
                      "    the script holds its short path D:\\App\\E~1/E.dll\n"),
            std::string::npos)
      << text;
}

// The same tree, once through the DLL's whole run and once through the check: the same script,
// started the same way.
TEST_F(CheckInspection, GivesTheScriptAndTheCommandLineOfTheDllsOwnRun) {
  fake::Configure().moduleFileName = "D:\\Setup\\TOVRIK.DLL";
  fake::AddFile("D:\\Setup\\assemblies.txt",
                "Assembly Core.dll\r\nAssembly Gone.dll\r\nPath %windir%\\x.dll\r\n"
                "Assembly Caf\xe9.dll\r\nAssembly \x80.dll\r\nAssembly Ui.dll\r\n"
                "Path C:\\a\"b.dll\r\nAssembly Core.dll\r\n");
  fake::AddFile("D:\\App\\bin\\Core.dll");
  fake::AddFile("D:\\App\\bin\\x86\\Core.dll");
  fake::AddFile("D:\\App\\50%\\Caf\xe9.dll");
  fake::AddFile("D:\\App\\50%\\\x80.dll");
  fake::AddFile("E:\\Ui.dll");
  const StringList roots = {"D:\\App\\", "E:\\"};

  std::string dllScript;
  fake::Configure().onStart = [&dllScript](const std::string &) {
    dllScript = fake::Contents("D:\\Setup\\tovrik.bat");
  };
  test_support::CallProcessFiles(roots);
  const Calls dllStart = fake::CallsOf("StartHiddenProcess");
  ASSERT_EQ(dllStart.size(), 1u);
  ASSERT_FALSE(dllScript.empty());

  const auto inspection = Inspect("D:\\Setup\\assemblies.txt", roots);
  ASSERT_TRUE(inspection);
  EXPECT_EQ(inspection->plan.script, dllScript);
  EXPECT_EQ(inspection->interpreter + " | " + inspection->commandLine, dllStart[0]);
  // Each entry's own line, in the script's order: the names' lines, then the explicit ones.
  std::string lines;
  for (const bool names : {true, false}) {
    for (const EntryFacts &facts : inspection->entries) {
      if ((facts.entry.kind == EntryKind::Assembly) == names && ScriptLine(facts)) {
        lines += *ScriptLine(facts) + "\r\n";
      }
    }
  }
  EXPECT_EQ(lines, dllScript);
  EXPECT_EQ(fake::CallsOf("StartHiddenProcess").size(), 1u); // the check starts nothing
  EXPECT_EQ(fake::CallsOf("CreateScriptFile").size(), 1u);   // and writes nothing
}

} // namespace
