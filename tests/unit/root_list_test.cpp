#include "dll/root_list.h"

#include "caller_image.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>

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
      {"", 31},                                // emptied by clear(): heap, capacity kept
      {std::string(kLongestRootText, 'x'), kLongestRootText}, // the longest text taken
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

// A list of three roots, changed in one place: whether it is still one the caller meant.
struct Damage {
  const char *what;
  std::function<void(CallerImage &, std::uint64_t list)> change;
  bool meant = false;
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
      {"none", [](CallerImage &, std::uint64_t) {}, true},
      {"a heap capacity far above the length",
       [&](CallerImage &image, std::uint64_t list) {
         setField(image, capacity(image, list, 1), 0x7FFFFFFF);
       },
       true},
      {"a text outside the caller's memory",
       [&](CallerImage &image, std::uint64_t list) {
         setField(image, Element(image, list, 1), 0xFFFF0000u);
       }},
      {"elements outside the caller's memory",
       [&](CallerImage &image, std::uint64_t list) {
         const std::uint64_t count = image.Load(list + image.Width()) - image.Load(list);
         setField(image, list, 0x1000);
         setField(image, list + image.Width(), 0x1000 + count);
       }},
      {"a part element at the end",
       [&](CallerImage &image, std::uint64_t list) {
         setField(image, list + image.Width(), image.Load(list + image.Width()) - 1);
       }},
      {"the last address before the first",
       [&](CallerImage &image, std::uint64_t list) {
         setField(image, list + image.Width(), image.Load(list) - image.ElementSize());
       }},
      {"an inline length beyond the capacity, past the element",
       [&](CallerImage &image, std::uint64_t list) {
         setField(image, length(image, list, 0), 16);
       }},
      {"a heap length beyond the capacity, within the caller's memory",
       [&](CallerImage &image, std::uint64_t list) {
         setField(image, capacity(image, list, 1), 16);
       }},
      {"a heap length beyond the caller's memory",
       [&](CallerImage &image, std::uint64_t list) {
         setField(image, length(image, list, 1), 0x7FFFFFFF);
       }},
      // MSVC's capacity is 15 at least: 15 while the text is inline.
      {"an inline capacity of 14",
       [&](CallerImage &image, std::uint64_t list) {
         setField(image, capacity(image, list, 2), 14);
       }},
      {"an empty text of capacity 0",
       [&](CallerImage &image, std::uint64_t list) {
         setField(image, length(image, list, 2), 0);
         setField(image, capacity(image, list, 2), 0);
       }},
      {"a heap length past the longest root text, within the capacity",
       [&](CallerImage &image, std::uint64_t list) {
         setField(image, length(image, list, 1), kLongestRootText + 1);
         setField(image, capacity(image, list, 1), kLongestRootText + 1);
       }},
  };
}

TEST_P(RootList, IsNoneTheCallerMeantWhereAnyElementCannotBeAnMsvcString) {
  for (const Damage &damage : Damages()) {
    SCOPED_TRACE(damage.what);
    CallerImage image(GetParam());
    const std::uint64_t list =
        image.PutList({{"A", 15}, {"a heap text of some length", 30}, {"C", 15}});
    damage.change(image, list);
    const std::optional<StringList> decoded = DecodeRootList(list, GetParam(), image.Reader());
    if (damage.meant) {
      EXPECT_EQ(decoded, (StringList{"A", "a heap text of some length", "C"}));
    } else {
      EXPECT_EQ(decoded, std::nullopt);
    }
  }
}

// std::vector<std::string> as libstdc++ (mingw-w64's g++) lays it out, with the same element size
// as MSVC's: the text's address, the length, then 16 bytes of inline text or the capacity. Its
// unused bytes are zero, as a fresh stack or heap often gives them.
std::uint64_t PutLibstdcxxList(CallerImage &image, const StringList &texts) {
  const std::size_t w = image.Width();
  std::vector<unsigned char> elements(texts.size() * image.ElementSize(), 0);
  std::vector<std::uint64_t> heapTexts;
  for (const std::string &text : texts) {
    heapTexts.push_back(text.size() > 15 ? image.Put(text.c_str(), text.size() + 1) : 0);
  }
  const std::uint64_t first = image.Put(elements.data(), elements.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const std::uint64_t at = first + i * image.ElementSize();
    const std::uint64_t buffer = at + 2 * w;
    image.Store(image.At(at + w), texts[i].size());
    if (heapTexts[i] != 0) {
      image.Store(image.At(at), heapTexts[i]);
      image.Store(image.At(buffer), texts[i].size());
    } else {
      image.Store(image.At(at), buffer);
      std::memcpy(image.At(buffer), texts[i].c_str(), texts[i].size() + 1);
    }
  }
  std::vector<unsigned char> record(3 * w);
  image.Store(record.data(), first);
  image.Store(record.data() + w, first + elements.size());
  image.Store(record.data() + 2 * w, first + elements.size());
  return image.Put(record.data(), record.size());
}

TEST_P(RootList, LaidOutByLibstdcxxIsNoneTheCallerMeant) {
  // Read as MSVC's, the README's root became one empty root (the current drive, walked whole) in
  // the 32-bit layout and garbage in the 64-bit one.
  for (const StringList &texts :
       {StringList{"C:\\Program Files\\Demo\\"}, StringList{"C:\\Demo\\"},
        StringList{"C:\\Demo\\", "D:\\Shared Assemblies\\"}, StringList{"C:\\"}, StringList{""}}) {
    SCOPED_TRACE(testing::PrintToString(texts));
    CallerImage image(GetParam());
    const std::uint64_t list = PutLibstdcxxList(image, texts);
    EXPECT_EQ(DecodeRootList(list, GetParam(), image.Reader()), std::nullopt);
  }
}

TEST_P(RootList, ThatIsEmptyDecodesToNothing) {
  CallerImage image(GetParam());
  EXPECT_EQ(DecodeRootList(image.PutList({}), GetParam(), image.Reader()), StringList());
  EXPECT_EQ(DecodeRootList(0, GetParam(), image.Reader()), StringList()); // no list at all
}

TEST(RootListMsvc64, ReadsEveryAddressAndNumberWhole) {
  // 64-bit fields cut to their low 32 bits would read the capacity 2^32 + 10 as 10, below any
  // MSVC capacity, the text's address as one below 4 GiB, and the length 2^32 + 1 as 1.
  CallerImage image(RootListLayout::Msvc64);
  const std::uint64_t list = image.PutList({{"A", 15}, {"a heap text of some length", 30}});
  const std::uint64_t second = image.Load(list) + image.ElementSize();
  image.Store(image.At(second + 24), 0x10000000Au);
  EXPECT_EQ(DecodeRootList(list, RootListLayout::Msvc64, image.Reader()),
            (StringList{"A", "a heap text of some length"}));
  image.Store(image.At(second + 16), 0x100000001u);
  EXPECT_EQ(DecodeRootList(list, RootListLayout::Msvc64, image.Reader()), std::nullopt);
}

} // namespace
