#include "worklist/assembly_list.h"

#include "entries.h"
#include "platform/fake.h"

#include "printable.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace tovrik;
using namespace tovrik::test_support;

namespace {

struct Lists {
  StringList names;
  StringList explicitPaths;
};

Lists Parse(std::string_view bytes) {
  Lists lists;
  ListCursor cursor = StartAssemblyList(bytes);
  ListEntry entry;
  while (NextListEntry(cursor, entry)) {
    if (entry.kind == EntryKind::Assembly) {
      lists.names.push_back(entry.value);
    } else if (entry.kind == EntryKind::Explicit) {
      lists.explicitPaths.push_back(entry.value);
    }
  }
  return lists;
}

struct ListCase {
  const char *what;
  std::string bytes;
  StringList names;
  StringList explicitPaths;
};

void PrintTo(const ListCase &c, std::ostream *out) {
  *out << tovrik::test_support::Printable(c.what);
}

// The whole literal, NUL bytes included.
template <std::size_t N> std::string Bytes(const char (&text)[N]) {
  return std::string(text, N - 1);
}

const ListCase kListCases[] = {
    {.what = "the demo list with LF line ends",
     .bytes = "# assemblies of the demo product\n\nAssembly Core.dll\nassembly Ui.Controls.dll\n"
              "Path C:\\Tools\\Util.dll\nAssembly  Twin.dll\nAssembly\nLate.dll\n",
     .names = {"Core.dll", "Ui.Controls.dll", " Twin.dll", "Late.dll"},
     .explicitPaths = {"C:\\Tools\\Util.dll"}},
    {.what = "the demo list with CR LF: a keyword alone on its line gets an empty value",
     .bytes =
         "# assemblies of the demo product\r\n\r\nAssembly Core.dll\r\nassembly Ui.Controls.dll\r\n"
         "Path C:\\Tools\\Util.dll\r\nAssembly  Twin.dll\r\nAssembly\r\nLate.dll\r\n",
     .names = {"Core.dll", "Ui.Controls.dll", " Twin.dll", ""},
     .explicitPaths = {"C:\\Tools\\Util.dll", ""}},
    {.what = "keyword cases",
     .bytes =
         "ASSEMBLY a\nassembly b\nAssemblyX c\nassembly: d\nAssembl e\nAsm f\n#Assembly g\n# h\n",
     .names = {"a", "b", "c", "d"},
     .explicitPaths = {"e", "f"}},
    {.what = "an empty file or only comments", .bytes = "", .names = {}, .explicitPaths = {}},
    {.what = "only comments",
     .bytes = "# one\n#two words\n   # three\n",
     .names = {},
     .explicitPaths = {}},
    {.what = "blank and white-space tail",
     .bytes = "Assembly A.dll\n \t\r\n\n\v\f  ",
     .names = {"A.dll"},
     .explicitPaths = {}},
    {.what = "a last line without a line end keeps a final digit",
     .bytes = "Assembly Build7",
     .names = {"Build7"},
     .explicitPaths = {}},
    {.what = "a last line without a line end keeps a final letter",
     .bytes = "Assembly Core.dll",
     .names = {"Core.dll"},
     .explicitPaths = {}},
    {.what = "trailing spaces before the line end stay",
     .bytes = "Assembly A.dll  \n",
     .names = {"A.dll  "},
     .explicitPaths = {}},
    {.what = "a final non-ASCII byte stays, with or without a line end",
     .bytes = "Assembly Caf\xe9\nAssembly Caf\xe9",
     .names = {"Caf\xe9", "Caf\xe9"},
     .explicitPaths = {}},
    {.what = "CR CR LF loses every CR before the LF",
     .bytes = "Assembly A.dll\r\r\n",
     .names = {"A.dll"},
     .explicitPaths = {}},
    {.what = "a lone CR ending the file goes",
     .bytes = "Assembly A.dll\r",
     .names = {"A.dll"},
     .explicitPaths = {}},
    {.what = "a CR inside a line stays",
     .bytes = "Assembly A\rB.dll\n",
     .names = {"A\rB.dll"},
     .explicitPaths = {}},
    {.what = "a tab separator is skipped like a space",
     .bytes = "Assembly\tA.dll\n",
     .names = {"A.dll"},
     .explicitPaths = {}},
    {.what = "a NUL cuts the value",
     .bytes = Bytes("Assembly \0A.dll\nAssembly B\0C.dll\nPath D\n"),
     .names = {"", "B"},
     .explicitPaths = {"D"}},
    {.what = "Ctrl-Z ends the text between lines",
     .bytes = "Assembly A.dll\n\x1a"
              "Assembly B.dll\n",
     .names = {"A.dll"},
     .explicitPaths = {}},
    {.what = "Ctrl-Z ends the text inside a line",
     .bytes = "Assembly A.dll\x1a"
              "B\nAssembly C.dll\n",
     .names = {"A.dll"},
     .explicitPaths = {}},
    {.what = "a keyword ending the text makes nothing",
     .bytes = "Assembly A.dll\nAssembly",
     .names = {"A.dll"},
     .explicitPaths = {}},
    {.what = "a keyword and its separator ending the text make nothing",
     .bytes = "Assembly A.dll\nPath ",
     .names = {"A.dll"},
     .explicitPaths = {}},
    {.what = "a byte-order mark in front is skipped",
     .bytes = "\xef\xbb\xbf"
              "Assembly A.dll\n",
     .names = {"A.dll"},
     .explicitPaths = {}},
    {.what = "a byte-order mark alone is an empty list",
     .bytes = "\xef\xbb\xbf",
     .names = {},
     .explicitPaths = {}},
    {.what = "a byte-order mark elsewhere is text",
     .bytes = "Assembly A.dll\n\xef\xbb\xbf"
              "Assembly B.dll\n",
     .names = {"A.dll"},
     .explicitPaths = {"B.dll"}},
};

class ListCases : public testing::TestWithParam<ListCase> {};

TEST_P(ListCases, ReadsTheEntries) {
  const ListCase &c = GetParam();
  const Lists lists = Parse(c.bytes);
  EXPECT_EQ(lists.names, c.names) << c.what;
  EXPECT_EQ(lists.explicitPaths, c.explicitPaths) << c.what;
}

INSTANTIATE_TEST_SUITE_P(AssemblyList, ListCases, testing::ValuesIn(kListCases));

TEST(AssemblyList, ReadsALongLineWholeAsOneEntry) {
  const std::string longValue(100000, 'x');
  for (const std::size_t size : {258u, 259u, 260u, 261u, 100000u}) {
    const std::string value = longValue.substr(0, size);
    const Lists lists =
        Parse("Assembly " + value + "\r\nPath " + value + "\n# " + value + "\nAssembly Next.dll\n");
    EXPECT_EQ(lists.names, (StringList{value, "Next.dll"})) << size;
    EXPECT_EQ(lists.explicitPaths, (StringList{value})) << size;
  }
}

TEST(AssemblyList, ClassifiesAKeywordOfAnyLength) {
  const std::string tail(100, 'x');
  const Lists lists =
      Parse("Assembly" + tail + " a\n" + std::string(64, 'P') + " b\n#" + tail + " c\n");
  EXPECT_EQ(lists.names, (StringList{"a"}));
  EXPECT_EQ(lists.explicitPaths, (StringList{"b"}));
}

TEST(AssemblyList, ReportsLinesKeywordsAndSeparators) {
  ListCursor cursor = StartAssemblyList("\n# note\n\nAssemby A.dll\r\nAssembly\nNext.dll\n");
  ListEntry entry;
  ASSERT_TRUE(NextListEntry(cursor, entry));
  EXPECT_EQ(entry.line, 2u);
  EXPECT_EQ(entry.kind, EntryKind::Comment);
  EXPECT_EQ(entry.value, "note");
  ASSERT_TRUE(NextListEntry(cursor, entry));
  EXPECT_EQ(entry.line, 4u);
  EXPECT_EQ(entry.keyword, "Assemby");
  EXPECT_EQ(entry.kind, EntryKind::Explicit);
  EXPECT_EQ(entry.separator, ' ');
  ASSERT_TRUE(NextListEntry(cursor, entry));
  EXPECT_EQ(entry.line, 5u);
  EXPECT_EQ(entry.separator, '\n');
  EXPECT_EQ(entry.value, "Next.dll");
  EXPECT_FALSE(NextListEntry(cursor, entry));
}

const std::string kListFile = "D:\\Setup\\assemblies.txt";

class AssemblyListFile : public testing::Test {
protected:
  void SetUp() override { fake::Reset(); }
};

// Every entry in file order, comments included, each with its text as stored and how it stands
// in the run's encoding.
TEST_F(AssemblyListFile, GivesEveryEntryInFileOrder) {
  fake::AddFile(kListFile, "\xef\xbb\xbf# n\xc3\xa9\nAssembly A.dll\nPath C:\\B.dll\n"
                           "Assembly \xe4\xb8\x80.dll\nAssembly Caf\xc3\xa9.dll\n");
  std::vector<Entry> entries;
  ListEncoding encoding = ListEncoding::Ansi;
  EXPECT_TRUE(ReadListFile(kListFile, platform::Encoding::Ansi, entries, &encoding));
  EXPECT_EQ(fake::CallsOf("ReadFileBytes"), (std::vector<std::string>{kListFile}));
  EXPECT_EQ(NamesOf(entries), (StringList{"A.dll", "Caf\xe9.dll"}));
  EXPECT_EQ(ExplicitPathsOf(entries), (StringList{"C:\\B.dll"}));
  EXPECT_EQ(encoding, ListEncoding::Utf8);
  ASSERT_EQ(entries.size(), 5u);
  const struct {
    std::uint32_t line;
    EntryKind kind;
    TextForm form;
  } expected[] = {
      {1, EntryKind::Comment, TextForm::Same},       {2, EntryKind::Assembly, TextForm::Same},
      {3, EntryKind::Explicit, TextForm::Same},      {4, EntryKind::Assembly, TextForm::None},
      {5, EntryKind::Assembly, TextForm::Converted},
  };
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].line, expected[i].line) << i;
    EXPECT_EQ(entries[i].kind, expected[i].kind) << i;
    EXPECT_EQ(entries[i].form, expected[i].form) << i;
  }
  EXPECT_EQ(entries[0].value, "n\xc3\xa9");        // a comment's text, as stored
  EXPECT_EQ(entries[3].value, "\xe4\xb8\x80.dll"); // as stored, with no form in 1252
  EXPECT_EQ(entries[4].value, "Caf\xc3\xa9.dll");
  // Only what differs from the text as stored is kept beside it.
  EXPECT_FALSE(entries[1].details);
  EXPECT_TRUE(entries[4].details);
}

