#include "locate/resolve_assembly_paths.h"

#include "fake_platform.h"

#include "printable.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>

using namespace tovrik;

namespace {

using Calls = std::vector<std::string>;

class ResolveFromListings : public testing::Test {
protected:
  void SetUp() override { fake::Reset(); }

  // Walks the roots for the names and resolves them from the listings; yields the probes made.
  static Calls Resolve(const StringList &roots, StringList &names) {
    StringList directories;
    ListedNames listed;
    CollectSearchDirectories(directories, roots, names, listed);
    const std::size_t before = fake::CallsOf("QueryFileKind").size();
    ResolveAssemblyPaths(names, directories, listed);
    const Calls probes = fake::CallsOf("QueryFileKind");
    return Calls(probes.begin() + static_cast<std::ptrdiff_t>(before), probes.end());
  }

  // What probing every pair gives for the same roots and names.
  static StringList Probed(const StringList &roots, StringList names) {
    StringList directories;
    ListedNames none;
    CollectSearchDirectories(directories, roots, {}, none);
    ResolveAssemblyPaths(names, directories, none);
    return names;
  }
};

TEST_F(ResolveFromListings, ProbeOnceForAFoundNameAndNeverForAMissingOne) {
  fake::AddFile("D:\\Apps\\Demo\\bin\\Core.dll");
  fake::AddFile("D:\\Apps\\Demo\\bin\\x86\\Core.dll");
  fake::AddFile("D:\\Apps\\Demo\\docs\\Ui.dll");
  fake::AddFile("D:\\Apps\\Demo\\readme.txt");
  StringList names = {"Core.dll", "Missing.dll", "Gone.dll", "Ui.dll", "core.DLL", "Core.dll"};
  const StringList roots = {"D:\\Apps\\Demo\\", "E:\\Shared"};
  const StringList probed = Probed(roots, names);
  fake::Reset();
  fake::AddFile("D:\\Apps\\Demo\\bin\\Core.dll");
  fake::AddFile("D:\\Apps\\Demo\\bin\\x86\\Core.dll");
  fake::AddFile("D:\\Apps\\Demo\\docs\\Ui.dll");
  fake::AddFile("D:\\Apps\\Demo\\readme.txt");
  const Calls probes = Resolve(roots, names);
  EXPECT_EQ(names, probed);
  EXPECT_EQ(names, (StringList{"D:\\Apps\\Demo\\bin/Core.dll", "D:\\Apps\\Demo\\docs/Ui.dll",
                               "D:\\Apps\\Demo\\bin/core.DLL", "D:\\Apps\\Demo\\bin/Core.dll"}));
  // E:\Shared cannot be listed, so every name is asked for there too, after its earlier hits.
  EXPECT_EQ(probes, (Calls{"D:\\Apps\\Demo\\bin/Core.dll", "E:\\Shared/Missing.dll",
                           "E:\\Shared/Gone.dll", "D:\\Apps\\Demo\\docs/Ui.dll",
                           "D:\\Apps\\Demo\\bin/core.DLL", "D:\\Apps\\Demo\\bin/Core.dll"}));
}

TEST_F(ResolveFromListings, TakeADirectoryBeforeThoseBelowItWhateverTheListingOrder) {
  // The root lists its subdirectory first, so the walk sees the deeper copy first.
  fake::AddDirectory("D:\\r\\sub");
  fake::AddFile("D:\\r\\sub\\Core.dll");
  fake::AddFile("D:\\r\\Core.dll");
  StringList names = {"Core.dll"};
  EXPECT_EQ(Resolve({"D:\\r"}, names), (Calls{"D:\\r/Core.dll"}));
  EXPECT_EQ(names, (StringList{"D:\\r/Core.dll"}));
}

TEST_F(ResolveFromListings, KeepOnlyTheNamesAskedFor) {
  fake::AddFile("D:\\r\\Core.dll");
  fake::AddFile("D:\\r\\other.txt");
  fake::AddFile("D:\\r\\a\\CORE.DLL");
  fake::AddFile("D:\\r\\a\\x.pdb");
  StringList directories;
  ListedNames listed;
  CollectSearchDirectories(directories, {"D:\\r"},
                           {"Core.dll", "core.dll", "Ui.dll", "sub\\Core.dll", "Caf\xe9.dll"},
                           listed);
  EXPECT_EQ(listed.wanted, (StringList{"core.dll", "ui.dll"}));
  EXPECT_EQ(listed.holders, (std::vector<std::vector<std::size_t>>{{0, 1}, {}}));
  EXPECT_TRUE(listed.unlisted.empty());
}

// Where the listing shows the name but the file system does not open it as a regular file by that
// name, the next directory that lists it is tried, exactly as probing every directory would.
struct RefutedCase {
  const char *what;
  std::function<void()> build; // makes D:\r\a, whose listing shows Core.dll, before D:\r\b
  const char *resolved;
};

void PrintTo(const RefutedCase &c, std::ostream *out) {
  *out << c.what;
}

const RefutedCase kRefutedCases[] = {
    {"a case-sensitive directory",
     [] {
       fake::SetCaseSensitive("D:\\r\\a");
       fake::AddFile("D:\\r\\a\\CORE.DLL");
     },
     "D:\\r\\b/Core.dll"},
    {"a case-sensitive directory that holds the exact name too",
     [] {
       fake::SetCaseSensitive("D:\\r\\a");
       fake::AddFile("D:\\r\\a\\CORE.DLL");
       fake::AddFile("D:\\r\\a\\Core.dll");
     },
     "D:\\r\\a/Core.dll"},
    {"a best-fit ANSI name of a Unicode one",
     [] {
       fake::AddFile("D:\\r\\a\\C\xf4re.dll");
       fake::SetListedName("D:\\r\\a\\C\xf4re.dll", "Core.dll");
     },
     "D:\\r\\b/Core.dll"},
    {"a dangling file link", [] { fake::AddFileLink("D:\\r\\a\\Core.dll", "D:\\gone\\x.dll"); },
     "D:\\r\\b/Core.dll"},
    {"a file link to a directory",
     [] {
       fake::AddDirectory("D:\\elsewhere");
       fake::AddFileLink("D:\\r\\a\\Core.dll", "D:\\elsewhere");
     },
     "D:\\r\\b/Core.dll"},
    {"a file link to a file counts as the file",
     [] {
       fake::AddFile("D:\\elsewhere\\real.dll");
       fake::AddFileLink("D:\\r\\a\\Core.dll", "D:\\elsewhere\\real.dll");
     },
     "D:\\r\\a/Core.dll"},
};

class Refuted : public ResolveFromListings, public testing::WithParamInterface<RefutedCase> {};

TEST_P(Refuted, ListingsGoOnToTheNextDirectory) {
  fake::AddDirectory("D:\\r\\a");
  GetParam().build();
  fake::AddFile("D:\\r\\b\\Core.dll");
  StringList names = {"Core.dll"};
  const Calls probes = Resolve({"D:\\r"}, names);
  EXPECT_EQ(names, (StringList{GetParam().resolved})) << GetParam().what;
  Calls expected = {"D:\\r\\a/Core.dll"};
  if (GetParam().resolved != expected.front()) {
    expected.push_back(GetParam().resolved);
  }
  EXPECT_EQ(probes, expected) << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(ResolveFromListings, Refuted, testing::ValuesIn(kRefutedCases));

TEST_F(ResolveFromListings, GoOnWhereACandidateIsTooLongForThePlatform) {
  // The listing pattern (the directory and "\*") fits in 260 bytes; the candidate does not.
  const std::string deep = "D:\\r\\" + std::string(250, 'd');
  fake::AddFile(deep + "\\Core.dll");
  fake::AddFile("D:\\r\\z\\Core.dll");
  StringList names = {"Core.dll"};
  EXPECT_EQ(Resolve({"D:\\r"}, names), (Calls{deep + "/Core.dll", "D:\\r\\z/Core.dll"}));
  EXPECT_EQ(names, (StringList{"D:\\r\\z/Core.dll"}));
}

TEST_F(ResolveFromListings, MatchShortNamesAsWellAsLongOnes) {
  fake::AddFile("D:\\r\\a\\Core Library.dll", {}, "CORELI~1.DLL");
  fake::AddFile("D:\\r\\b\\Long User Interface.dll", {}, "UI.DLL"); // set by hand, with no ~
  StringList names = {"coreli~1.dll", "Ui.dll", "Core Library.dll"};
  const StringList probed = Probed({"D:\\r"}, names);
  EXPECT_EQ(Resolve({"D:\\r"}, names),
            (Calls{"D:\\r\\a/coreli~1.dll", "D:\\r\\b/Ui.dll", "D:\\r\\a/Core Library.dll"}));
  EXPECT_EQ(names, probed);
  EXPECT_EQ(names,
            (StringList{"D:\\r\\a/coreli~1.dll", "D:\\r\\b/Ui.dll", "D:\\r\\a/Core Library.dll"}));
}

TEST_F(ResolveFromListings, ProbeWhereTheListingCannotSayWhatIsMissing) {
  fake::AddDirectory("D:\\r\\locked\\inside");
  fake::AddDirectory("D:\\r\\cut\\after");
  fake::AddFile("D:\\r\\cut\\first.txt");
  fake::AddFile("D:\\r\\cut\\Late.dll");
  fake::AddFile("D:\\r\\locked\\Core.dll");
  fake::AddDirectoryLink("D:\\r\\loop", "D:\\r");
  fake::FailListing("D:\\r\\locked");
  fake::FailListingAfter("D:\\r\\cut", 4); // ".", "..", after, first.txt; then an error
  StringList names = {"Core.dll", "Late.dll", "Missing.dll"};
  const StringList probed = Probed({"D:\\r"}, names);
  const Calls probes = Resolve({"D:\\r"}, names);
  EXPECT_EQ(names, probed);
  EXPECT_EQ(names, (StringList{"D:\\r\\locked/Core.dll", "D:\\r\\cut/Late.dll"}));
  // Only the directory listed in vain, the one cut short and the link that was not listed.
  EXPECT_EQ(probes, (Calls{"D:\\r\\locked/Core.dll", "D:\\r\\locked/Late.dll",
                           "D:\\r\\cut/Late.dll", "D:\\r\\locked/Missing.dll",
                           "D:\\r\\cut/Missing.dll", "D:\\r\\loop/Missing.dll"}));
}

struct NameCase {
  const char *name;
  bool answerable;
  bool canNameAFile = true; // else it is found nowhere without a probe
};

void PrintTo(const NameCase &c, std::ostream *out) {
  *out << tovrik::test_support::Printable(c.name);
}

const NameCase kNameCases[] = {
    {"Core.dll", true},
    {"core.DLL", true},
    {"Core Library.dll", true},
    {" Core.dll", true},
    {"CORELI~1.DLL", true},
    {"", true}, // no listing holds it and no probe finds it
    {"sub\\Core.dll", false},
    {"bin/Core.dll", false},
    {"C:Core.dll", false, false},
    {"Core.dll:stream", false, false},
    {"*.dll", false, false},
    {"Core?.dll", false, false},
    {"Core<.dll", false, false},
    {"Core>.dll", false, false},
    {"Core\".dll", false, false},
    {"Core|.dll", false, false},
    {"Core.dll.", false}, // the platform strips the dot: Core.dll would answer
    {"Core.dll ", false},
    {".", false},
    {"..", false},
    {"Caf\xe9.dll", false},
    {"\x83\x5c.dll", false},
    {"Core\t.dll", false, false},
    {"Core\x7f.dll", false},
};

class Names : public ResolveFromListings, public testing::WithParamInterface<NameCase> {};

TEST_P(Names, ThatNoListingAnswersAreProbedEverywhere) {
  const NameCase &c = GetParam();
  EXPECT_EQ(IsListingAnswerable(c.name), c.answerable);
  fake::AddDirectory("D:\\r\\a\\b");
  StringList names = {c.name};
  const Calls probes = Resolve({"D:\\r"}, names);
  EXPECT_TRUE(names.empty());
  EXPECT_EQ(probes.size(), c.answerable || !c.canNameAFile ? 0u : 3u);
}

INSTANTIATE_TEST_SUITE_P(ResolveFromListings, Names, testing::ValuesIn(kNameCases));

TEST_F(ResolveFromListings, ProbeEverywhereForANameTheWalkWasNotAskedFor) {
  fake::AddFile("D:\\r\\a\\Core.dll");
  StringList directories;
  ListedNames listed;
  CollectSearchDirectories(directories, {"D:\\r"}, {"Ui.dll"}, listed);
  StringList names = {"Core.dll"};
  ResolveAssemblyPaths(names, directories, listed);
  EXPECT_EQ(names, (StringList{"D:\\r\\a/Core.dll"}));
  EXPECT_EQ(fake::CallsOf("QueryFileKind"), (Calls{"D:\\r/Core.dll", "D:\\r\\a/Core.dll"}));
}

// ---- The differential test: random trees over the fake file system -------------------------
//
// Each tree mixes what a listing can get wrong or leave out: names in several directories and
// in several cases, directories named like assemblies, case-sensitive directories, short names
// (generated and set by hand), best-fit listed names, file links that lead to files, directories
// or nothing, directory links that loop or lead elsewhere, listings that fail to open or end on an
// error, and paths on both sides of 260 bytes. Resolving from the listings must give exactly what
// probing every pair gives, never with more probes.

class RandomTree {
public:
  explicit RandomTree(std::uint32_t seed) : rng_(seed) {}

  std::string Build() {
    directories_ = {"D:\\r"};
    fake::AddDirectory("D:\\r");
    const int count = Pick(1, 14);
    for (int i = 0; i < count; ++i) {
      std::string parent = Any(directories_);
      std::string name = Any(kDirectoryNames);
      if (Chance(8)) {
        // Long enough that some listings fit in 260 bytes and their candidates do not.
        name = std::string(static_cast<std::size_t>(Pick(236, 250)) - parent.size() % 8, 'l');
      }
      std::string path = parent + "\\" + name;
      if (path.size() > 255 || fake::Exists(path)) {
        continue;
      }
      fake::AddDirectory(path);
      Note("dir " + path);
      if (Chance(6)) {
        fake::SetCaseSensitive(path);
        Note("case-sensitive " + path);
      }
      directories_.push_back(path);
    }
    const int files = Pick(0, 18);
    for (int i = 0; i < files; ++i) {
      AddOneFile(Any(directories_));
    }
    for (int i = Pick(0, 3); i > 0; --i) {
      AddOneLink();
    }
    for (const std::string &directory : directories_) {
      if (Chance(12)) {
        fake::FailListing(directory);
        Note("listing fails " + directory);
      } else if (Chance(12)) {
        const int after = Pick(0, 5);
        fake::FailListingAfter(directory, after);
        Note("listing fails after " + std::to_string(after) + " " + directory);
      }
    }
    return log_.str();
  }

  StringList Roots() {
    const char *const kRoots[] = {"D:\\r",    "D:\\r\\", "D:\\r\\bin", "D:\\r\\Core.dll",
                                  "D:\\gone", "D:\\lib", "D:\\r\\a\\"};
    StringList roots;
    for (int i = Pick(1, 3); i > 0; --i) {
      roots.push_back(Any(kRoots));
    }
    return roots;
  }

  StringList Names() {
    StringList names;
    for (int i = Pick(0, 8); i > 0; --i) {
      std::string name = Any(kNames);
      if (Chance(3)) {
        name = VaryCase(name);
      }
      names.push_back(name);
    }
    return names;
  }

private:
  static constexpr const char *kDirectoryNames[] = {"a",        "bin", "Bin", "x86",
                                                    "Core.dll", "sub", "lib"};
  static constexpr const char *kNames[] = {
      "Core.dll",    "Ui.dll",        "Gone.dll",      "Long Name.dll", "LONGNA~1.DLL", "UI2.DLL",
      "C\xf4re.dll", "sub\\Core.dll", "bin\\core.dll", "a\\Ui.dll",     "Core.dll.",    "",
      "*.dll",       "Ui.dll "};
  static constexpr const char *kFileNames[] = {
      "Core.dll", "core.dll", "CORE.DLL", "Ui.dll", "Long Name.dll", "C\xf4re.dll", "readme.txt"};

  int Pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng_); }
  bool Chance(int oneIn) { return Pick(1, oneIn) == 1; }
  template <typename List> std::string Any(const List &list) {
    return std::begin(list)[Pick(0, static_cast<int>(std::size(list)) - 1)];
  }

