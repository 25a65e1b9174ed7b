#include "locate/resolve_assembly_paths.h"

#include "entries.h"
#include "platform/fake.h"

#include "printable.h"

#include <gtest/gtest.h>

using namespace tovrik;
using namespace tovrik::test_support;

namespace {

using Calls = std::vector<std::string>;

// Without the walk's listings every name is probed in every directory in turn.
void ResolveByProbing(StringList &names, const StringList &directories,
                      std::vector<Entry> *entries = nullptr, bool findOtherCopies = false) {
  ResolveNames(names, KeepAll(directories), ListedNames(), platform::Encoding::Ansi, entries,
               findOtherCopies);
}

class ResolveAssemblyPathsTest : public testing::Test {
protected:
  void SetUp() override { fake::Reset(); }
};

TEST_F(ResolveAssemblyPathsTest, TakesTheFirstDirectoryThatHoldsTheFile) {
  fake::AddFile("D:\\Apps\\Demo\\bin\\Core.dll");
  fake::AddFile("D:\\Apps\\Demo\\bin\\x86\\Core.dll");
  fake::AddFile("D:\\Apps\\Demo\\docs\\Ui.dll");
  const StringList directories = {"D:\\Apps\\Demo", "D:\\Apps\\Demo\\bin",
                                  "D:\\Apps\\Demo\\bin\\x86", "D:\\Apps\\Demo\\docs", "E:\\Shared"};
  StringList names = {"Core.dll", "Missing.dll", "Gone.dll", "Ui.dll"};
  ResolveByProbing(names, directories);
  EXPECT_EQ(names, (StringList{"D:\\Apps\\Demo\\bin/Core.dll", "D:\\Apps\\Demo\\docs/Ui.dll"}));
  Calls probes = {"D:\\Apps\\Demo/Core.dll", "D:\\Apps\\Demo\\bin/Core.dll"};
  for (const char *missing : {"Missing.dll", "Gone.dll"}) {
    for (const std::string &directory : directories) {
      probes.push_back(directory + "/" + missing);
    }
  }
  for (const char *directory : {"D:\\Apps\\Demo", "D:\\Apps\\Demo\\bin", "D:\\Apps\\Demo\\bin\\x86",
                                "D:\\Apps\\Demo\\docs"}) {
    probes.push_back(std::string(directory) + "/Ui.dll");
  }
  EXPECT_EQ(fake::CallsOf("QueryFileKind"), probes);
}

TEST_F(ResolveAssemblyPathsTest, DropsEveryMissWithoutPassingOverAName) {
  fake::AddFile("D:\\d\\A.dll");
  fake::AddFile("D:\\d\\B.dll");
  StringList names = {"M1.dll", "A.dll", "M2.dll", "M3.dll", "B.dll", "A.dll", "M4.dll"};
  ResolveByProbing(names, {"D:\\d"});
  EXPECT_EQ(names, (StringList{"D:\\d/A.dll", "D:\\d/B.dll", "D:\\d/A.dll"}));
  EXPECT_EQ(fake::CallsOf("QueryFileKind").size(), 7u); // a name given twice is probed twice
}

TEST_F(ResolveAssemblyPathsTest, ProbesEachPairAtMostOnce) {
  StringList names = {"A.dll", "B.dll", "C.dll"};
  ResolveByProbing(names, {"D:\\a", "D:\\b", "D:\\c", "D:\\d"});
  EXPECT_TRUE(names.empty());
  EXPECT_EQ(fake::CallsOf("QueryFileKind").size(), 12u);

  StringList none;
  ResolveByProbing(none, {"D:\\a"});
  names = {"A.dll"};
  ResolveByProbing(names, {});
  EXPECT_TRUE(names.empty());
  EXPECT_EQ(fake::CallsOf("QueryFileKind").size(), 12u);
}

TEST_F(ResolveAssemblyPathsTest, CountsOnlyARegularFileAsFound) {
  fake::AddDirectory("D:\\a\\Core.dll"); // a directory that merely has the name
  fake::AddFile("D:\\b\\Core.dll");
  StringList names = {"Core.dll", ""};
  ResolveByProbing(names, {"C:", "D:\\a", "D:\\b"});
  // An empty name makes C:/ (a drive's root) and D:\a/ (a directory): no file.
  EXPECT_EQ(names, (StringList{"D:\\b/Core.dll"}));
}

// Such a name would make the platform answer about something else: on Windows the C runtime's
// status query took < > " for wildcards, and a colon names an alternate stream of a file.
TEST_F(ResolveAssemblyPathsTest, FindsANameThatNoFileCanHoldNowhereWithoutAProbe) {
  fake::AddFile("D:\\d\\Core.dll");
  StringList names = {"Core.dl>", "Core.dl<",   "Cor\".dll",  "Core.dll|",  "Core.d?l",
                      "Core.*",   "Core.dll:x", "C:Core.dll", "Core\t.dll", "Core.dll"};
  std::vector<Entry> entries;
  ResolveByProbing(names, {"D:\\d"}, &entries);
  EXPECT_EQ(names, (StringList{"D:\\d/Core.dll"}));
  EXPECT_EQ(fake::CallsOf("QueryFileKind"), (Calls{"D:\\d/Core.dll"}));
  ASSERT_EQ(entries.size(), 10u);
  EXPECT_TRUE(entries[0].found.empty());
  EXPECT_EQ(entries[9].foundIn, 0u);
}

// The losing copies are asked for only on request, and then searched for past the winner as the
// winner was found: the same path twice (a root given twice) is one copy.
TEST_F(ResolveAssemblyPathsTest, NotesTheCopiesThatLostWhenAsked) {
  fake::AddFile("D:\\a\\Core.dll");
  fake::AddDirectory("D:\\b\\Core.dll");
  fake::AddFile("D:\\c\\Core.dll");
  const StringList directories = {"D:\\x", "D:\\a", "D:\\b", "D:\\c", "D:\\a", "D:\\c"};
  StringList names = {"Core.dll", "Gone.dll"};
  std::vector<Entry> entries;
  ResolveByProbing(names, directories, &entries);
  EXPECT_FALSE(entries.at(0).details);
  EXPECT_EQ(fake::CallsOf("QueryFileKind").size(), 2u + 6u);

  fake::Reset();
  fake::AddFile("D:\\a\\Core.dll");
  fake::AddDirectory("D:\\b\\Core.dll");
  fake::AddFile("D:\\c\\Core.dll");
  names = {"Core.dll", "Gone.dll"};
  ResolveByProbing(names, directories, &entries, true);
  EXPECT_EQ(names, (StringList{"D:\\a/Core.dll"}));
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].foundIn, 1u);
  EXPECT_EQ(entries[0].details->otherCopies, (StringList{"D:\\c/Core.dll"}));
  EXPECT_TRUE(entries[1].found.empty());
}

