#include "assembly/image_file.h"
#include "assembly/image_headers.h"

#include "pe_image.h"
#include "platform/fake.h"

#include "printable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

using namespace tovrik;
using namespace tovrik::test_support;

namespace {

struct Reads {
  int count = 0;
  std::uint32_t largest = 0;
};

// The reader over a file's bytes, counting its reads; failAt: the read (from 0) that fails.
ImageHeaders ReadFrom(const std::string &file, Reads *reads = nullptr, int failAt = -1) {
  int made = 0;
  return ReadImageHeaders([&](std::uint32_t offset, std::uint32_t size, std::string &bytes) {
    if (reads != nullptr) {
      ++reads->count;
      reads->largest = std::max(reads->largest, size);
    }
    if (made++ == failAt) {
      return false;
    }
    bytes = offset < file.size() ? file.substr(offset, size) : std::string();
    return true;
  });
}

// An image as made, then damaged.
std::string Damaged(const ImageFields &fields, const std::function<void(ImageLayout &)> &damage) {
  ImageLayout image = MakeImage(fields);
  damage(image);
  return image.bytes;
}

std::string Cut(const ImageFields &fields, std::function<std::uint32_t(const ImageLayout &)> at) {
  return Damaged(fields, [&at](ImageLayout &image) { image.bytes.resize(at(image)); });
}

const ImageFields kAnyCpu;
const ImageFields kPlus = {kMagicPe32Plus, kMachineAmd64};

struct HeaderCase {
  const char *what;
  std::string file;
  ImageFault fault;
  ImageKind kind;
  std::uint16_t machine = 0;
  std::uint16_t magic = 0;
  std::uint32_t cliFlags = 0;
  const char *runtimeVersion = "";
};

void PrintTo(const HeaderCase &c, std::ostream *out) {
  *out << Printable(c.what);
}

constexpr std::uint32_t kIl = kCliIlOnly;
constexpr std::uint32_t kRequired = kCli32BitRequired;
constexpr std::uint32_t kPreferred = kCli32BitPreferred;
constexpr ImageFault kNone = ImageFault::None;
constexpr ImageKind kNot = ImageKind::NotAssembly;

const HeaderCase kHeaderCases[] = {
    // Each kind, as compilers make them.
    {.what = "AnyCPU",
     .file = ImageBytes(),
     .fault = kNone,
     .kind = ImageKind::AnyCpu,
     .machine = kMachineI386,
     .magic = kMagicPe32,
     .cliFlags = kIl,
     .runtimeVersion = "v4.0.30319"},
    {.what = "x86",
     .file = ImageBytes({kMagicPe32, kMachineI386, true, kIl | kRequired}),
     .fault = kNone,
     .kind = ImageKind::X86,
     .machine = kMachineI386,
     .magic = kMagicPe32,
     .cliFlags = kIl | kRequired,
     .runtimeVersion = "v4.0.30319"},
    {.what = "AnyCPU, 32-bit preferred",
     .file = ImageBytes({kMagicPe32, kMachineI386, true, kIl | kRequired | kPreferred}),
     .fault = kNone,
     .kind = ImageKind::AnyCpu32BitPreferred,
     .machine = kMachineI386,
     .magic = kMagicPe32,
     .cliFlags = kIl | kRequired | kPreferred,
     .runtimeVersion = "v4.0.30319"},
    {.what = "32-bit preferred without 32-bit required pins nothing",
     .file = ImageBytes({kMagicPe32, kMachineI386, true, kIl | kPreferred}),
     .fault = kNone,
     .kind = ImageKind::AnyCpu,
     .machine = kMachineI386,
     .magic = kMagicPe32,
     .cliFlags = kIl | kPreferred,
     .runtimeVersion = "v4.0.30319"},
    {.what = "mixed-mode for x86: no ILONLY",
     .file = ImageBytes({kMagicPe32, kMachineI386, true, 0x10}),
     .fault = kNone,
     .kind = ImageKind::X86,
     .machine = kMachineI386,
     .magic = kMagicPe32,
     .cliFlags = 0x10,
     .runtimeVersion = "v4.0.30319"},
    {.what = "x64",
     .file = ImageBytes(kPlus),
     .fault = kNone,
     .kind = ImageKind::X64,
     .machine = kMachineAmd64,
     .magic = kMagicPe32Plus,
     .cliFlags = kIl,
     .runtimeVersion = "v4.0.30319"},
    {.what = "mixed-mode for x64",
     .file = ImageBytes({kMagicPe32Plus, kMachineAmd64, true, 0}),
     .fault = kNone,
     .kind = ImageKind::X64,
     .machine = kMachineAmd64,
     .magic = kMagicPe32Plus,
     .cliFlags = 0,
     .runtimeVersion = "v4.0.30319"},
    {.what = "ARM64",
     .file = ImageBytes({kMagicPe32Plus, kMachineArm64}),
     .fault = kNone,
     .kind = ImageKind::Arm64,
     .machine = kMachineArm64,
     .magic = kMagicPe32Plus,
     .cliFlags = kIl,
     .runtimeVersion = "v4.0.30319"},
    {.what = "PE32 for 32-bit ARM",
     .file = ImageBytes({kMagicPe32, 0x01C4}),
     .fault = kNone,
     .kind = ImageKind::OtherMachine,
     .machine = 0x01C4,
     .magic = kMagicPe32,
     .cliFlags = kIl,
     .runtimeVersion = "v4.0.30319"},
    {.what = "PE32+ for x86",
     .file = ImageBytes({kMagicPe32Plus, kMachineI386}),
     .fault = kNone,
     .kind = ImageKind::OtherMachine,
     .machine = kMachineI386,
     .magic = kMagicPe32Plus,
     .cliFlags = kIl,
     .runtimeVersion = "v4.0.30319"},
    {.what = "runtime 2.0",
     .file = ImageBytes({kMagicPe32, kMachineI386, true, kIl, "v2.0.50727"}),
     .fault = kNone,
     .kind = ImageKind::AnyCpu,
     .machine = kMachineI386,
     .magic = kMagicPe32,
     .cliFlags = kIl,
     .runtimeVersion = "v2.0.50727"},
    {.what = "the headers past the first read",
     .file = ImageBytes({kMagicPe32, kMachineI386, true, kIl, "v4.0.30319", 0x1800, 0x3000}),
     .fault = kNone,
     .kind = ImageKind::AnyCpu,
     .machine = kMachineI386,
     .magic = kMagicPe32,
     .cliFlags = kIl,
     .runtimeVersion = "v4.0.30319"},
    {.what = "a CLI header across the end of the first read",
     .file = ImageBytes({kMagicPe32, kMachineI386, true, kIl, "v4.0.30319", 0x80, 0x1000 - 0x20}),
     .fault = kNone,
     .kind = ImageKind::AnyCpu,
     .machine = kMachineI386,
     .magic = kMagicPe32,
     .cliFlags = kIl,
     .runtimeVersion = "v4.0.30319"},

    // Files that are no .NET image.
    {.what = "an empty file", .file = "", .fault = ImageFault::NoDosHeader, .kind = kNot},
    {.what = "a text file named .dll",
     .file = "This is no library.\r\n",
     .fault = ImageFault::NoDosHeader,
     .kind = kNot},
    {.what = "MZ and nothing more", .file = "MZ", .fault = ImageFault::NoDosHeader, .kind = kNot},
    {.what = "a native DLL",
     .file = ImageBytes({kMagicPe32, kMachineI386, false}),
     .fault = ImageFault::NoCliHeader,
     .kind = kNot,
     .machine = kMachineI386,
     .magic = kMagicPe32},
    {.what = "a 16-bit program: no PE signature",
     .file = Damaged(kAnyCpu,
                     [](ImageLayout &i) { std::copy_n("NE", 2, i.bytes.begin() + i.peOffset); }),
     .fault = ImageFault::NoPeSignature,
     .kind = kNot},
    {.what = "a DOS header pointing past the end",
     .file = Damaged(kAnyCpu, [](ImageLayout &i) { Store32(i.bytes, 0x3C, 0x7FFFFFF0); }),
     .fault = ImageFault::NoPeSignature,
     .kind = kNot},
    {.what = "a DOS header pointing past 4 GiB",
     .file = Damaged(kAnyCpu, [](ImageLayout &i) { Store32(i.bytes, 0x3C, 0xFFFFFFF0); }),
     .fault = ImageFault::NoPeSignature,
     .kind = kNot},

    // Truncated and damaged headers.
    {.what = "cut inside the file header",
     .file = Cut(kAnyCpu, [](const ImageLayout &i) { return i.peOffset + 10; }),
     .fault = ImageFault::DamagedPeHeader,
     .kind = kNot},
    {.what = "cut inside the optional header",
     .file = Cut(kAnyCpu, [](const ImageLayout &i) { return i.optionalHeader + 100; }),
     .fault = ImageFault::DamagedPeHeader,
     .kind = kNot,
     .machine = kMachineI386,
     .magic = kMagicPe32},
    {.what = "an unknown optional header magic",
     .file = Damaged(kAnyCpu, [](ImageLayout &i) { Store16(i.bytes, i.optionalHeader, 0x0107); }),
     .fault = ImageFault::DamagedPeHeader,
     .kind = kNot,
     .machine = kMachineI386,
     .magic = 0x0107},
    {.what = "an optional header too small for its directories",
     .file = Damaged(kAnyCpu, [](ImageLayout &i) { Store16(i.bytes, i.peOffset + 20, 96); }),
     .fault = ImageFault::NoCliHeader,
     .kind = kNot,
     .machine = kMachineI386,
     .magic = kMagicPe32},
    {.what = "too few data directories for the COM descriptor",
     .file = Damaged(kAnyCpu, [](ImageLayout &i) { Store32(i.bytes, i.optionalHeader + 92, 14); }),
     .fault = ImageFault::NoCliHeader,
     .kind = kNot,
     .machine = kMachineI386,
     .magic = kMagicPe32},
    {.what = "an empty COM descriptor",
     .file = Damaged(
         kPlus, [](ImageLayout &i) { Store32(i.bytes, i.optionalHeader + 112 + 14 * 8 + 4, 0); }),
     .fault = ImageFault::NoCliHeader,
     .kind = kNot,
     .machine = kMachineAmd64,
     .magic = kMagicPe32Plus},
    {.what = "more sections than Windows loads",
     .file = Damaged(kAnyCpu, [](ImageLayout &i) { Store16(i.bytes, i.peOffset + 6, 97); }),
     .fault = ImageFault::DamagedPeHeader,
     .kind = kNot,
     .machine = kMachineI386,
     .magic = kMagicPe32},
    {.what = "a section table past the end of the file",
     .file = Damaged(kAnyCpu, [](ImageLayout &i) { Store16(i.bytes, i.peOffset + 6, 60); }),
     .fault = ImageFault::DamagedPeHeader,
     .kind = kNot,
     .machine = kMachineI386,
     .magic = kMagicPe32},

    // A CLI header pointing outside the file, or damaged.
    {.what = "a CLI header in no section",
     .file = Damaged(
         kAnyCpu, [](ImageLayout &i) { Store32(i.bytes, i.optionalHeader + 96 + 14 * 8, 0x9000); }),
     .fault = ImageFault::CliHeaderOutside,
     .kind = kNot,
     .machine = kMachineI386,
     .magic = kMagicPe32},
    {.what = "a CLI header in a section's zero-filled tail",
     .file = Damaged(kAnyCpu,
                     [](ImageLayout &i) {
                       Store32(i.bytes, i.sectionTable + 8, 0x1000);
                       Store32(i.bytes, i.sectionTable + 16, 4);
                     }),
     .fault = ImageFault::CliHeaderOutside,
     .kind = kNot,
     .machine = kMachineI386,
     .magic = kMagicPe32},
    {.what = "a section whose bytes lie past the end of the file",
     .file = Damaged(kAnyCpu,
                     [](ImageLayout &i) { Store32(i.bytes, i.sectionTable + 20, 0x7FFF0000); }),
     .fault = ImageFault::CliHeaderOutside,
     .kind = kNot,
     .machine = kMachineI386,
     .magic = kMagicPe32},
    {.what = "a file cut before its section's bytes",
     .file = Cut(kAnyCpu, [](const ImageLayout &i) { return i.cliHeader - 8; }),
     .fault = ImageFault::CliHeaderOutside,
     .kind = kNot,
     .machine = kMachineI386,
     .magic = kMagicPe32},
    {.what = "a CLI header cut short",
     .file = Cut(kAnyCpu, [](const ImageLayout &i) { return i.cliHeader + 40; }),
     .fault = ImageFault::DamagedCliHeader,
     .kind = kNot,
     .machine = kMachineI386,
     .magic = kMagicPe32},
    {.what = "a CLI header smaller than it must be",
     .file = Damaged(kAnyCpu, [](ImageLayout &i) { Store32(i.bytes, i.cliHeader, 20); }),
     .fault = ImageFault::DamagedCliHeader,
     .kind = kNot,
     .machine = kMachineI386,
     .magic = kMagicPe32},
    {.what = "metadata in no section",
     .file = Damaged(kAnyCpu, [](ImageLayout &i) { Store32(i.bytes, i.cliHeader + 8, 0x9000); }),
     .fault = ImageFault::NoMetadata,
     .kind = kNot,
     .machine = kMachineI386,
     .magic = kMagicPe32,
     .cliFlags = kIl},
    {.what = "metadata without its signature",
     .file = Damaged(kAnyCpu, [](ImageLayout &i) { i.bytes.replace(i.metadata, 4, "BSJC"); }),
     .fault = ImageFault::NoMetadata,
     .kind = kNot,
     .machine = kMachineI386,
     .magic = kMagicPe32,
     .cliFlags = kIl},
    {.what = "a version string longer than 255 bytes",
     .file = Damaged(kAnyCpu, [](ImageLayout &i) { Store32(i.bytes, i.metadata + 12, 260); }),
     .fault = ImageFault::NoMetadata,
     .kind = kNot,
     .machine = kMachineI386,
     .magic = kMagicPe32,
     .cliFlags = kIl},
    {.what = "a version string cut by the end of the file",
     .file = Cut(kAnyCpu, [](const ImageLayout &i) { return i.metadata + 20; }),
     .fault = ImageFault::NoMetadata,
     .kind = kNot,
     .machine = kMachineI386,
     .magic = kMagicPe32,
     .cliFlags = kIl},
    {.what = "a version string without its NUL",
     .file = Damaged(kAnyCpu, [](ImageLayout &i) { Store32(i.bytes, i.metadata + 12, 8); }),
     .fault = kNone,
     .kind = ImageKind::AnyCpu,
     .machine = kMachineI386,
     .magic = kMagicPe32,
     .cliFlags = kIl,
     .runtimeVersion = "v4.0.303"},
};

class HeaderCases : public testing::TestWithParam<HeaderCase> {};

TEST_P(HeaderCases, ReadEachFieldAndTheFirstFault) {
  const HeaderCase &c = GetParam();
  Reads reads;
  const ImageHeaders headers = ReadFrom(c.file, &reads);
  EXPECT_EQ(headers.fault, c.fault);
  EXPECT_EQ(KindOfImage(headers), c.kind);
  EXPECT_EQ(headers.peSignature,
            c.fault != ImageFault::NoDosHeader && c.fault != ImageFault::NoPeSignature);
  EXPECT_EQ(headers.machine, c.machine);
  EXPECT_EQ(headers.magic, c.magic);
  EXPECT_EQ(headers.cliHeader, c.cliFlags != 0 || c.kind != kNot);
  EXPECT_EQ(headers.cliFlags, c.cliFlags);
  EXPECT_EQ(headers.runtimeVersion, c.runtimeVersion);
  // Bounded, never the whole file: a few small reads.
  EXPECT_LE(reads.count, kMaxImageReads);
  EXPECT_LE(reads.largest, kMaxImageRead);
}

INSTANTIATE_TEST_SUITE_P(ImageHeaders, HeaderCases, testing::ValuesIn(kHeaderCases));

// A program is told by its file header's DLL bit alone, whatever else the image is; a file
// whose headers never got as far says nothing.
TEST(ImageHeaders, TellAProgramByItsFileHeader) {
  const auto with = [](std::uint16_t characteristics, std::uint16_t machine = kMachineI386) {
    ImageFields fields;
    fields.characteristics = characteristics;
    fields.machine = machine;
    return ReadFrom(ImageBytes(fields));
  };
  EXPECT_FALSE(IsProgram(with(0x2102)));
  EXPECT_TRUE(IsProgram(with(0x0102)));
  EXPECT_TRUE(IsProgram(with(0x0022, kMachineAmd64)));
  EXPECT_FALSE(IsProgram(with(0x2000)));
  EXPECT_EQ(with(0x0102).characteristics, 0x0102);
  EXPECT_FALSE(IsProgram(ReadFrom("MZ")));
  EXPECT_FALSE(IsProgram(ReadFrom(std::string(4096, '\0'))));
}

TEST(ImageHeaders, ReadASmallImageInOneReadAndALargeOneInAFew) {
  Reads small;
  ReadFrom(ImageBytes(), &small);
  EXPECT_EQ(small.count, 1);
  // Past the first 4 KiB: the PE headers, the section table, the CLI header, the metadata root.
  Reads large;
  std::string file =
      ImageBytes({kMagicPe32, kMachineI386, true, kIl, "v4.0.30319", 0x1800, 0x3000});
  file.append(50 * 1024 * 1024, '\0'); // IL and resources, never read
  EXPECT_EQ(ReadFrom(file, &large).fault, kNone);
  EXPECT_EQ(large.count, 5);
  EXPECT_LE(large.largest, kMaxImageRead);
}

TEST(ImageHeaders, CallAFileUnreadableWhereverAReadFails) {
  const std::string far = ImageBytes({kMagicPe32, kMachineI386, true, kIl, "v4", 0x1800, 0x3000});
  for (int failAt = 0; failAt < 5; ++failAt) {
    EXPECT_EQ(ReadFrom(far, nullptr, failAt).fault, ImageFault::Unreadable) << failAt;
  }
  // A reader that gives more than it was asked for is not believed.
  EXPECT_EQ(ReadImageHeaders([](std::uint32_t, std::uint32_t size, std::string &bytes) {
              bytes.assign(size + 1, 'M');
              return true;
            }).fault,
            ImageFault::Unreadable);
}

// One open, the reads, and one close, by UTF-8 path; what does not open says why.
TEST(ImageHeaders, ReadAFileThroughOneOpen) {
  fake::Reset();
  fake::AddFile("D:\\Caf\xe9\\A.dll", X64Image());
  fake::AddFile("D:\\Caf\xe9\\Locked.dll", AnyCpuImage());
  fake::AddDirectory("D:\\Caf\xe9\\Dir.dll");
  fake::Configure().inputOpenErrors["D:\\Caf\xc3\xa9\\Locked.dll"] = 32;
  const ImageFile image = ReadImageFile("D:\\Caf\xc3\xa9\\A.dll");
  EXPECT_FALSE(image.openError);
  EXPECT_EQ(KindOfImage(image.headers), ImageKind::X64);
  EXPECT_EQ(fake::CallsOf("OpenInputFile"), std::vector<std::string>{"D:\\Caf\xc3\xa9\\A.dll"});
  EXPECT_EQ(fake::CallsOf("ReadInputFile").size(), 1u);
  EXPECT_EQ(fake::CallsOf("CloseInputFile"), std::vector<std::string>{"D:\\Caf\xc3\xa9\\A.dll"});

  const std::pair<const char *, std::uint32_t> failing[] = {
      {"D:\\Caf\xc3\xa9\\Locked.dll", 32}, {"D:\\Caf\xc3\xa9\\Gone.dll", 2},
      {"D:\\Nowhere\\Gone.dll", 3},        {"D:\\Caf\xc3\xa9\\Dir.dll", 5},
      {"D:\\Caf\xc3\xa9\\NUL", 0},
  };
  for (const auto &[path, error] : failing) {
    EXPECT_EQ(ReadImageFile(path).openError, std::optional<std::uint32_t>(error)) << path;
  }
  EXPECT_EQ(fake::OpenInputFiles(), 0);
}

} // namespace
