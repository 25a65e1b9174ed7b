#include "common/text.h"

#include <gtest/gtest.h>

using namespace tovrik;

namespace {

const LeadByteTest kShiftJis = [](unsigned char b) {
  return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
};

TEST(LastBackslash, IsFoundByAWalkFromTheFirstByte) {
  EXPECT_EQ(FindLastBackslash("x\x83\x95\x5c", kShiftJis), 3u);
  EXPECT_EQ(FindLastBackslash("D:\\\x83\x5c", kShiftJis), 2u);
  EXPECT_EQ(FindLastBackslash("D:\\\x83\x5c", NoLeadBytes), 4u);
  EXPECT_EQ(FindLastBackslash("\x83", kShiftJis), std::string_view::npos);
  EXPECT_EQ(FindLastBackslash("", NoLeadBytes), std::string_view::npos);
}

struct Utf16Case {
  const char *what;
  std::u16string utf16;
  std::optional<std::string> utf8;
};

void PrintTo(const Utf16Case &c, std::ostream *out) {
  *out << c.what;
}

const Utf16Case kUtf16Cases[] = {
    {.what = "nothing", .utf16 = u"", .utf8 = ""},
    {.what = "ASCII", .utf16 = u"C:\\a", .utf8 = "C:\\a"},
    {.what = "two bytes and three", .utf16 = u"\u00e9\u20ac", .utf8 = "\xc3\xa9\xe2\x82\xac"},
    {.what = "the last of each length",
     .utf16 = u"\u007f\u07ff\uffff",
     .utf8 = "\x7f\xdf\xbf\xef\xbf\xbf"},
    {.what = "a surrogate pair is one character of four bytes",
     .utf16 = u"\U0001F600",
     .utf8 = "\xf0\x9f\x98\x80"},
    {.what = "the highest character", .utf16 = u"\U0010FFFF", .utf8 = "\xf4\x8f\xbf\xbf"},
    {.what = "a lead surrogate at the end of the text",
     .utf16 = std::u16string(u"a\xd83d"),
     .utf8 = std::nullopt},
    {.what = "a lead surrogate before another character",
     .utf16 = std::u16string(u"\xd83d"
                             u"a"),
     .utf8 = std::nullopt},
    {.what = "two lead surrogates", .utf16 = std::u16string(u"\xd83d\xd83d"), .utf8 = std::nullopt},
    {.what = "a trail surrogate alone", .utf16 = std::u16string(u"\xde00"), .utf8 = std::nullopt},
    {.what = "a pair the wrong way round",
     .utf16 = std::u16string(u"\xde00\xd83d"),
     .utf8 = std::nullopt},
};

class Utf16Cases : public testing::TestWithParam<Utf16Case> {};

TEST_P(Utf16Cases, BecomeUtf8ExactlyOrNothing) {
  EXPECT_EQ(Utf8FromUtf16(GetParam().utf16), GetParam().utf8) << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(Text, Utf16Cases, testing::ValuesIn(kUtf16Cases));

TEST(Text, ShowsALoneSurrogateAsTheReplacementCharacter) {
  EXPECT_EQ(Utf8ShownFromUtf16(u"C:\\\u00e9"), "C:\\\xc3\xa9");
  EXPECT_EQ(Utf8ShownFromUtf16(std::u16string(u"a\xd83d")), "a\xef\xbf\xbd");
  EXPECT_EQ(Utf8ShownFromUtf16(std::u16string(u"\xde00\xd83d\xde00")),
            "\xef\xbf\xbd\xf0\x9f\x98\x80");
}

// How an exact conversion is asked of WideCharToMultiByte, as its documentation gives it: UTF-8
// and GB18030 refuse the best-fit flag and the default-character report, and the system's code
// page is the real one, 65001 where Windows 10 1903 and later offer UTF-8 for it. Wine takes the
// flag and the report for 65001 too, so no Wine row shows the refusal: this table is where it is.
TEST(Text, AsksForAnExactConversionAsTheRealCodePageTakesIt) {
  struct Case {
    unsigned codePage, ansi, oem;
    ExactConversion expected;
  };
  const Case cases[] = {
      {.codePage = 0,
       .ansi = 1252,
       .oem = 437,
       .expected = {.codePage = 1252, .check = ExactCheck::DefaultCharacterReport}},
      {.codePage = 0,
       .ansi = 65001,
       .oem = 65001,
       .expected = {.codePage = 65001, .check = ExactCheck::InvalidCharacterError}},
      {.codePage = 1,
       .ansi = 1252,
       .oem = 437,
       .expected = {.codePage = 437, .check = ExactCheck::DefaultCharacterReport}},
      {.codePage = 1,
       .ansi = 1252,
       .oem = 65001,
       .expected = {.codePage = 65001, .check = ExactCheck::InvalidCharacterError}},
      {.codePage = 932,
       .ansi = 1252,
       .oem = 437,
       .expected = {.codePage = 932, .check = ExactCheck::DefaultCharacterReport}},
      {.codePage = 65001,
       .ansi = 1252,
       .oem = 437,
       .expected = {.codePage = 65001, .check = ExactCheck::InvalidCharacterError}},
      {.codePage = 54936,
       .ansi = 1252,
       .oem = 437,
       .expected = {.codePage = 54936, .check = ExactCheck::InvalidCharacterError}},
  };
  for (const Case &c : cases) {
    const ExactConversion got = ExactConversionInto(c.codePage, c.ansi, c.oem);
    EXPECT_EQ(got.codePage, c.expected.codePage) << c.codePage << " " << c.ansi;
    EXPECT_EQ(got.check, c.expected.check) << c.codePage << " " << c.ansi;
  }
}

TEST(Text, ReadsNoUnitPastTheEndOfTheView) {
  // The view ends on a lead surrogate; the trail surrogate after it in memory is not its.
  const std::u16string buffer = u"a\U0001F600";
  EXPECT_EQ(Utf8FromUtf16(std::u16string_view(buffer.data(), 2)), std::nullopt);
  EXPECT_EQ(Utf8FromUtf16(std::u16string_view(buffer.data(), 1)), "a");
}

TEST(Text, ShowsUnprintableBytesByTheirValue) {
  EXPECT_EQ(ShowUnprintable("a\tb\x1f", false), "a<09>b<1F>");
  EXPECT_EQ(ShowUnprintable("\xe9", false), "\xe9");
  EXPECT_EQ(ShowUnprintable("\xe9", true), "<E9>");
}

// The rules that the walk, the resolution, the fake, the reports and the command lines share.
TEST(Text, NamesTheCharactersNoFileNameHolds) {
  for (const char32_t c : {U'\0', U'\x1f', U'\\', U'/', U':', U'*', U'?', U'"', U'<', U'>', U'|'}) {
    EXPECT_TRUE(NoFileNameHolds(c)) << static_cast<unsigned>(c);
  }
  for (const char32_t c : {U' ', U'.', U'a', U'~', U'\x7f', U'\xe9', U'\uff1a', U'\U0001F600'}) {
    EXPECT_FALSE(NoFileNameHolds(c)) << static_cast<unsigned>(c);
  }
}

TEST(Text, TellsAUtf8SequenceByItsFirstByte) {
  const std::pair<unsigned char, std::size_t> rows[] = {{0x00, 1}, {0x7F, 1}, {0x80, 0}, {0xBF, 0},
                                                        {0xC0, 2}, {0xDF, 2}, {0xE0, 3}, {0xEF, 3},
                                                        {0xF0, 4}, {0xF7, 4}, {0xF8, 0}, {0xFF, 0}};
  for (const auto &[first, length] : rows) {
    EXPECT_EQ(Utf8SequenceLength(first), length) << static_cast<unsigned>(first);
  }
}

TEST(Text, QuotesAnArgumentSoThatItEndsWhereTheTextDoes) {
  EXPECT_EQ(QuotedArgument("C:\\a b"), "\"C:\\a b\"");
  EXPECT_EQ(QuotedArgument("C:\\a\\"), "\"C:\\a\\\\\"");
  EXPECT_EQ(QuotedArgument("\\\\s\\x\\\\"), "\"\\\\s\\x\\\\\\\\\"");
  EXPECT_EQ(QuotedArgument(""), "\"\"");
}

} // namespace
