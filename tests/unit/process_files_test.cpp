#include "dll/process_files.h"

#include "demo_product.h"
#include "dll/module_directory.h"
#include "platform/fake.h"

#include "printable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <new>

using namespace tovrik;
using namespace tovrik::test_support;

namespace {

using Calls = std::vector<std::string>;

class ProcessFiles : public ::testing::Test {
protected:
  void SetUp() override {
    fake::Reset();
    fake::Configure().moduleFileName = "C:\\Apps\\Demo\\TOVRIK.DLL";
    fake::Configure().onStart = [this](const std::string &) {
      scriptsRun.push_back(fake::Contents("C:\\Apps\\Demo\\tovrik.bat"));
    };
  }

  void Run(const StringList &roots) { CallProcessFiles(roots, &rootListReads); }

  int rootListReads = 0;
  std::vector<std::string> scriptsRun;
};

TEST_F(ProcessFiles, QueuesWhatTheListNamesAndFindsBelowTheRoots) {
  AddDemoProduct("Assembly Core.dll\r\nPath D:\\Shared\\Util.dll\r\nAssembly Gone.dll\r\n");
  Run({"C:\\Apps\\Demo\\"});
  EXPECT_EQ(scriptsRun, (Calls{"ngen install \"C:\\Apps\\Demo\\bin/Core.dll\" /queue /silent\r\n"
                               "ngen install \"D:\\Shared\\Util.dll\" /queue /silent\r\n"}));
  const Calls operations = fake::Operations();
  const Calls head(operations.begin(), operations.begin() + 3);
  EXPECT_EQ(head, (Calls{"ModuleFileNameUtf8", "ReadFileBytes", "FoldName"}));
  EXPECT_EQ(fake::CallsOf("ModuleFileNameUtf8"), (Calls{"TOVRIK.DLL"}));
  EXPECT_EQ(operations.back(), "RemoveFile");
  EXPECT_STREQ(ModuleDirectory, "C:\\Apps\\Demo\\");
  EXPECT_FALSE(fake::Exists("C:\\Apps\\Demo\\tovrik.bat"));
}

TEST_F(ProcessFiles, AsksForAFileOnlyWhereAListingShowsIt) {
  AddDemoProduct("Assembly Core.dll\r\nAssembly Gone.dll\r\nAssembly sub\\Ui.dll\r\n");
  fake::AddFile("C:\\Apps\\Demo\\bin\\sub\\Ui.dll");
  Run({"C:\\Apps\\Demo"});
  EXPECT_EQ(scriptsRun,
            (Calls{"ngen install \"C:\\Apps\\Demo\\bin/Core.dll\" /queue /silent\r\n"
                   "ngen install \"C:\\Apps\\Demo\\bin/sub\\Ui.dll\" /queue /silent\r\n"}));
  // A relative name is no file name that a listing shows, so it is probed in turn.
  EXPECT_EQ(fake::CallsOf("QueryFileKind"),
            (Calls{"C:\\Apps\\Demo\\bin/Core.dll", "C:\\Apps\\Demo/sub\\Ui.dll",
                   "C:\\Apps\\Demo\\bin/sub\\Ui.dll"}));
}

TEST_F(ProcessFiles, DoesNothingMoreWhenTheListCannotBeOpened) {
  Run({"C:\\Apps\\Demo"});
  EXPECT_EQ(fake::Operations(), (Calls{"ModuleFileNameUtf8", "ReadFileBytes"}));
  EXPECT_EQ(rootListReads, 0);
}

TEST_F(ProcessFiles, RunsEveryStageForAListThatNamesNothing) {
  fake::AddFile("C:\\Apps\\Demo\\assemblies.txt", "# nothing yet\r\n");
  Run({"C:\\Apps\\Demo"});
  EXPECT_EQ(fake::CallsOf("OpenListing"), (Calls{"C:\\Apps\\Demo\\*"}));
  EXPECT_EQ(scriptsRun, (Calls{""}));
  EXPECT_EQ(fake::CallsOf("RemoveFile").size(), 1u);
}

// Where Windows' system code page is UTF-8 (65001, for ANSI and OEM alike), every name has its
// exact form: the listing, the list and the script carry UTF-8 bytes.
TEST_F(ProcessFiles, QueuesNamesOfAnyScriptUnderAUtf8SystemCodePage) {
  fake::Configure().ansiCodePage = 65001;
  fake::Configure().oemCodePage = 65001;
  fake::AddFile("C:\\Apps\\Demo\\assemblies.txt",
                "Assembly \xce\xa9mega.dll\r\nPath C:\\\xe6\x9d\x8e\\S.dll\r\n");
  fake::AddFile("C:\\Apps\\Demo\\\xc4\x8c\x61st\\\xce\xa9mega.dll");
  Run({"C:\\Apps\\Demo"});
  EXPECT_EQ(
      scriptsRun,
      (Calls{"ngen install \"C:\\Apps\\Demo\\\xc4\x8c\x61st/\xce\xa9mega.dll\" /queue /silent\r\n"
             "ngen install \"C:\\\xe6\x9d\x8e\\S.dll\" /queue /silent\r\n"}));
  EXPECT_TRUE(fake::CallsOf("ShortPathName").empty());
}

TEST_F(ProcessFiles, WithNoRootsQueuesOnlyTheExplicitPaths) {
  fake::AddFile("C:\\Apps\\Demo\\assemblies.txt", "Assembly Core.dll\nPath C:\\x.dll\n");
  fake::AddFile("C:\\Apps\\Demo\\Core.dll");
  Run({});
  EXPECT_EQ(scriptsRun, (Calls{"ngen install \"C:\\x.dll\" /queue /silent\r\n"}));
}

// A list whose elements cannot be MSVC strings (another compiler's vector, or one laid out by
// hand with a capacity below 15) gets no run: read as roots, it would walk the current drive or
// garbage. An empty string as MSVC makes it is still an empty root.
TEST_F(ProcessFiles, DoesNothingForAListThatIsNoMsvcVector) {
  const std::pair<std::uint64_t, bool> cases[] = {{0, false}, {14, false}, {15, true}};
  for (const auto &[capacity, runs] : cases) {
    SCOPED_TRACE(capacity);
    fake::Reset();
    SetUp();
    AddDemoProduct();
    scriptsRun.clear();
    CallerImage image;
    const std::uint64_t list = image.PutList({{"", 15}, {"C:\\Apps\\Demo\\", capacity}});
    RunProcessFiles(list, RootListLayout::Msvc32, image.Reader());
    EXPECT_EQ(scriptsRun.size(), runs ? 1u : 0u);
    EXPECT_EQ(fake::CallsOf("OpenListing").empty(), !runs);
    EXPECT_EQ(fake::CallsOf("RemoveFile").empty(), !runs);
    if (!runs) {
      // Nothing but the list beside the library read (its names folded, which touches nothing).
      Calls operations = fake::Operations();
      operations.erase(std::remove(operations.begin(), operations.end(), "FoldName"),
                       operations.end());
      EXPECT_EQ(operations, (Calls{"ModuleFileNameUtf8", "ReadFileBytes"}));
    }
  }
}

struct ModuleCase {
  const char *what;
  unsigned codePage;
  std::string moduleFileName;
  std::string directory;               // empty: the run does nothing at all
  std::string moduleFileNameUtf8 = {}; // a name with no form in the code page, in UTF-8
  std::map<std::string, std::string> shortPaths = {}; // UTF-8 folder -> its 8.3 form
};

// Under code page 932: C:\ and 101 letters, a backslash, then 93 double-byte characters: the
// directory with its backslash and NUL does not fit the buffer, and the ANSI name call cut such a
// name at 259 bytes after a whole character, inside the last directory's name, without a sign.
const std::string kDeepShiftJisDirectory = "C:\\" + std::string(101, 'a') + "\\" + [] {
  std::string name;
  for (int i = 0; i < 93; ++i) {
    name += "\x83\x40";
  }
  return name;
}() + "\\";

void PrintTo(const ModuleCase &c, std::ostream *out) {
  *out << tovrik::test_support::Printable(c.what);
}

// The fullwidth full stops and letters of look-alike folders: "．．" best-fits to "..", "Ｄｅｍｏ"
// to "Demo", under code page 1252.
const ModuleCase kModuleCases[] = {
    {.what = "a path with spaces",
     .codePage = 1252,
     .moduleFileName = "C:\\Program Files\\Demo\\TOVRIK.DLL",
     .directory = "C:\\Program Files\\Demo\\"},
    {.what = "a drive's root",
     .codePage = 1252,
     .moduleFileName = "C:\\TOVRIK.DLL",
     .directory = "C:\\"},
    {.what = "the trail byte 0x5C of U+30BD is no backslash",
     .codePage = 932,
     .moduleFileName = "C:\\\x83\x5c\\\x83\x5cTOVRIK.DLL",
     .directory = "C:\\\x83\x5c\\"},
    {.what = "a path without a backslash",
     .codePage = 1252,
     .moduleFileName = "TOVRIK.DLL",
     .directory = ""},
    {.what = "a path longer than 260 bytes whose directory fills the buffer",
     .codePage = 1252,
     .moduleFileName = "C:\\" + std::string(255, 'd') + "\\TOVRIK.DLL",
     .directory = "C:\\" + std::string(255, 'd') + "\\"},
    {.what = "a directory one byte longer than the buffer holds",
     .codePage = 1252,
     .moduleFileName = "C:\\" + std::string(256, 'd') + "\\TOVRIK.DLL",
     .directory = ""},
    {.what = "a deep directory under code page 932 does not fit",
     .codePage = 932,
     .moduleFileName = kDeepShiftJisDirectory + "TOVRIK.DLL",
     .directory = ""},
    {.what = "a look-alike of .. with no ANSI form is named by its 8.3 form",
     .codePage = 1252,
     .moduleFileName = "",
     .directory = "D:\\bf\\x\\FF0E~1\\",
     .moduleFileNameUtf8 = "D:\\bf\\x\\\xef\xbc\x8e\xef\xbc\x8e\\TOVRIK.DLL",
     .shortPaths = {{"D:\\bf\\x\\\xef\xbc\x8e\xef\xbc\x8e", "D:\\bf\\x\\FF0E~1"}}},
    {.what = "a look-alike of .. with neither form: nothing at all",
     .codePage = 1252,
     .moduleFileName = "",
     .directory = "",
     .moduleFileNameUtf8 = "D:\\bf\\x\\\xef\xbc\x8e\xef\xbc\x8e\\TOVRIK.DLL"},
    {.what = "a look-alike of a sibling's name with neither form: nothing at all",
     .codePage = 1252,
     .moduleFileName = "",
     .directory = "",
     .moduleFileNameUtf8 = "D:\\bf\\\xef\xbc\xa4\xef\xbd\x85\xef\xbd\x8d\xef\xbd\x8f\\TOVRIK.DLL"},
    {.what = "a folder outside code page 1252 by its 8.3 form",
     .codePage = 1252,
     .moduleFileName = "",
     .directory = "C:\\Users\\5C0E~1\\",
     .moduleFileNameUtf8 = "C:\\Users\\\xe6\x9d\x8e\\TOVRIK.DLL",
     .shortPaths = {{"C:\\Users\\\xe6\x9d\x8e", "C:\\Users\\5C0E~1"}}},
    // Windows 10 1903 and later offer UTF-8 as the system code page, where the exact conversion
    // must ask without the best-fit flag and report.
    {.what = "under code page 65001 every folder has its exact form",
     .codePage = 65001,
     .moduleFileName = "",
     .directory = "C:\\Users\\\xe6\x9d\x8e\\",
     .moduleFileNameUtf8 = "C:\\Users\\\xe6\x9d\x8e\\TOVRIK.DLL"},
};

class ModuleDirectories : public ProcessFiles, public ::testing::WithParamInterface<ModuleCase> {};

TEST_P(ModuleDirectories, AreTheLibrarysOwnExactlyOrNone) {
  const ModuleCase &c = GetParam();
  fake::Configure().ansiCodePage = c.codePage;
  fake::Configure().moduleFileName = c.moduleFileName;
  fake::Configure().moduleFileNameUtf8 = c.moduleFileNameUtf8;
  fake::Configure().shortPaths = c.shortPaths;
  // The lists of the folders a best-fit or cut name would lead to.
  fake::Configure().pathsInUtf8 = true;
  for (const char *other : {"D:\\bf\\", "D:\\bf\\Demo\\"}) {
    fake::AddFile(std::string(other) + "assemblies.txt", "Path C:\\x.dll\r\n");
  }
  fake::AddFile("C:\\" + std::string(101, 'a') + "\\assemblies.txt", "Path C:\\x.dll\r\n");
  fake::Configure().pathsInUtf8 = false;
  std::strcpy(ModuleDirectory, "stale\\");
  Run({});
  if (c.directory.empty()) {
    // Nothing read, written, run or deleted.
    for (const std::string &operation : fake::Operations()) {
      EXPECT_TRUE(operation == "ModuleFileNameUtf8" || operation == "ConvertCodePage" ||
                  operation == "ShortPathName")
          << c.what << ": " << operation;
    }
    EXPECT_STREQ(ModuleDirectory, "") << c.what;
    return;
  }
  EXPECT_EQ(ModuleDirectory, c.directory) << c.what;
  EXPECT_EQ(fake::CallsOf("ReadFileBytes"), (Calls{c.directory + "assemblies.txt"}));
}

INSTANTIATE_TEST_SUITE_P(ProcessFiles, ModuleDirectories, ::testing::ValuesIn(kModuleCases));

TEST_F(ProcessFiles, DoesNothingWhenTheModuleFileNameCannotBeHad) {
  fake::Configure().moduleFileNameFails = true;
  Run({"C:\\Apps"});
  EXPECT_EQ(fake::Operations(), (Calls{"ModuleFileNameUtf8"}));
}

TEST_F(ProcessFiles, ReleasesEverythingWhenAStageThrows) {
  AddDemoProduct("Assembly Core.dll\n");
  for (const char *failing : {"OpenListing", "QueryFileKind", "StartHiddenProcess"}) {
    fake::Configure().beforeCall = [failing](std::string_view operation) {
      if (operation == failing) {
        throw std::bad_alloc();
      }
    };
    Run({"C:\\Apps\\Demo"}); // must not throw
    EXPECT_EQ(fake::OpenListings(), 0) << failing;
    EXPECT_EQ(fake::OpenScriptFiles(), 0) << failing;
    EXPECT_EQ(fake::OpenProcessHandles(), 0) << failing;
    EXPECT_FALSE(fake::Exists("C:\\Apps\\Demo\\tovrik.bat")) << failing;
  }
}

TEST_F(ProcessFiles, RunsWholeEachTimeItIsCalled) {
  fake::AddFile("C:\\Apps\\Demo\\assemblies.txt", "Assembly Core.dll\n");
  fake::AddFile("C:\\Apps\\Demo\\Core.dll");
  Run({"C:\\Apps\\Demo"});
  fake::Configure().moduleFileName = "C:\\Apps\\Demo\\TOVRIK.DLL";
  Run({"C:\\Apps\\Demo"});
  EXPECT_EQ(scriptsRun, (Calls(2, "ngen install \"C:\\Apps\\Demo/Core.dll\" /queue /silent\r\n")));
  EXPECT_EQ(fake::CallsOf("ModuleFileNameUtf8").size(), 2u);
  EXPECT_EQ(fake::CallsOf("ReadFileBytes").size(), 2u);
}

// The example run, call for call: the order and the arguments of every platform call are the
// contract with Windows that the other exports must leave as it is.
TEST_F(ProcessFiles, MakesTheSameCallsAsEver) {
  AddDemoProduct();
  Run({kDemoDirectory});
  EXPECT_EQ(fake::Calls(),
            (Calls{"ModuleFileNameUtf8 TOVRIK.DLL",
                   "ReadFileBytes C:\\Apps\\Demo\\assemblies.txt",
                   "FoldName Core.dll",
                   "FoldName Gone.dll",
                   "OpenListing C:\\Apps\\Demo\\*",
                   "NextListingItem C:\\Apps\\Demo\\*",
                   "NextListingItem C:\\Apps\\Demo\\*",
                   "NextListingItem C:\\Apps\\Demo\\*",
                   "NextListingItem C:\\Apps\\Demo\\*",
                   "OpenListing C:\\Apps\\Demo\\bin\\*",
                   "NextListingItem C:\\Apps\\Demo\\bin\\*",
                   "NextListingItem C:\\Apps\\Demo\\bin\\*",
                   "NextListingItem C:\\Apps\\Demo\\bin\\*",
                   "CloseListing C:\\Apps\\Demo\\bin\\*",
                   "NextListingItem C:\\Apps\\Demo\\*",
                   "CloseListing C:\\Apps\\Demo\\*",
                   "QueryFileKind C:\\Apps\\Demo\\bin/Core.dll",
                   "CreateScriptFile C:\\Apps\\Demo\\tovrik.bat",
                   "WriteScriptFile C:\\Apps\\Demo\\tovrik.bat",
                   "CloseScriptFile C:\\Apps\\Demo\\tovrik.bat",
                   "SystemDirectory",
                   "StartHiddenProcess C:\\windows\\system32\\cmd.exe | cmd.exe /D /Q /V:OFF /S /C "
                   "\"\"C:\\Apps\\Demo\\tovrik.bat\"\"",
                   "WaitForProcess process",
                   "CloseProcessHandle process",
                   "CloseProcessHandle thread",
                   "RemoveFile C:\\Apps\\Demo\\tovrik.bat"}));
}

} // namespace
