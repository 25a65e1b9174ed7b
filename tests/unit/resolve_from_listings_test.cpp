#include "locate/resolve_assembly_paths.h"

#include "common/text.h"
#include "entries.h"
#include "platform/fake.h"

#include "printable.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>

using namespace tovrik;
using namespace tovrik::test_support;

namespace {

using Calls = std::vector<std::string>;
using platform::Encoding;
constexpr Encoding kAnsi = Encoding::Ansi;
constexpr Encoding kUtf8 = Encoding::Utf8;

class ResolveFromListings : public testing::Test {
protected:
  void SetUp() override { fake::Reset(); }

  // Walks the roots for the names and resolves them from the listings; yields the probes made.
  static Calls Resolve(const StringList &roots, StringList &names, Encoding encoding = kAnsi) {
    SearchDirectories directories;
    ListedNames listed;
    CollectSearchDirectories(directories, roots, TextsIn(names), encoding, listed);
    const std::size_t before = fake::CallsOf("QueryFileKind").size();
    ResolveNames(names, directories, listed, encoding);
    const Calls probes = fake::CallsOf("QueryFileKind");
    return Calls(probes.begin() + static_cast<std::ptrdiff_t>(before), probes.end());
  }

  // What probing every pair gives for the same roots and names.
  static StringList Probed(const StringList &roots, StringList names, Encoding encoding = kAnsi) {
    SearchDirectories directories;
    ListedNames none;
    CollectSearchDirectories(directories, roots, {}, encoding, none);
    ResolveNames(names, directories, none, encoding);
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
  SearchDirectories directories;
  ListedNames listed;
  const StringList names = {"Core.dll", "core.dll", "Ui.dll", "sub\\Core.dll", "Caf\xe9.dll"};
  CollectSearchDirectories(directories, {"D:\\r"}, TextsIn(names), kAnsi, listed);
  // As the file system compares names: upper case by its table, in UTF-8.
  EXPECT_EQ(listed.wanted, (StringList{"CAF\xc3\x89.DLL", "CORE.DLL", "UI.DLL"}));
  EXPECT_EQ(listed.holders, (std::vector<ListedNames::Holder>{{1, 0}, {1, 1}}));
  EXPECT_TRUE(listed.unlisted.empty());
}

// A large tree must not cost the path of every directory for the whole call: only the directories
// a wanted name may be probed in are kept, and every one while some name is probed everywhere.
TEST_F(ResolveFromListings, KeepOnlyTheDirectoriesANameMayBeProbedIn) {
  fake::AddFile("D:\\r\\a\\Core.dll");
  fake::AddDirectory("D:\\r\\a\\deep\\deeper");
  fake::AddDirectory("D:\\r\\locked");
  fake::AddFile("D:\\r\\z\\readme.txt");
  fake::FailListing("D:\\r\\locked");
  const auto kept = [](const StringList &names) {
    SearchDirectories directories;
    ListedNames listed;
    CollectSearchDirectories(directories, {"D:\\r"}, TextsIn(names), kAnsi, listed);
    EXPECT_EQ(directories.count, 6u);
    StringList texts;
    for (const auto &[position, text] : directories.kept) {
      texts.push_back(std::to_string(position) + " " + text);
    }
    return texts;
  };
  EXPECT_EQ(kept({"Core.dll", "Gone.dll"}), (StringList{"1 D:\\r\\a", "4 D:\\r\\locked"}));
  EXPECT_EQ(kept({"Core.dll", "sub\\Core.dll"}).size(), 6u);
  EXPECT_EQ(kept({}).size(), 6u);
  StringList names = {"Core.dll", "Gone.dll"};
  Resolve({"D:\\r"}, names);
  EXPECT_EQ(names, (StringList{"D:\\r\\a/Core.dll"}));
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
    {.what = "a case-sensitive directory",
     .build =
         [] {
           fake::SetCaseSensitive("D:\\r\\a");
           fake::AddFile("D:\\r\\a\\CORE.DLL");
         },
     .resolved = "D:\\r\\b/Core.dll"},
    {.what = "a case-sensitive directory that holds the exact name too",
     .build =
         [] {
           fake::SetCaseSensitive("D:\\r\\a");
           fake::AddFile("D:\\r\\a\\CORE.DLL");
           fake::AddFile("D:\\r\\a\\Core.dll");
         },
     .resolved = "D:\\r\\a/Core.dll"},
    {.what = "a dangling file link",
     .build = [] { fake::AddFileLink("D:\\r\\a\\Core.dll", "D:\\gone\\x.dll"); },
     .resolved = "D:\\r\\b/Core.dll"},
    {.what = "a file link to a directory",
     .build =
         [] {
           fake::AddDirectory("D:\\elsewhere");
           fake::AddFileLink("D:\\r\\a\\Core.dll", "D:\\elsewhere");
         },
     .resolved = "D:\\r\\b/Core.dll"},
    {.what = "a file link to a file counts as the file",
     .build =
         [] {
           fake::AddFile("D:\\elsewhere\\real.dll");
           fake::AddFileLink("D:\\r\\a\\Core.dll", "D:\\elsewhere\\real.dll");
         },
     .resolved = "D:\\r\\a/Core.dll"},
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
    {.name = "Core.dll", .answerable = true},
    {.name = "core.DLL", .answerable = true},
    {.name = "Core Library.dll", .answerable = true},
    {.name = " Core.dll", .answerable = true},
    {.name = "CORELI~1.DLL", .answerable = true},
    {.name = "", .answerable = true}, // no listing holds it and no probe finds it
    {.name = "sub\\Core.dll", .answerable = false},
    {.name = "bin/Core.dll", .answerable = false},
    {.name = "C:Core.dll", .answerable = false, .canNameAFile = false},
    {.name = "Core.dll:stream", .answerable = false, .canNameAFile = false},
    {.name = "*.dll", .answerable = false, .canNameAFile = false},
    {.name = "Core?.dll", .answerable = false, .canNameAFile = false},
    {.name = "Core<.dll", .answerable = false, .canNameAFile = false},
    {.name = "Core>.dll", .answerable = false, .canNameAFile = false},
    {.name = "Core\".dll", .answerable = false, .canNameAFile = false},
    {.name = "Core|.dll", .answerable = false, .canNameAFile = false},
    {.name = "Core.dll.",
     .answerable = false}, // the platform strips the dot: Core.dll would answer
    {.name = "Core.dll ", .answerable = false},
    {.name = ".", .answerable = false},
    {.name = "..", .answerable = false},
    {.name = "Caf\xe9.dll",
     .answerable = true}, // the file system folds its case by its own table, as FoldName does
    {.name = "\x83\x5c.dll", .answerable = false},
    {.name = "Core\t.dll", .answerable = false, .canNameAFile = false},
    {.name = "Core\x7f.dll", .answerable = true},
    {.name = "\x81.dll", .answerable = false}, // no text in code page 1252
};

class Names : public ResolveFromListings, public testing::WithParamInterface<NameCase> {};

TEST_P(Names, ThatNoListingAnswersAreProbedEverywhere) {
  const NameCase &c = GetParam();
  EXPECT_EQ(ListingKey(c.name, kAnsi).has_value(), c.answerable);
  fake::AddDirectory("D:\\r\\a\\b");
  StringList names = {c.name};
  const Calls probes = Resolve({"D:\\r"}, names);
  EXPECT_TRUE(names.empty());
  EXPECT_EQ(probes.size(), c.answerable || !c.canNameAFile ? 0u : 3u);
}

INSTANTIATE_TEST_SUITE_P(ResolveFromListings, Names, testing::ValuesIn(kNameCases));

// ---- The differential test: random trees over the fake file system -------------------------
//
// Each tree mixes what a listing can get wrong or leave out: names in several directories and
// in several cases (ASCII, Latin, Greek, Cyrillic and fullwidth letters), names with no form in
// the ANSI code page (with and without 8.3 names), directories named like assemblies,
// case-sensitive directories, short names (generated and set by hand), file links that lead to
// files, directories or nothing, directory links that loop or lead elsewhere, listings that fail
// to open or end on an error, and paths on both sides of the path limit. Half the trees are walked
// in the ANSI code page (1252), as ProcessFiles walks, half in UTF-8, as the installer exports do.
// Resolving from the listings must give exactly what probing every pair gives, never with more
// probes. The test writes every path in UTF-8.

class RandomTree {
public:
  explicit RandomTree(std::uint32_t seed) : rng_(seed) {}

