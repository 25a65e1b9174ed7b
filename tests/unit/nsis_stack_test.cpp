#include "dll/nsis_stack.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

using namespace tovrik::nsis;

namespace {

std::string LittleEndian(std::uint64_t value, std::size_t width) {
  std::string bytes;
  for (std::size_t i = 0; i < width; ++i) {
    bytes.push_back(static_cast<char>(value >> (8 * i) & 0xFF));
  }
  return bytes;
}

std::string Units(std::u16string_view text) {
  std::string bytes;
  for (char16_t unit : text) {
    bytes += LittleEndian(unit, 2);
  }
  return bytes;
}

// A flags block whose every int tells its own place: field k holds 0x0101 * (k + 1), and a
// negative number where asked.
std::string FlagsBlock(Flag negative = Flag::Count) {
  std::string bytes;
  for (std::size_t k = 0; k < kFlagCount; ++k) {
    const std::int32_t value = static_cast<Flag>(k) == negative ? -2 : 0x0101 * (k + 1);
    bytes += LittleEndian(static_cast<std::uint32_t>(value), 4);
  }
  return bytes;
}

TEST(NsisFlags, ReadEachFieldAtItsDocumentedPlace) {
  struct Place {
    Flag flag;
    std::size_t offset;
  };
  // The byte offsets that the order of exec_flags_t gives each field the plug-in uses or may.
  const Place places[] = {
      {.flag = Flag::AutoClose, .offset = 0},     {.flag = Flag::ExecError, .offset = 8},
      {.flag = Flag::Abort, .offset = 12},        {.flag = Flag::PluginApiVersion, .offset = 28},
      {.flag = Flag::Silent, .offset = 32},       {.flag = Flag::ErrorLevel, .offset = 44},
      {.flag = Flag::AlterRegView, .offset = 48}, {.flag = Flag::StatusUpdate, .offset = 52}};
  const std::optional<ExecFlags> flags = DecodeExecFlags(FlagsBlock());
  ASSERT_TRUE(flags);
  for (const Place &place : places) {
    EXPECT_EQ(FlagOffset(place.flag), place.offset);
    EXPECT_EQ((*flags)[place.flag], static_cast<std::int32_t>(0x0101 * (place.offset / 4 + 1)));
  }
  EXPECT_EQ(kExecFlagsSize, 56u);
}

TEST(NsisFlags, ReadNegativeIntsAndRefuseAShortBlock) {
  EXPECT_EQ((*DecodeExecFlags(FlagsBlock(Flag::StatusUpdate)))[Flag::StatusUpdate], -2);
  EXPECT_FALSE(DecodeExecFlags(FlagsBlock().substr(0, kExecFlagsSize - 1)));
  EXPECT_TRUE(DecodeExecFlags(FlagsBlock() + "more")); // a later NSIS may add fields
}

TEST(NsisFlags, TellSetDetailsPrintsModes) {
  struct Mode {
    const char *name;
    std::int32_t statusUpdate;
    bool list;
    bool text;
  };
  const Mode modes[] = {
      {.name = "both", .statusUpdate = 0, .list = true, .text = true},
      {.name = "textonly", .statusUpdate = 2, .list = false, .text = true},
      {.name = "listonly", .statusUpdate = 4, .list = true, .text = false},
      {.name = "none", .statusUpdate = 6, .list = false, .text = false},
      {.name = "bit 1 is no mode of the details", .statusUpdate = 1, .list = true, .text = true},
      {.name = "none with bit 1", .statusUpdate = 7, .list = false, .text = false}};
  for (const Mode &mode : modes) {
    SCOPED_TRACE(mode.name);
    const DetailsPrint print = DecodeDetailsPrint(mode.statusUpdate);
    EXPECT_EQ(print.list, mode.list);
    EXPECT_EQ(print.text, mode.text);
  }
}

// Each case in both layouts: a 32-bit installer's and a 64-bit one's.
class NsisLayouts : public testing::TestWithParam<Layout> {
protected:
  std::size_t Width() const { return AddressWidth(GetParam()); }
};

INSTANTIATE_TEST_SUITE_P(Layouts, NsisLayouts, testing::Values(Layout::Bits32, Layout::Bits64),
                         [](const testing::TestParamInfo<Layout> &info) {
                           return info.param == Layout::Bits64 ? "Bits64" : "Bits32";
                         });

TEST_P(NsisLayouts, ReadExtraParametersAsFourAddresses) {
  const std::uint64_t high = Width() == 8 ? 0x00007FF612345678 : 0x12345678;
  const std::string bytes = LittleEndian(high, Width()) + LittleEndian(0x1111, Width()) +
                            LittleEndian(0x2222, Width()) + LittleEndian(0x3333, Width());
  ASSERT_EQ(ExtraParametersSize(GetParam()), 4 * Width());
  const std::optional<ExtraParameters> extra = DecodeExtraParameters(bytes, GetParam());
  ASSERT_TRUE(extra);
  EXPECT_EQ(extra->execFlags, high);
  EXPECT_EQ(extra->executeCodeSegment, 0x1111u);
  EXPECT_EQ(extra->validateFilename, 0x2222u);
  EXPECT_EQ(extra->registerPluginCallback, 0x3333u);
  EXPECT_FALSE(DecodeExtraParameters(bytes.substr(0, bytes.size() - 1), GetParam()));
}

TEST_P(NsisLayouts, SizeEntriesAsNsisAllocatesThem) {
  // sizeof(stack_t): an address and one unit, padded to the address width.
  EXPECT_EQ(StackHeaderSize(GetParam()), Width() == 8 ? 16u : 8u);
  EXPECT_EQ(StackEntrySize(GetParam(), 1024), StackHeaderSize(GetParam()) + 2048);
  EXPECT_EQ(StackEntryReadSize(GetParam(), 1024), Width() + 2048);
}

TEST_P(NsisLayouts, ReadAnEntrysNextAndItsTextUpToTheNul) {
  struct Case {
    const char *what;
    std::u16string units; // the string_size units after the address
    std::u16string text;
  };
  const Case cases[] = {
      {.what = "a NUL, then what an earlier text left",
       .units = std::u16string(u"--list x\0old", 12),
       .text = u"--list x"},
      {.what = "no NUL within string_size", .units = u"abcd", .text = u"abcd"},
      {.what = "a pair outside the BMP, and a unit past ASCII",
       .units = u"\U0001F600\u00e9",
       .text = u"\U0001F600\u00e9"},
      {.what = "empty", .units = std::u16string(u"\0\0\0\0", 4), .text = u""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::uint64_t next = Width() == 8 ? 0x0000012345678AB0 : 0x00AB1230;
    const std::string bytes = LittleEndian(next, Width()) + Units(c.units);
    const std::optional<StackEntry> entry = DecodeStackEntry(bytes, GetParam(), c.units.size());
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->next, next);
    EXPECT_EQ(entry->text, c.text);
    EXPECT_FALSE(DecodeStackEntry(bytes.substr(0, bytes.size() - 1), GetParam(), c.units.size()));
  }
}

TEST_P(NsisLayouts, WriteAnEntryAsTheInstallerReadsOne) {
  const std::uint64_t next = Width() == 8 ? 0x00007FF600001000 : 0x00401000;
  const std::string bytes = EncodeStackEntry(next, u"1", GetParam(), 8);
  ASSERT_EQ(bytes.size(), StackEntrySize(GetParam(), 8));
  EXPECT_EQ(bytes.substr(0, Width()), LittleEndian(next, Width()));
  EXPECT_EQ(bytes.substr(Width()), Units(u"1") + std::string(bytes.size() - Width() - 2, '\0'));
  const std::optional<StackEntry> back = DecodeStackEntry(bytes, GetParam(), 8);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->next, next);
  EXPECT_EQ(back->text, u"1");
}

TEST_P(NsisLayouts, CutATextTooLongForTheInstallersStrings) {
  struct Case {
    const char *what;
    std::u16string text;
    std::size_t stringSize;
    std::u16string kept;
  };
  const Case cases[] = {
      {.what = "fits with its NUL", .text = u"abc", .stringSize = 4, .kept = u"abc"},
      {.what = "one unit too long", .text = u"abcd", .stringSize = 4, .kept = u"abc"},
      {.what = "a pair that would lose its low half",
       .text = u"ab\U0001F600",
       .stringSize = 4,
       .kept = u"ab"},
      {.what = "a pair that fits", .text = u"a\U0001F600", .stringSize = 4, .kept = u"a\U0001F600"},
      {.what = "room for the NUL only", .text = u"abc", .stringSize = 1, .kept = u""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string bytes = EncodeStackEntry(0, c.text, GetParam(), c.stringSize);
    const std::optional<StackEntry> back = DecodeStackEntry(bytes, GetParam(), c.stringSize);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->text, c.kept);
    EXPECT_EQ(bytes[Width() + 2 * c.kept.size()], '\0'); // NUL-terminated within string_size
  }
  EXPECT_EQ(EncodeStackEntry(0, u"abc", GetParam(), 0), "");
}

} // namespace
