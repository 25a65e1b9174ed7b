#include "dll/root_list.h"

#include "caller_image.h"

#include <gtest/gtest.h>

#include <functional>

using namespace tovrik;
using tovrik::test_support::CallerImage;
using tovrik::test_support::Root;

namespace {

// Each case runs in both layouts: MSVC's 32-bit vector and its 64-bit one (x64's and ARM64's
// alike, which the x64 and ARM64 DLLs read), whose image lies above 4 GiB.
class RootList : public testing::TestWithParam<RootListLayout> {};

INSTANTIATE_TEST_SUITE_P(Layouts, RootList,
                         testing::Values(RootListLayout::Msvc32, RootListLayout::Msvc64),
                         [](const testing::TestParamInfo<RootListLayout> &info) {
                           return info.param == RootListLayout::Msvc64 ? "Msvc64" : "Msvc32";
                         });

TEST_P(RootList, DecodesInlineAndHeapTextsInOrder) {
  CallerImage image(GetParam());
  const std::vector<Root> roots = {
      {"D:\\Apps\\Demo\\", 15},                // inline
      {"", 15},                                // empty, inline
      {"E:\\Shared", 40},                      // heap, capacity above length
      {"C:\\Program Files\\Demo Product", 31}, // heap, full
      {std::string("ab\0cd", 5), 15},          // exactly length bytes, NUL included
      {"123456789012345", 15},                 // the longest inline text
      {"1234567890123456", 16},                // the shortest heap text
  };
  const std::uint64_t list = image.PutList(roots);
  const std::vector<unsigned char> before = image.Bytes();
  StringList expected;
  for (const Root &root : roots) {
    expected.push_back(root.text);
  }
  EXPECT_EQ(DecodeRootList(list, GetParam(), image.Reader()), expected);
  EXPECT_EQ(image.Bytes(), before);
}

// A list of three roots, changed in one place; what comes out of it.
struct Damage {
  const char *what;
  std::function<void(CallerImage &, std::uint64_t list)> change;
  StringList expected;
};

std::uint64_t Element(const CallerImage &image, std::uint64_t list, int index) {
  return image.Load(list) + index * image.ElementSize();
}

std::vector<Damage> Damages() {
  auto setField = [](CallerImage &image, std::uint64_t at, std::uint64_t value) {
    image.Store(image.At(at), value);
  };
  auto length = [](const CallerImage &image, std::uint64_t list, int index) {
    return Element(image, list, index) + 16;
  };
  auto capacity = [](const CallerImage &image, std::uint64_t list, int index) {
    return Element(image, list, index) + 16 + image.Width();
  };
  return {
      {"none", [](CallerImage &, std::uint64_t) {}, {"A", "a heap text of some length", "C"}},
      {"a text outside the caller's memory",
       [&](CallerImage &image, std::uint64_t list) {
         setField(image, Element(image, list, 1), 0xFFFF0000u);
       },
       {"A"}},
      {"elements outside the caller's memory",
       [&](CallerImage &image, std::uint64_t list) {
         const std::uint64_t count = image.Load(list + image.Width()) - image.Load(list);
         setField(image, list, 0x1000);
         setField(image, list + image.Width(), 0x1000 + count);
       },
       {}},
      {"a part element at the end",
       [&](CallerImage &image, std::uint64_t list) {
         setField(image, list + image.Width(), image.Load(list + image.Width()) - 1);
       },
       {"A", "a heap text of some length"}},
      {"the last address before the first",
       [&](CallerImage &image, std::uint64_t list) {
         setField(image, list + image.Width(), image.Load(list) - image.ElementSize());
       },
       {}},
      {"an inline length beyond the capacity, past the element",
       [&](CallerImage &image, std::uint64_t list) { setField(image, length(image, list, 0), 16); },
       {}},
      {"a heap length beyond the capacity, within the caller's memory",
       [&](CallerImage &image, std::uint64_t list) {
         setField(image, capacity(image, list, 1), 16);
       },
       {"A", "a heap text of some length", "C"}},
      {"a heap length beyond the caller's memory",
       [&](CallerImage &image, std::uint64_t list) {
         setField(image, length(image, list, 1), 0x7FFFFFFF);
       },
       {"A"}},
  };
}

TEST_P(RootList, StopsAtTheFirstElementOrTextThatCannotBeRead) {
  for (const Damage &damage : Damages()) {
    SCOPED_TRACE(damage.what);
    CallerImage image(GetParam());
    const std::uint64_t list =
        image.PutList({{"A", 15}, {"a heap text of some length", 30}, {"C", 15}});
    damage.change(image, list);
    EXPECT_EQ(DecodeRootList(list, GetParam(), image.Reader()), damage.expected);
  }
}

TEST_P(RootList, ThatIsEmptyDecodesToNothing) {
  CallerImage image(GetParam());
  EXPECT_TRUE(DecodeRootList(image.PutList({}), GetParam(), image.Reader()).empty());
  EXPECT_TRUE(DecodeRootList(0, GetParam(), image.Reader()).empty()); // no list at all
}

TEST(RootListMsvc64, ReadsEveryAddressAndNumberWhole) {
  // 64-bit fields cut to their low 32 bits would read the length 2^32 + 1 as 1, and the text's
  // address as one below 4 GiB.
  CallerImage image(RootListLayout::Msvc64);
  const std::uint64_t list = image.PutList({{"A", 15}, {"a heap text of some length", 30}});
  const std::uint64_t second = image.Load(list) + image.ElementSize();
  image.Store(image.At(second + 16), 0x100000001u);
  EXPECT_EQ(DecodeRootList(list, RootListLayout::Msvc64, image.Reader()), (StringList{"A"}));
}

} // namespace