  std::string Build() {
    fake::Configure().pathsInUtf8 = true;
    directories_ = {"D:\\r"};
    fake::AddDirectory("D:\\r");
    const int count = Pick(1, 14);
    for (int i = 0; i < count; ++i) {
      std::string parent = Any(directories_);
      std::string name = Any(kDirectoryNames);
      if (Chance(8)) {
        // Long enough that some listings fit in the limit and their candidates do not.
        name = std::string(static_cast<std::size_t>(Pick(236, 250)) - parent.size() % 8, 'l');
      }
      std::string path = parent + "\\" + name;
      if (Units(path) > 255 || fake::Exists(path)) {
        continue;
      }
      fake::AddDirectory(path);
      Note("dir " + path);
      if (name == "\xc4\x8c\x61st" && Chance(2)) {
        fake::SetAlternateName(path, "CAST~1");
        Note("short CAST~1 " + path);
      }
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

  // In UTF-8; the ANSI run takes those that have a form in its code page.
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
  static constexpr const char *kDirectoryNames[] = {
      "a",
      "bin",
      "Bin",
      "x86",
      "Core.dll",
      "sub",
      "lib",
      "\xc4\x8c\x61st",                             // Čast: no form in 1252
      "\xce\x91\xce\xbb\xcf\x86\xce\xb1",           // Άλφα-like Greek
      "\xef\xbc\x8e\xef\xbc\x8e\xef\xbc\xbc\x65xt", // ．．＼ext, fullwidth
      "\xe8\xa1\xa8"};                              // 表
  static constexpr const char *kNames[] = {"Core.dll",
                                           "Ui.dll",
                                           "Gone.dll",
                                           "Long Name.dll",
                                           "LONGNA~1.DLL",
                                           "UI2.DLL",
                                           "sub\\Core.dll",
                                           "bin\\core.dll",
                                           "a\\Ui.dll",
                                           "Core.dll.",
                                           "",
                                           "*.dll",
                                           "Ui.dll ",
                                           "C\xc3\xb4re.dll", // Côre.dll
                                           "\xc4\x8core.dll", // Čore.dll
                                           "CORE~1.DLL",
                                           "\xce\xa9mega.dll",                     // Ωmega.dll
                                           "\xd0\xa4\xd0\xb0\xd0\xb9\xd0\xbb.dll", // Файл.dll
                                           "\xe8\xa1\xa8.dll",                     // 表.dll
                                           "\xef\xbc\xa1\xef\xbc\xa2.dll"}; // ＡＢ.dll, fullwidth
  static constexpr const char *kFileNames[] = {
      "Core.dll",
      "core.dll",
      "CORE.DLL",
      "Ui.dll",
      "Long Name.dll",
      "readme.txt",
      "C\xc3\xb4re.dll",
      "C\xc3\x94RE.DLL", // Côre.dll, CÔRE.DLL
      "\xc4\x8core.dll",
      "\xc4\x8dORE.dll", // Čore.dll, čORE.dll
      "\xce\xa9mega.dll",
      "\xcf\x89MEGA.DLL", // Ωmega.dll, ωMEGA.DLL
      "\xd0\xa4\xd0\xb0\xd0\xb9\xd0\xbb.dll",
      "\xd1\x84\xd0\x90\xd0\x99\xd0\x9b.DLL", // Файл, фАЙЛ
      "\xe8\xa1\xa8.dll",
      "\xef\xbc\xa1\xef\xbc\xa2.dll",
      "\xef\xbd\x81\xef\xbd\x82.DLL"}; // ＡＢ.dll, ａｂ.DLL

  int Pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng_); }
  bool Chance(int oneIn) { return Pick(1, oneIn) == 1; }
  template <typename List> std::string Any(const List &list) {
    return std::begin(list)[Pick(0, static_cast<int>(std::size(list)) - 1)];
  }