struct CandidateCase {
  const char *directory;
  const char *name;
  const char *file;
  const char *resolved;
};

void PrintTo(const CandidateCase &c, std::ostream *out) {
  *out << tovrik::test_support::Printable(c.resolved);
}

const CandidateCase kCandidateCases[] = {
    {.directory = "C:", .name = "Core.dll", .file = "C:\\Core.dll", .resolved = "C:/Core.dll"},
    {.directory = "",
     .name = "Core.dll",
     .file = "C:\\Core.dll",
     .resolved = "/Core.dll"}, // the current drive's root
    {"D:\\Apps\\Demo", "sub\\Core.dll", "D:\\Apps\\Demo\\sub\\Core.dll",
     "D:\\Apps\\Demo/sub\\Core.dll"},
    {"D:\\Apps\\\\bin", "Core.dll", "D:\\Apps\\bin\\Core.dll", "D:\\Apps\\\\bin/Core.dll"},
};

class Candidates : public ResolveAssemblyPathsTest,
                   public testing::WithParamInterface<CandidateCase> {};

TEST_P(Candidates, JoinDirectoryAndNameWithASlash) {
  fake::AddFile(GetParam().file);
  StringList names = {GetParam().name};
  ResolveByProbing(names, {GetParam().directory});
  EXPECT_EQ(names, (StringList{GetParam().resolved}));
}

INSTANTIATE_TEST_SUITE_P(ResolveAssemblyPaths, Candidates, testing::ValuesIn(kCandidateCases));

} // namespace