TEST_F(AssemblyListFile, ThatCannotBeOpenedYieldsFalseAndNothing) {
  fake::AddDirectory(kListFile); // a directory in the way
  std::vector<Entry> entries;
  std::uint32_t error = 0;
  EXPECT_FALSE(ReadListFile(kListFile, platform::Encoding::Ansi, entries, nullptr, &error));
  EXPECT_EQ(error, 5u);
  fake::Reset();
  EXPECT_FALSE(ReadListFile(kListFile, platform::Encoding::Ansi, entries, nullptr, &error));
  EXPECT_EQ(error, 2u);
  EXPECT_TRUE(entries.empty());
}

TEST_F(AssemblyListFile, InUtf8HasItsValuesConvertedExactlyToTheAnsiCodePage) {
  fake::AddFile(kListFile,
                "\xef\xbb\xbf"
                "Assembly Caf\xc3\xa9.dll\n"
                "Assembly \xe4\xb8\x80.dll\n" // U+4E00 has no form in code page 1252
                "Path C:\\\xe2\x82\xac\\x.dll\n"
                "Assembly Plain.dll\n");
  std::vector<Entry> entries;
  EXPECT_TRUE(ReadListFile(kListFile, platform::Encoding::Ansi, entries));
  EXPECT_EQ(NamesOf(entries), (StringList{"Caf\xe9.dll", "Plain.dll"}));
  EXPECT_EQ(ExplicitPathsOf(entries), (StringList{"C:\\\x80\\x.dll"}));
}

