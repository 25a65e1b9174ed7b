#include "locate/search_directories.h"

#include "entries.h"
#include "platform/fake.h"

#include "printable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

using namespace tovrik;

namespace {

using Calls = std::vector<std::string>;

// The text of every directory kept, in search order.
StringList Texts(const tovrik::SearchDirectories &directories) {
  StringList texts;
  for (const auto &[position, text] : directories.kept) {
    texts.push_back(text);
  }
  return texts;
}

class SearchDirectories : public testing::Test {
protected:
  void SetUp() override { fake::Reset(); }

  // Every directory of the walk, all of them kept: no name is wanted.
  static StringList Collect(const StringList &roots, WalkCounts *counts = nullptr,
                            platform::Encoding encoding = platform::Encoding::Ansi) {
    tovrik::SearchDirectories directories = tovrik::test_support::KeepAll({"stale"});
    ListedNames listed;
    CollectSearchDirectories(directories, roots, {}, encoding, listed, counts);
    EXPECT_EQ(directories.kept.size(), directories.count);
    return Texts(directories);
  }

  // Every listing opened was closed once, and none that failed to open.
  static void ExpectListingsClosedOnce() {
    Calls closed = fake::CallsOf("CloseListing");
    Calls opened;
    for (const std::string &pattern : fake::CallsOf("OpenListing")) {
      opened.push_back(pattern);
    }
    EXPECT_EQ(fake::OpenListings(), 0);
    std::sort(closed.begin(), closed.end());
    EXPECT_EQ(std::adjacent_find(closed.begin(), closed.end()), closed.end()) << "closed twice";
    for (const std::string &pattern : closed) {
      EXPECT_NE(std::find(opened.begin(), opened.end(), pattern), opened.end()) << pattern;
    }
  }
};

TEST_F(SearchDirectories, ListEachRootThenItsTreeDepthFirst) {
  fake::AddDirectory("D:\\Apps\\Demo\\bin\\x86");
  fake::AddFile("D:\\Apps\\Demo\\bin\\x86\\Core.dll");
  fake::AddFile("D:\\Apps\\Demo\\bin\\Core.dll");
  fake::AddFile("D:\\Apps\\Demo\\docs\\Ui.dll");
  fake::AddFile("D:\\Apps\\Demo\\readme.txt");
  EXPECT_EQ(Collect({"D:\\Apps\\Demo\\", "E:\\Shared"}),
            (StringList{"D:\\Apps\\Demo", "D:\\Apps\\Demo\\bin", "D:\\Apps\\Demo\\bin\\x86",
                        "D:\\Apps\\Demo\\docs", "E:\\Shared"}));
  EXPECT_EQ(fake::CallsOf("OpenListing"),
            (Calls{"D:\\Apps\\Demo\\*", "D:\\Apps\\Demo\\bin\\*", "D:\\Apps\\Demo\\bin\\x86\\*",
                   "D:\\Apps\\Demo\\docs\\*", "E:\\Shared\\*"}));
  EXPECT_EQ(fake::CallsOf("CloseListing").size(), 4u);
  EXPECT_TRUE(fake::CallsOf("QueryFileIdentity").empty()); // no link, no identity asked
  ExpectListingsClosedOnce();
}

TEST_F(SearchDirectories, CountADirectoryBeforeItsListingIsOpened) {
  fake::AddDirectory("D:\\r\\a");
  tovrik::SearchDirectories directories;
  std::vector<std::size_t> countedAtOpen;
  fake::Configure().beforeCall = [&](std::string_view operation) {
    if (operation == "OpenListing") {
      countedAtOpen.push_back(directories.count);
    }
  };
  ListedNames listed;
  CollectSearchDirectories(directories, {"D:\\r"}, {}, platform::Encoding::Ansi, listed);
  EXPECT_EQ(Texts(directories), (StringList{"D:\\r", "D:\\r\\a"}));
  EXPECT_EQ(countedAtOpen, (std::vector<std::size_t>{1, 2}));
}

struct RootCase {
  const char *root;
  StringList entries;
};

void PrintTo(const RootCase &c, std::ostream *out) {
  *out << tovrik::test_support::Printable(c.root);
}

const RootCase kRootCases[] = {
    {.root = "C:\\", .entries = {"C:", "C:\\Windows"}},
    {.root = "C:", .entries = {"C:", "C:\\Windows"}},
    {.root = "", .entries = {"", "\\Windows"}}, // the current drive's root
    {"\\", {"", "\\Windows"}},
    {"D:\\Apps\\\\", {"D:\\Apps\\", "D:\\Apps\\\\bin"}},
    {"D:\\Apps/", {"D:\\Apps/", "D:\\Apps/\\bin"}},
    {"D:\\Apps\\readme.txt", {"D:\\Apps\\readme.txt"}},
    {"D:\\Nowhere\\", {"D:\\Nowhere"}},
    {"Q:\\", {"Q:"}},
};

class RootForms : public SearchDirectories, public testing::WithParamInterface<RootCase> {};

TEST_P(RootForms, LoseOneTrailingBackslashAndListBelow) {
  fake::AddDirectory("C:\\Windows");
  fake::AddFile("C:\\pagefile.sys");
  fake::AddDirectory("D:\\Apps\\bin");
  fake::AddFile("D:\\Apps\\readme.txt");
  EXPECT_EQ(Collect({GetParam().root}), GetParam().entries) << GetParam().root;
  EXPECT_EQ(fake::CallsOf("OpenListing").front(), GetParam().entries.front() + "\\*");
  ExpectListingsClosedOnce();
}

INSTANTIATE_TEST_SUITE_P(SearchDirectories, RootForms, testing::ValuesIn(kRootCases));

// Callers hand over strings sized to a buffer. A file-system call sees a root only up to its first
// NUL, where a pattern without its wildcard lists the directory's own entry: a walk that kept the
// rest would list that text again below itself, level after level, without end.
TEST_F(SearchDirectories, OfARootHoldingANulAreThoseOfTheTextBeforeIt) {
  fake::AddDirectory("D:\\R\\a\\b");
  const StringList wholeR = {"D:\\R", "D:\\R\\a", "D:\\R\\a\\b"};
  const std::pair<std::string, StringList> cases[] = {
      {std::string("D:\\R\\a\0", 7), {"D:\\R\\a", "D:\\R\\a\\b"}},
      {"D:\\R" + std::string(20, '\0'), wholeR},
      {std::string("D:\\R\0xyz", 8), wholeR},
      {std::string("D:\\R\\\0", 6), wholeR}, // its backslash goes once the NUL has
      {std::string("\0D:\\R", 5), {""}},
  };
  for (const auto &[root, entries] : cases) {
    fake::Reset();
    fake::AddDirectory("D:\\R\\a\\b");
    EXPECT_EQ(Collect({root}), entries) << tovrik::test_support::Printable(root);
    EXPECT_EQ(fake::RepeatedListings(), 0) << tovrik::test_support::Printable(root);
    ExpectListingsClosedOnce();
  }
}

TEST_F(SearchDirectories, OfNoRootsAreNone) {
  EXPECT_TRUE(Collect({}).empty());
}

TEST_F(SearchDirectories, KeepListingOrderAndWholeSubtrees) {
  fake::AddDirectory("D:\\r\\b\\b1");
  fake::AddDirectory("D:\\r\\a\\a1\\a11");
  fake::AddDirectory("D:\\r\\a\\.hidden", 0x02 | 0x04); // hidden and system are listed too
  fake::AddDirectory("D:\\r\\empty");
  EXPECT_EQ(Collect({"D:\\r"}),
            (StringList{"D:\\r", "D:\\r\\b", "D:\\r\\b\\b1", "D:\\r\\a", "D:\\r\\a\\a1",
                        "D:\\r\\a\\a1\\a11", "D:\\r\\a\\.hidden", "D:\\r\\empty"}));
}

TEST_F(SearchDirectories, RepeatARootGivenTwiceOrInsideAnother) {
  fake::AddDirectory("D:\\r\\a");
  EXPECT_EQ(Collect({"D:\\r", "D:\\r\\a", "D:\\r"}),
            (StringList{"D:\\r", "D:\\r\\a", "D:\\r\\a", "D:\\r", "D:\\r\\a"}));
}

TEST_F(SearchDirectories, KeepWhatWasWalkedWhenAListingFails) {
  fake::AddDirectory("D:\\r\\a\\deep");
  fake::AddDirectory("D:\\r\\locked\\inside");
  fake::AddDirectory("D:\\r\\b");
  fake::AddDirectory("D:\\r\\c");
  fake::FailListing("D:\\r\\locked");
  fake::FailListingAfter("D:\\r", 5); // ".", "..", a, locked, b; then FindNextFileA fails
  EXPECT_EQ(Collect({"D:\\r"}),
            (StringList{"D:\\r", "D:\\r\\a", "D:\\r\\a\\deep", "D:\\r\\locked", "D:\\r\\b"}));
  EXPECT_EQ(fake::CallsOf("CloseListing"),
            (Calls{"D:\\r\\a\\deep\\*", "D:\\r\\a\\*", "D:\\r\\b\\*", "D:\\r\\*"}));
  ExpectListingsClosedOnce();
}

TEST_F(SearchDirectories, CloseEveryListingWhenTheWalkIsAbandoned) {
  fake::AddDirectory("D:\\r\\a\\b\\c");
  fake::Configure().beforeCall = [](std::string_view operation) {
    if (operation == "OpenListing" && fake::OpenListings() == 3) {
      throw std::bad_alloc();
    }
  };
  EXPECT_THROW(Collect({"D:\\r"}), std::bad_alloc);
  EXPECT_EQ(fake::CallsOf("CloseListing").size(), 3u);
  ExpectListingsClosedOnce();
}

struct LinkCase {
  const char *what;
  std::vector<std::pair<const char *, const char *>> links; // link -> target
  std::vector<const char *> identityFails;
  StringList entries;
  Calls identityQueries;
  std::size_t linksCut;
};

void PrintTo(const LinkCase &c, std::ostream *out) {
  *out << tovrik::test_support::Printable(c.what);
}

const LinkCase kLinkCases[] = {
    {.what = "a link elsewhere is followed, so its tree is listed twice",
     .links = {{"D:\\r\\to-lib", "D:\\lib"}},
     .identityFails = {},
     .entries = {"D:\\r", "D:\\r\\a", "D:\\r\\to-lib", "D:\\r\\to-lib\\x86"},
     .identityQueries = {"D:\\r\\to-lib", "D:\\r"},
     .linksCut = 0},
    {.what = "a link to the directory itself is listed, not descended",
     .links = {{"D:\\r\\self", "D:\\r"}},
     .identityFails = {},
     .entries = {"D:\\r", "D:\\r\\a", "D:\\r\\self"},
     .identityQueries = {"D:\\r\\self", "D:\\r"},
     .linksCut = 1},
    {.what = "two links back to the root cost one entry each",
     .links = {{"D:\\r\\a\\up1", "D:\\r"}, {"D:\\r\\a\\up2", "D:\\r"}},
     .identityFails = {},
     .entries = {"D:\\r", "D:\\r\\a", "D:\\r\\a\\up1", "D:\\r\\a\\up2"},
     .identityQueries = {"D:\\r\\a\\up1", "D:\\r", "D:\\r\\a\\up2"},
     .linksCut = 2},
    {.what = "a link to the parent is cut below the parent",
     .links = {{"D:\\r\\a\\up", "D:\\r\\a"}},
     .identityFails = {},
     .entries = {"D:\\r", "D:\\r\\a", "D:\\r\\a\\up"},
     .identityQueries = {"D:\\r\\a\\up", "D:\\r", "D:\\r\\a"},
     .linksCut = 1},
    {.what = "a link whose identity cannot be read is not descended",
     .links = {{"D:\\r\\to-lib", "D:\\lib"}},
     .identityFails = {"D:\\r\\to-lib"},
     .entries = {"D:\\r", "D:\\r\\a", "D:\\r\\to-lib"},
     .identityQueries = {"D:\\r\\to-lib"},
     .linksCut = 1},
    {.what = "an ancestor whose identity cannot be read lets the next link round the loop cut it",
     .links = {{"D:\\r\\self", "D:\\r"}},
     .identityFails = {"D:\\r"},
     .entries = {"D:\\r", "D:\\r\\a", "D:\\r\\self", "D:\\r\\self\\a", "D:\\r\\self\\self"},
     .identityQueries = {"D:\\r\\self", "D:\\r", "D:\\r\\self\\self", "D:\\r\\self"},
     .linksCut = 1},
};

class Links : public SearchDirectories, public testing::WithParamInterface<LinkCase> {};

TEST_P(Links, BackOntoThePathAreCut) {
  const LinkCase &c = GetParam();
  fake::AddDirectory("D:\\r\\a");
  fake::AddDirectory("D:\\lib\\x86");
  for (const auto &[link, target] : c.links) {
    fake::AddDirectoryLink(link, target);
  }
  for (const char *path : c.identityFails) {
    fake::FailIdentity(path);
  }
  WalkCounts counts;
  EXPECT_EQ(Collect({"D:\\r"}, &counts), c.entries) << c.what;
  EXPECT_EQ(counts.linksCut, c.linksCut) << c.what;
  EXPECT_EQ(fake::CallsOf("QueryFileIdentity"), c.identityQueries) << c.what;
  ExpectListingsClosedOnce();
}

INSTANTIATE_TEST_SUITE_P(SearchDirectories, Links, testing::ValuesIn(kLinkCases));

TEST_F(SearchDirectories, ThatLoopThroughTwoLinksStayLinear) {
  // Without the cut every level doubles: 2^depth paths until they pass 260 bytes.
  fake::AddDirectoryLink("D:\\r\\a\\l1", "D:\\r");
  fake::AddDirectoryLink("D:\\r\\a\\l2", "D:\\r\\a");
  fake::AddDirectoryLink("D:\\r\\b\\l3", "D:\\r\\a");
  EXPECT_EQ(Collect({"D:\\r"}),
            (StringList{"D:\\r", "D:\\r\\a", "D:\\r\\a\\l1", "D:\\r\\a\\l2", "D:\\r\\b",
                        "D:\\r\\b\\l3", "D:\\r\\b\\l3\\l1", "D:\\r\\b\\l3\\l2"}));
}

struct TrailCase {
  unsigned codePage;
  const char *root;
  const char *entry;
};

void PrintTo(const TrailCase &c, std::ostream *out) {
  *out << c.codePage << "_" << tovrik::test_support::Printable(c.root);
}

const TrailCase kTrailCases[] = {
    {.codePage = 932,
     .root = "D:\\\x83\x5c",
     .entry = "D:\\\x83\x5c"}, // the trail byte of U+30BD stays
    {.codePage = 932,
     .root = "D:\\\x83\x5c\\",
     .entry = "D:\\\x83\x5c"}, // a real backslash after it goes
    {.codePage = 932,
     .root = "x\x83\x95\x5c",
     .entry = "x\x83\x95"}, // 0x95 is a trail byte here, so 0x5C is real
    {.codePage = 932, .root = "D:\\\x95\x5c\x95\x5c", .entry = "D:\\\x95\x5c\x95\x5c"},
    {.codePage = 1252,
     .root = "D:\\\x83\x5c",
     .entry = "D:\\\x83"}, // single-byte: every 0x5C is a backslash
};

class TrailBytes : public SearchDirectories, public testing::WithParamInterface<TrailCase> {};

TEST_P(TrailBytes, AreNoBackslash) {
  fake::Configure().ansiCodePage = GetParam().codePage;
  EXPECT_EQ(Collect({GetParam().root}), (StringList{GetParam().entry}));
}

INSTANTIATE_TEST_SUITE_P(SearchDirectories, TrailBytes, testing::ValuesIn(kTrailCases));

// A listed name is joined only as a name in the run's encoding: its own exact form, else its 8.3
// name, else not at all, and never what is no name. The tree is written in UTF-8.
struct NameFormCase {
  const char *what;
  std::function<void()> build; // below D:\r
  StringList ansi;             // the directories walked in code page 1252
  StringList utf8;             // and in UTF-8
  std::size_t ansiUnnamed;     // the items the ANSI walk could not name
  std::size_t utf8Unnamed;
};

void PrintTo(const NameFormCase &c, std::ostream *out) {
  *out << tovrik::test_support::Printable(c.what);
}

const NameFormCase kNameFormCases[] = {
    {.what = "no ANSI form, but an 8.3 name",
     .build =
         [] {
           fake::AddDirectory("D:\\r\\\xc4\x8c\x61st");
           fake::SetAlternateName("D:\\r\\\xc4\x8c\x61st", "CAST~1");
         },
     .ansi = {"D:\\r", "D:\\r\\CAST~1"},
     .utf8 = {"D:\\r", "D:\\r\\\xc4\x8c\x61st"},
     .ansiUnnamed = 0,
     .utf8Unnamed = 0},
    {.what = "no ANSI form and no 8.3 name",
     .build = [] { fake::AddDirectory("D:\\r\\\xc4\x8c\x61st\\in"); },
     .ansi = {"D:\\r"},
     .utf8 = {"D:\\r", "D:\\r\\\xc4\x8c\x61st", "D:\\r\\\xc4\x8c\x61st\\in"},
     .ansiUnnamed = 1,
     .utf8Unnamed = 0},
    {.what = "an 8.3 name with no ANSI form either",
     .build =
         [] {
           fake::AddDirectory("D:\\r\\\xc4\x8c\x61st");
           fake::SetAlternateName("D:\\r\\\xc4\x8c\x61st", "\xc4\x8c\x41ST~1");
         },
     .ansi = {"D:\\r"},
     .utf8 = {"D:\\r", "D:\\r\\\xc4\x8c\x61st"},
     .ansiUnnamed = 1,
     .utf8Unnamed = 0},
    {.what = "fullwidth dots and reverse solidus, which an ANSI listing shows as ..\\",
     .build = [] { fake::AddDirectory("D:\\r\\\xef\xbc\x8e\xef\xbc\x8e\xef\xbc\xbc\x65xt"); },
     .ansi = {"D:\\r"},
     .utf8 = {"D:\\r", "D:\\r\\\xef\xbc\x8e\xef\xbc\x8e\xef\xbc\xbc\x65xt"},
     .ansiUnnamed = 1,
     .utf8Unnamed = 0},
    {.what = "a file with no ANSI form is noted, and walks nothing",
     .build = [] { fake::AddFile("D:\\r\\\xc4\x8core.dll"); },
     .ansi = {"D:\\r"},
     .utf8 = {"D:\\r"},
     .ansiUnnamed = 1,
     .utf8Unnamed = 0},
    {.what = "names that are no names",
     .build =
         [] {
           fake::AddOddName("D:\\r", "..\\x", true);
           fake::AddOddName("D:\\r", "...", true);
           fake::AddOddName("D:\\r", "a*b", true);
           fake::AddOddName("D:\\r", "C:x", false);
           fake::AddDirectory("D:\\x");
         },
     .ansi = {"D:\\r"},
     .utf8 = {"D:\\r"},
     .ansiUnnamed = 4,
     .utf8Unnamed = 4},
};

class NameForms : public SearchDirectories, public testing::WithParamInterface<NameFormCase> {};

TEST_P(NameForms, AreJoinedExactlyOrNotAtAll) {
  const NameFormCase &c = GetParam();
  for (const auto encoding : {platform::Encoding::Ansi, platform::Encoding::Utf8}) {
    fake::Reset();
    fake::Configure().pathsInUtf8 = true;
    c.build();
    WalkCounts counts;
    const bool ansi = encoding == platform::Encoding::Ansi;
    EXPECT_EQ(Collect({"D:\\r"}, &counts, encoding), ansi ? c.ansi : c.utf8) << c.what;
    EXPECT_EQ(counts.unnamed.size(), ansi ? c.ansiUnnamed : c.utf8Unnamed) << c.what;
    EXPECT_EQ(fake::RepeatedListings(), 0) << c.what;
    ExpectListingsClosedOnce();
  }
}

INSTANTIATE_TEST_SUITE_P(SearchDirectories, NameForms, testing::ValuesIn(kNameFormCases));

TEST_F(SearchDirectories, NoteWhatTheyCannotNameAndWhy) {
  fake::Configure().pathsInUtf8 = true;
  fake::AddDirectory("D:\\r\\\xc4\x8c\x61st");
  fake::AddOddName("D:\\r", "..\\x", true);
  WalkCounts counts;
  Collect({"D:\\r\\"}, &counts);
  ASSERT_EQ(counts.unnamed.size(), 2u);
  EXPECT_EQ(counts.unnamed[0].directory, "D:\\r");
  EXPECT_EQ(counts.unnamed[0].shown, "\xc4\x8c\x61st");
  EXPECT_TRUE(counts.unnamed[0].isDirectory);
  EXPECT_EQ(counts.unnamed[0].why, UnnamedItem::Why::NoForm);
  EXPECT_EQ(counts.unnamed[1].shown, "..\\x");
  EXPECT_EQ(counts.unnamed[1].why, UnnamedItem::Why::NoName);
}

} // namespace