  // UTF-16 units of a UTF-8 text: what the path limit counts.
  static std::size_t Units(const std::string &utf8) {
    std::size_t units = 0;
    for (char c : utf8) {
      const auto byte = static_cast<unsigned char>(c);
      units += (byte & 0xC0) != 0x80 ? (byte >= 0xF0 ? 2 : 1) : 0;
    }
    return units;
  }

  // ASCII letters flipped at random, and the non-ASCII names swapped for their other case.
  std::string VaryCase(std::string name) {
    static const std::pair<const char *, const char *> kOtherCase[] = {
        {"C\xc3\xb4re.dll", "C\xc3\x94RE.dll"},
        {"\xc4\x8core.dll", "\xc4\x8dore.dll"},
        {"\xce\xa9mega.dll", "\xcf\x89mega.dll"},
        {"\xd0\xa4\xd0\xb0\xd0\xb9\xd0\xbb.dll", "\xd1\x84\xd0\xb0\xd0\xb9\xd0\xbb.dll"},
        {"\xef\xbc\xa1\xef\xbc\xa2.dll", "\xef\xbd\x81\xef\xbd\x82.dll"}};
    for (const auto &[one, other] : kOtherCase) {
      if (name == one) {
        return other;
      }
    }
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
    if (Units(path) > 258 || fake::Exists(path)) {
      return;
    }
    std::string alternate;
    if (name == "Long Name.dll") {
      alternate = Chance(2) ? "LONGNA~1.DLL" : "UI2.DLL"; // the second as set by hand
    } else if (name == "\xc4\x8core.dll" && Chance(2)) {
      alternate = "CORE~1.DLL";
    }
    fake::AddFile(path, {}, alternate);
    Note("file " + path + (alternate.empty() ? "" : " short " + alternate));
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

// The names as a run in the encoding takes them: in the ANSI run, each converted exactly to code
// page 1252, and left out where it has no form there, as the list reader does.
StringList InEncoding(const StringList &utf8Names, Encoding encoding) {
  if (encoding == kUtf8) {
    return utf8Names;
  }
  StringList names;
  for (const std::string &name : utf8Names) {
    if (auto ansi = platform::ConvertCodePage(name, platform::kCodePageUtf8, 1252)) {
      names.push_back(*ansi);
    }
  }
  return names;
}

TEST(ResolveFromListingsDifferential, GiveWhatProbingGivesOnThousandsOfRandomTrees) {
  constexpr std::uint32_t kTrees = 4000;
  std::size_t found = 0, saved = 0, foundNonAscii = 0;
  for (std::uint32_t seed = 1; seed <= kTrees; ++seed) {
    fake::Reset();
    const Encoding encoding = seed % 2 == 0 ? kUtf8 : kAnsi;
    RandomTree tree(seed);
    const std::string shape = tree.Build();
    const StringList roots = tree.Roots();
    const StringList names = InEncoding(tree.Names(), encoding);
    const std::string context =
        "seed " + std::to_string(seed) + (encoding == kUtf8 ? " (UTF-8)\n" : " (ANSI)\n") + shape;

    SearchDirectories probedDirectories;
    ListedNames none;
    WalkCounts probedCounts;
    CollectSearchDirectories(probedDirectories, roots, {}, encoding, none, &probedCounts);
    StringList probed = names;
    const std::size_t before = fake::CallsOf("QueryFileKind").size();
    ResolveNames(probed, probedDirectories, none, encoding);
    const std::size_t pairProbes = fake::CallsOf("QueryFileKind").size() - before;

    SearchDirectories listedDirectories;
    ListedNames listed;
    WalkCounts listedCounts;
    CollectSearchDirectories(listedDirectories, roots, TextsIn(names), encoding, listed,
                             &listedCounts);
    StringList resolved = names;
    const std::size_t middle = fake::CallsOf("QueryFileKind").size();
    ResolveNames(resolved, listedDirectories, listed, encoding);
    const std::size_t listingProbes = fake::CallsOf("QueryFileKind").size() - middle;

    // The losing copies, which only a report asks for, come out the same both ways as well.
    std::vector<Entry> probedEntries, listedEntries;
    StringList again = names;
    ResolveNames(again, probedDirectories, none, encoding, &probedEntries, true);
    again = names;
    ResolveNames(again, listedDirectories, listed, encoding, &listedEntries, true);
    ASSERT_EQ(probedEntries.size(), listedEntries.size());
    const StringList noCopies;
    for (std::size_t i = 0; i < probedEntries.size(); ++i) {
      const auto copies = [&noCopies](const Entry &entry) -> const StringList & {
        return entry.details ? entry.details->otherCopies : noCopies;
      };
      ASSERT_EQ(listedEntries[i].found, probedEntries[i].found) << context;
      ASSERT_EQ(listedEntries[i].foundIn, probedEntries[i].foundIn) << context;
      ASSERT_EQ(copies(listedEntries[i]), copies(probedEntries[i])) << context;
    }

    ASSERT_EQ(listedDirectories.count, probedDirectories.count) << context;
    ASSERT_EQ(listedCounts.linksCut, probedCounts.linksCut) << context;
    ASSERT_EQ(listedCounts.unnamed.size(), probedCounts.unnamed.size()) << context;
    ASSERT_EQ(resolved, probed) << context;
    ASSERT_LE(listingProbes, pairProbes) << context;
    ASSERT_EQ(fake::OpenListings(), 0) << "seed " << seed;
    found += resolved.size();
    for (const std::string &path : resolved) {
      foundNonAscii += !IsAscii(path.substr(path.rfind('/') + 1));
    }
    saved += listingProbes < pairProbes ? 1 : 0;
  }
  // The trees must exercise the path: names found, non-ASCII ones among them, and probes that the
  // listings saved.
  EXPECT_GT(found, kTrees / 3);
  EXPECT_GT(foundNonAscii, kTrees / 20);
  EXPECT_GT(saved, kTrees / 4);
}

} // namespace