// UTF-16 as Notepad's "Unicode" and PowerShell 5 write it, little-endian or big-endian after its
// mark, as UTF-8 for the reader: a unit that is no text becomes bytes that no UTF-8 holds either.
struct Utf16Case {
  const char *what;
  std::string bytes;
  std::string utf8; // after its own mark
};

void PrintTo(const Utf16Case &c, std::ostream *out) {
  *out << tovrik::test_support::Printable(c.what);
}

const Utf16Case kUtf16Cases[] = {
    {.what = "little-endian",
     .bytes = std::string("\xff\xfe"
                          "A\0\r\0\n\0",
                          8),
     .utf8 = "A\r\n"},
    {.what = "big-endian", .bytes = std::string("\xfe\xff\0A\0\xe9", 6), .utf8 = "A\xc3\xa9"},
    {.what = "a surrogate pair",
     .bytes = std::string("\xff\xfe\x3d\xd8\x00\xde", 6),
     .utf8 = "\xf0\x9f\x98\x80"},
    {.what = "a lead surrogate alone",
     .bytes = std::string("\xff\xfe\x3d\xd8"
                          "A\0",
                          6),
     .utf8 = "\xed\xa0\xbd"
             "A"},
    {.what = "a trail surrogate alone",
     .bytes = std::string("\xff\xfe\x00\xde", 4),
     .utf8 = "\xed\xb8\x80"},
    {.what = "a lead surrogate at the end",
     .bytes = std::string("\xff\xfe\x3d\xd8", 4),
     .utf8 = "\xed\xa0\xbd"},
    {.what = "an odd byte at the end",
     .bytes = std::string("\xff\xfe"
                          "A\0B",
                          5),
     .utf8 = "A\xff"},
    {.what = "only the mark", .bytes = "\xff\xfe", .utf8 = ""},
};

