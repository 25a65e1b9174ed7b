#include "locate/search_directories.h"

#include "fake_platform.h"

#include "printable.h"

#include <gtest/gtest.h>

using namespace tovrik;

namespace {

using Calls = std::vector<std::string>;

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
  ResolveAssemblyPaths(names, directories);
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
  ResolveAssemblyPaths(names, {"D:\\d"});
  EXPECT_EQ(names, (StringList{"D:\\d/A.dll", "D:\\d/B.dll", "D:\\d/A.dll"}));
  EXPECT_EQ(fake::CallsOf("QueryFileKind").size(), 7u); // a name given twice is probed twice
}

TEST_F(ResolveAssemblyPathsTest, ProbesEachPairAtMostOnce) {
  StringList names = {"A.dll", "B.dll", "C.dll"};
  ResolveAssemblyPaths(names, {"D:\\a", "D:\\b", "D:\\c", "D:\\d"});
  EXPECT_TRUE(names.empty());
  EXPECT_EQ(fake::CallsOf("QueryFileKind").size(), 12u);

  StringList none;
  ResolveAssemblyPaths(none, {"D:\\a"});
  names = {"A.dll"};
  ResolveAssemblyPaths(names, {});
  EXPECT_TRUE(names.empty());
  EXPECT_EQ(fake::CallsOf("QueryFileKind").size(), 12u);
}

TEST_F(ResolveAssemblyPathsTest, CountsOnlyARegularFileAsFound) {
  fake::AddDirectory("D:\\a\\Core.dll"); // a directory that merely has the name
  fake::AddFile("D:\\b\\Core.dll");
  StringList names = {"Core.dll", ""};
  ResolveAssemblyPaths(names, {"C:", "D:\\a", "D:\\b"});
  // An empty name makes C:/ (a drive's root) and D:\a/ (which the runtime refuses): no file.
  EXPECT_EQ(names, (StringList{"D:\\b/Core.dll"}));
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
    {"C:", "Core.dll", "C:\\Core.dll", "C:/Core.dll"},
    {"", "Core.dll", "C:\\Core.dll", "/Core.dll"}, // the current drive's root
    {"D:\\Apps\\Demo", "sub\\Core.dll", "D:\\Apps\\Demo\\sub\\Core.dll",
     "D:\\Apps\\Demo/sub\\Core.dll"},
    {"D:\\Apps\\\\bin", "Core.dll", "D:\\Apps\\bin\\Core.dll", "D:\\Apps\\\\bin/Core.dll"},
};

class Candidates : public ResolveAssemblyPathsTest,
                   public testing::WithParamInterface<CandidateCase> {};

TEST_P(Candidates, JoinDirectoryAndNameWithASlash) {
  fake::AddFile(GetParam().file);
  StringList names = {GetParam().name};
  ResolveAssemblyPaths(names, {GetParam().directory});
  EXPECT_EQ(names, (StringList{GetParam().resolved}));
}

INSTANTIATE_TEST_SUITE_P(ResolveAssemblyPaths, Candidates, testing::ValuesIn(kCandidateCases));

} // namespace
