#include "script/install_script.h"

#include "platform/fake.h"

#include "printable.h"

#include <gtest/gtest.h>

#include <cstring>
#include <new>

using namespace tovrik;

namespace {

using Calls = std::vector<std::string>;

// Entries as the walk leaves them: names found at those paths, then explicit paths.
std::vector<Entry> EntriesOf(const StringList &found, const StringList &explicitPaths) {
  std::vector<Entry> entries;
  for (const std::string &path : found) {
    Entry entry;
    entry.kind = EntryKind::Assembly;
    entry.value = "x.dll";
    entry.found = path;
    entries.push_back(std::move(entry));
  }
  for (const std::string &path : explicitPaths) {
    Entry entry;
    entry.kind = EntryKind::Explicit;
    entry.value = path;
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::string Script(const StringList &found, const StringList &explicitPaths) {
  std::vector<Entry> entries = EntriesOf(found, explicitPaths);
  return FormatInstallScript(entries);
}

// What each entry's line note says, in the order of the entries.
const LineNote &NoteOf(const std::vector<Entry> &entries, std::size_t at) {
  return *entries.at(at).details->line;
}

TEST(InstallScript, IsTheNamesThenTheExplicitPathsEachOnALineEndingInCrLf) {
  const std::string script = Script({"D:\\Apps\\Demo\\bin/Core.dll", "D:\\Apps\\Demo\\docs/Ui.dll"},
                                    {"D:\\Apps\\Demo\\plugins\\Report.dll"});
  EXPECT_EQ(script, "ngen install \"D:\\Apps\\Demo\\bin/Core.dll\" /queue /silent\r\n"
                    "ngen install \"D:\\Apps\\Demo\\docs/Ui.dll\" /queue /silent\r\n"
                    "ngen install \"D:\\Apps\\Demo\\plugins\\Report.dll\" /queue /silent\r\n");
  EXPECT_EQ(script.size(), 176u);
  EXPECT_EQ(Script({}, {}), "");
  // The entries in file order, found names first: an explicit path before a name comes after it.
  std::vector<Entry> entries = EntriesOf({"D:\\bin/x.dll"}, {"C:\\y.dll"});
  std::swap(entries[0], entries[1]);
  EXPECT_EQ(FormatInstallScript(entries), "ngen install \"D:\\bin/x.dll\" /queue /silent\r\n"
                                          "ngen install \"C:\\y.dll\" /queue /silent\r\n");
  EXPECT_EQ(Script({}, {"B", "A"}),
            "ngen install \"B\" /queue /silent\r\nngen install \"A\" /queue /silent\r\n");
  const std::string lineOfA = "ngen install \"A\" /queue /silent\r\n";
  EXPECT_EQ(Script({"A", "A"}, {"A"}), lineOfA + lineOfA + lineOfA);
}

struct LineCase {
  const char *what;
  std::string entry;
  EntrySource source;
  std::optional<std::string> quoted; // what stands between the quotes, or no line
  unsigned char unquotable = 0;      // the byte that a line without quoted is refused for
};

void PrintTo(const LineCase &c, std::ostream *out) {
  *out << tovrik::test_support::Printable(c.what);
}

const LineCase kLineCases[] = {
    {.what = "an empty entry", .entry = "", .source = EntrySource::Resolved, .quoted = ""},
    {.what = "spaces and cmd's signs stay literal inside quotes",
     .entry = "C:\\Program Files\\A&B ^(1)!\\x.dll",
     .source = EntrySource::Explicit,
     .quoted = "C:\\Program Files\\A&B ^(1)!\\x.dll"},
    {.what = "a found path's % is doubled so cmd gives it back as is",
     .entry = "D:\\50%\\%PATH%/x.dll",
     .source = EntrySource::Resolved,
     .quoted = "D:\\50%%\\%%PATH%%/x.dll"},
    {.what = "an explicit path's % stays for cmd to expand",
     .entry = "%ProgramFiles%\\x.dll",
     .source = EntrySource::Explicit,
     .quoted = "%ProgramFiles%\\x.dll"},
    {.what = "a double quote would end the argument",
     .entry = "D:\\a\" & calc & \"/x.dll",
     .source = EntrySource::Resolved,
     .quoted = std::nullopt,
     .unquotable = '"'},
    {.what = "nor may an explicit path end its quotes",
     .entry = "C:\\x.dll\" & calc & \"",
     .source = EntrySource::Explicit,
     .quoted = std::nullopt,
     .unquotable = '"'},
    {.what = "a CR would end the line",
     .entry = "D:\\a\r/x.dll",
     .source = EntrySource::Resolved,
     .quoted = std::nullopt,
     .unquotable = '\r'},
    {.what = "an explicit CR too",
     .entry = "C:\\a\rcalc",
     .source = EntrySource::Explicit,
     .quoted = std::nullopt,
     .unquotable = '\r'},
    {.what = "a tab is a control byte",
     .entry = "D:\\a\tb/x.dll",
     .source = EntrySource::Resolved,
     .quoted = std::nullopt,
     .unquotable = '\t'},
    {.what = "bytes above 0x7F stay",
     .entry = "D:\\\x83\x5c/x.dll",
     .source = EntrySource::Resolved,
     .quoted = "D:\\\x83\x5c/x.dll"},
};

class LineCases : public testing::TestWithParam<LineCase> {};

TEST_P(LineCases, QuoteTheEntryOrWriteNoLine) {
  const LineCase &c = GetParam();
  LeftOut why;
  const auto line = FormatScriptLine(c.entry, c.source, &why);
  if (!c.quoted) {
    EXPECT_FALSE(line) << c.what;
    EXPECT_EQ(why.reason, LeftOut::Reason::Unquotable) << c.what;
    EXPECT_EQ(why.byte, c.unquotable) << c.what;
    return;
  }
  EXPECT_EQ(line, "ngen install \"" + *c.quoted + "\" /queue /silent") << c.what;
}

INSTANTIATE_TEST_SUITE_P(InstallScript, LineCases, testing::ValuesIn(kLineCases));

TEST(InstallScript, WritesNoLineLongerThanCmdReads) {
  const std::size_t frame = std::string("ngen install \"\" /queue /silent").size();
  const std::string fits(kMaxBatchLine - frame, 'x');
  EXPECT_EQ(FormatScriptLine(fits, EntrySource::Explicit)->size(), kMaxBatchLine);
  LeftOut why;
  EXPECT_FALSE(FormatScriptLine(fits + "x", EntrySource::Explicit, &why));
  EXPECT_EQ(why.reason, LeftOut::Reason::TooLong);
  // Doubling a % counts.
  EXPECT_FALSE(FormatScriptLine(fits.substr(1) + "%", EntrySource::Resolved));
  EXPECT_TRUE(FormatScriptLine(fits.substr(1) + "%", EntrySource::Explicit));
  EXPECT_EQ(Script({fits + "x", "A"}, {}), "ngen install \"A\" /queue /silent\r\n");
}

TEST(InstallScript, CommandLineQuotesThePathInsideAnOuterPair) {
  EXPECT_EQ(InstallCommandLine("D:\\Setup\\tovrik.bat"),
            "cmd.exe /D /Q /V:OFF /S /C \"\"D:\\Setup\\tovrik.bat\"\"");
  EXPECT_EQ(InstallCommandLine("C:\\Program Files\\A&B\\tovrik.bat"),
            "cmd.exe /D /Q /V:OFF /S /C \"\"C:\\Program Files\\A&B\\tovrik.bat\"\"");
}

class ScriptRun : public testing::Test {
protected:
  void SetUp() override {
    fake::Reset();
    fake::AddDirectory("D:\\Setup");
    fake::Configure().onStart = [this](const std::string &) {
      scriptAtStart = fake::Contents("D:\\Setup\\tovrik.bat");
    };
  }
  static void Run(const StringList &names, const StringList &explicitPaths) {
    RunInstallScript("D:\\Setup\\", Script(names, explicitPaths));
  }
  std::string scriptAtStart;
};

TEST_F(ScriptRun, WritesRunsWaitsClosesAndRemovesInThatOrder) {
  fake::AddFile("D:\\Setup\\tovrik.bat", "ngen install \"stale\" /queue /silent\r\n");
  Run({"D:\\bin/A.dll"}, {"C:\\B.dll"});
  EXPECT_EQ(
      fake::Calls(),
      (Calls{"CreateScriptFile D:\\Setup\\tovrik.bat", "WriteScriptFile D:\\Setup\\tovrik.bat",
             "CloseScriptFile D:\\Setup\\tovrik.bat", "SystemDirectory",
             "StartHiddenProcess C:\\windows\\system32\\cmd.exe | cmd.exe /D /Q /V:OFF /S /C "
             "\"\"D:\\Setup\\tovrik.bat\"\"",
             "WaitForProcess process", "CloseProcessHandle process", "CloseProcessHandle thread",
             "RemoveFile D:\\Setup\\tovrik.bat"}));
  EXPECT_EQ(scriptAtStart, "ngen install \"D:\\bin/A.dll\" /queue /silent\r\n"
                           "ngen install \"C:\\B.dll\" /queue /silent\r\n");
  EXPECT_FALSE(fake::Exists("D:\\Setup\\tovrik.bat"));
  EXPECT_EQ(fake::OpenScriptFiles(), 0);
}

TEST_F(ScriptRun, OfNothingStillRunsAnEmptyScript) {
  Run({}, {});
  EXPECT_EQ(fake::CallsOf("StartHiddenProcess").size(), 1u);
  EXPECT_EQ(scriptAtStart, "");
  EXPECT_EQ(fake::CallsOf("RemoveFile").size(), 1u);
}

TEST_F(ScriptRun, ThatCannotBeOpenedStartsAndRemovesNothing) {
  fake::AddDirectory("D:\\Setup\\tovrik.bat");
  EXPECT_EQ(WriteInstallScript("D:\\Setup\\", "x"), "");
  Run({"A"}, {});
  EXPECT_EQ(fake::Operations(), (Calls{"CreateScriptFile", "CreateScriptFile"}));
}

TEST_F(ScriptRun, WhoseInterpreterCannotStartIsRemovedAtOnce) {
  fake::Configure().startFails = true;
  Run({"A"}, {});
  EXPECT_EQ(fake::Operations(), (Calls{"CreateScriptFile", "WriteScriptFile", "CloseScriptFile",
                                       "SystemDirectory", "StartHiddenProcess", "RemoveFile"}));
}

TEST_F(ScriptRun, WithoutASystemDirectoryStartsNothingAndIsRemoved) {
  fake::Configure().systemDirectoryFails = true;
  Run({"A"}, {});
  EXPECT_EQ(fake::Operations(), (Calls{"CreateScriptFile", "WriteScriptFile", "CloseScriptFile",
                                       "SystemDirectory", "RemoveFile"}));
}

TEST_F(ScriptRun, CutShortByAFullDiskStillRunsAndIsRemoved) {
  fake::Configure().scriptWriteLimit = 10;
  Run({"A"}, {"B"});
  EXPECT_EQ(scriptAtStart, "ngen insta");
  EXPECT_EQ(fake::CallsOf("RemoveFile").size(), 1u);
}

TEST_F(ScriptRun, IsRemovedAndClosedWhenAnExceptionEndsTheRun) {
  for (const char *failing : {"SystemDirectory", "StartHiddenProcess"}) {
    fake::Reset();
    fake::AddDirectory("D:\\Setup");
    fake::Configure().beforeCall = [failing](std::string_view operation) {
      if (operation == failing) {
        throw std::bad_alloc();
      }
    };
    EXPECT_THROW(Run({"A"}, {}), std::bad_alloc) << failing;
    EXPECT_EQ(fake::Operations().back(), "RemoveFile") << failing;
    EXPECT_EQ(fake::OpenScriptFiles(), 0) << failing;
  }
}

TEST_F(ScriptRun, WithAnEmptyDirectoryIsTheBareName) {
  fake::Configure().currentDirectory = "D:\\Setup";
  RunInstallScript("", "");
  EXPECT_EQ(fake::CallsOf("CreateScriptFile"), (Calls{"tovrik.bat"}));
  EXPECT_EQ(fake::CallsOf("RemoveFile"), (Calls{"tovrik.bat"}));
}

TEST_F(ScriptRun, IsWrittenInTheConsoleCodePage) {
  fake::Configure().shortPaths["C:\\\x80\\b.dll"] = "C:\\B~1\\b.dll";
  std::vector<Entry> entries =
      EntriesOf({"D:\\Caf\xe9/x.dll", "D:\\\x80/gone.dll"}, {"C:\\\x80\\b.dll"});
  const std::string script = FormatInstallScript(entries, true);
  // é is 0x82 in code page 437; € is in none of it, so the short path stands in where there is one.
  EXPECT_EQ(script, "ngen install \"D:\\Caf\x82/x.dll\" /queue /silent\r\n"
                    "ngen install \"C:\\B~1\\b.dll\" /queue /silent\r\n");
  EXPECT_FALSE(NoteOf(entries, 0).shortPath);
  EXPECT_EQ(NoteOf(entries, 1).leftOut.reason, LeftOut::Reason::NoConsoleForm);
  EXPECT_EQ(NoteOf(entries, 2).shortPath, "C:\\B~1\\b.dll");
}

// Under code page 932 cmd.exe reads a lead byte and the byte after it as one character, whatever
// that byte is, so bytes that are no text must not reach a line even where the code pages agree.
TEST_F(ScriptRun, HoldsOnlyValidTextWhereTheCodePagesAgree) {
  fake::Configure().ansiCodePage = 932;
  fake::Configure().oemCodePage = 932;
  fake::Configure().shortPaths["D:\\Lib\\Y\x83"] = "D:\\Lib\\Y~1";
  const StringList explicitPaths = {"D:\\Lib\\Z\x83", "D:\\Lib\\Y\x83", "D:\\Lib\\\x83 x.dll",
                                    "D:\\Lib\\\x83\x5c\xb1.dll", "C:\\plain.dll"};
  std::vector<Entry> entries = EntriesOf({"D:\\\x83\x5c/x.dll"}, explicitPaths);
  const std::string script = FormatInstallScript(entries, true);
  EXPECT_EQ(script, "ngen install \"D:\\\x83\x5c/x.dll\" /queue /silent\r\n"
                    "ngen install \"D:\\Lib\\Y~1\" /queue /silent\r\n"
                    "ngen install \"D:\\Lib\\\x83\x5c\xb1.dll\" /queue /silent\r\n"
                    "ngen install \"C:\\plain.dll\" /queue /silent\r\n");
  EXPECT_EQ(NoteOf(entries, 1).leftOut.reason, LeftOut::Reason::NoConsoleForm);
  EXPECT_EQ(NoteOf(entries, 3).leftOut.reason, LeftOut::Reason::NoConsoleForm);
}

TEST_F(ScriptRun, KeepsItsBytesWhereTheTextIsAscii) {
  Script({"D:\\bin/x.dll"}, {"C:\\plain.dll"});
  EXPECT_TRUE(fake::CallsOf("ConvertCodePage").empty());
}

TEST(Interpreter, IsTheSystemsOwnCmd) {
  fake::Reset();
  EXPECT_EQ(InterpreterPath(), "C:\\windows\\system32\\cmd.exe");
  fake::Configure().systemDirectoryFails = true;
  EXPECT_FALSE(InterpreterPath());
}

} // namespace