class Utf16Lists : public testing::TestWithParam<Utf16Case> {};

TEST_P(Utf16Lists, ReadAsUtf8AfterItsMark) {
  const Utf16Case &c = GetParam();
  const std::optional<bool> bigEndian = Utf16ListIsBigEndian(c.bytes);
  ASSERT_TRUE(bigEndian) << c.what;
  EXPECT_EQ(Utf8OfUtf16List(c.bytes, *bigEndian), "\xef\xbb\xbf" + c.utf8) << c.what;
}

INSTANTIATE_TEST_SUITE_P(AssemblyList, Utf16Lists, testing::ValuesIn(kUtf16Cases));

TEST_F(AssemblyListFile, InUtf16HasItsValuesConvertedExactlyAndTheBrokenOnesLeftOut) {
  // Notepad's "Unicode": little-endian with its mark, CR LF line ends.
  const std::u16string text = u"Assembly Caf\u00e9.dll\r\nAssembly \u4e00.dll\r\n"
                              u"Path C:\\\xd800x.dll\r\nAssembly Plain.dll\r\n";
  std::string bytes = "\xff\xfe";
  for (char16_t c : text) {
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  }
  fake::AddFile(kListFile, bytes);
  std::vector<Entry> entries;
  ListEncoding encoding = ListEncoding::Ansi;
  EXPECT_TRUE(ReadListFile(kListFile, platform::Encoding::Ansi, entries, &encoding));
  EXPECT_EQ(NamesOf(entries), (StringList{"Caf\xe9.dll", "Plain.dll"})); // U+4E00 has no 1252 form
  EXPECT_TRUE(ExplicitPathsOf(entries).empty()); // a surrogate alone is no text
  EXPECT_EQ(encoding, ListEncoding::Utf16LittleEndian);
  entries.clear();
  EXPECT_TRUE(ReadListFile(kListFile, platform::Encoding::Utf8, entries));
  EXPECT_EQ(NamesOf(entries), (StringList{"Caf\xc3\xa9.dll", "\xe4\xb8\x80.dll", "Plain.dll"}));
}

TEST_F(AssemblyListFile, WithoutAByteOrderMarkKeepsItsBytes) {
  fake::AddFile(kListFile, "Assembly Caf\xc3\xa9.dll\n");
  std::vector<Entry> entries;
  EXPECT_TRUE(ReadListFile(kListFile, platform::Encoding::Ansi, entries));
  EXPECT_EQ(NamesOf(entries), (StringList{"Caf\xc3\xa9.dll"}));
  EXPECT_TRUE(fake::CallsOf("ConvertCodePage").empty());
}

} // namespace