  std::string VaryCase(std::string name) {
    for (char &c : name) {
      if (((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) && Chance(2)) {
        c = static_cast<char>(c ^ 0x20);
      }
    }
    return name;
  }

  void Note(const std::string &line) { log_ << "  " << line << "\n"; }

  void AddOneFile(const std::string &directory) {
    const std::string name = Any(kFileNames);
    const std::string path = directory + "\\" + name;
    if (path.size() > 258 || fake::Exists(path)) {
      return;
    }
    std::string alternate;
    if (name == "Long Name.dll") {
      alternate = Chance(2) ? "LONGNA~1.DLL" : "UI2.DLL"; // the second as set by hand
    }
    fake::AddFile(path, {}, alternate);
    Note("file " + path + (alternate.empty() ? "" : " short " + alternate));
    if (name == "C\xf4re.dll" && Chance(2)) {
      fake::SetListedName(path, "Core.dll");
      Note("listed as Core.dll " + path);
    }
  }

  void AddOneLink() {
    const std::string directory = Any(directories_);
    switch (Pick(0, 4)) {
    case 0:
      fake::AddFileLink(directory + "\\Ui.dll", Any(directories_) + "\\Core.dll");
      Note("file link " + directory + "\\Ui.dll");
      break;
    case 1:
      fake::AddFileLink(directory + "\\Core.dll", Any(directories_));
      Note("file link to a directory " + directory + "\\Core.dll");
      break;
    case 2:
      fake::AddDirectoryLink(directory + "\\up", Any(directories_));
      Note("directory link " + directory + "\\up");
      if (Chance(3)) {
        fake::FailIdentity(directory + "\\up"); // cut short as a link that might loop
        Note("identity fails " + directory + "\\up");
      }
      break;
    case 3:
      fake::AddFile("D:\\lib\\Ui.dll");
      fake::AddDirectoryLink(directory + "\\to-lib", "D:\\lib");
      Note("directory link to D:\\lib from " + directory);
      break;
    default:
      fake::AddDirectoryLink(directory + "\\nowhere", "D:\\none");
      Note("dangling directory link " + directory + "\\nowhere");
      break;
    }
  }

  std::mt19937 rng_;
  std::ostringstream log_;
  StringList directories_;
};

TEST(ResolveFromListingsDifferential, GiveWhatProbingGivesOnThousandsOfRandomTrees) {
  constexpr std::uint32_t kTrees = 4000;
  std::size_t found = 0, saved = 0;
  for (std::uint32_t seed = 1; seed <= kTrees; ++seed) {
    fake::Reset();
    RandomTree tree(seed);
    const std::string shape = tree.Build();
    const StringList roots = tree.Roots();
    const StringList names = tree.Names();

    StringList probedDirectories;
    ListedNames none;
    WalkCounts probedCounts;
    CollectSearchDirectories(probedDirectories, roots, {}, none, &probedCounts);
    StringList probed = names;
    ResolveAssemblyPaths(probed, probedDirectories, none);
    const std::size_t pairProbes = fake::CallsOf("QueryFileKind").size();

    StringList listedDirectories;
    ListedNames listed;
    WalkCounts listedCounts;
    CollectSearchDirectories(listedDirectories, roots, names, listed, &listedCounts);
    StringList resolved = names;
    ResolveAssemblyPaths(resolved, listedDirectories, listed);
    const std::size_t listingProbes = fake::CallsOf("QueryFileKind").size() - pairProbes;

    // The losing copies, which only a report asks for, come out the same both ways as well.
    ResolutionNotes probedNotes, listedNotes;
    probedNotes.findOtherCopies = listedNotes.findOtherCopies = true;
    StringList again = names;
    ResolveAssemblyPaths(again, probedDirectories, none, &probedNotes);
    again = names;
    ResolveAssemblyPaths(again, listedDirectories, listed, &listedNotes);
    ASSERT_EQ(probedNotes.names.size(), listedNotes.names.size());
    for (std::size_t i = 0; i < probedNotes.names.size(); ++i) {
      ASSERT_EQ(listedNotes.names[i].found, probedNotes.names[i].found) << "seed " << seed;
      ASSERT_EQ(listedNotes.names[i].otherCopies, probedNotes.names[i].otherCopies)
          << "seed " << seed << "\n"
          << shape;
    }

    ASSERT_EQ(listedDirectories, probedDirectories) << "seed " << seed << "\n" << shape;
    ASSERT_EQ(listedCounts.linksCut, probedCounts.linksCut) << "seed " << seed << "\n" << shape;
    ASSERT_EQ(resolved, probed) << "seed " << seed << "\n" << shape;
    ASSERT_LE(listingProbes, pairProbes) << "seed " << seed << "\n" << shape;
    ASSERT_EQ(fake::OpenListings(), 0) << "seed " << seed;
    found += resolved.size();
    saved += listingProbes < pairProbes ? 1 : 0;
  }
  // The trees must exercise the path: names found, and probes that the listings saved.
  EXPECT_GT(found, kTrees / 2);
  EXPECT_GT(saved, kTrees / 4);
}

} // namespace
