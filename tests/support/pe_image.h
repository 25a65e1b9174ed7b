#pragma once

// Images made by hand for the fake file system and the header reader's tables: a DOS header, the
// PE headers with one section, and in that section's bytes a CLI header and a metadata root, laid
// out as compilers lay them out (mcs puts the CLI header 8 bytes into .text, which starts at file
// offset 0x200 and RVA 0x2000). The metadata is a bare root, or whole metadata made by
// metadata_image.h; a ManagedNativeHeader may follow it.

#include "assembly/image_headers.h"

#include <algorithm>
#include <cstdint>
#include <string>

namespace tovrik::test_support {

struct ImageFields {
  std::uint16_t magic = kMagicPe32;
  std::uint16_t machine = kMachineI386;
  bool cliHeader = true; // false: a native image, whose COM descriptor directory is empty
  std::uint32_t cliFlags = kCliIlOnly;
  std::string runtimeVersion = "v4.0.30319";
  std::uint32_t peOffset = 0x80;    // e_lfanew
  std::uint32_t rawPointer = 0x200; // where the section's bytes lie in the file
  std::string metadata = {};        // from the root on, in place of a bare root (runtimeVersion)
  std::string nativeHeader = {};    // the bytes the ManagedNativeHeader directory points at
  std::uint16_t characteristics = 0x2102; // the file header's: an executable DLL; 0x0102 a program
};

// Where each part lies in the file, for tests that damage one.
struct ImageLayout {
  std::string bytes;
  std::uint32_t peOffset = 0;
  std::uint32_t optionalHeader = 0;
  std::uint32_t sectionTable = 0;
  std::uint32_t cliHeader = 0;
  std::uint32_t metadata = 0;
  std::uint32_t nativeHeader = 0;
};

inline constexpr std::uint32_t kSectionRva = 0x2000;
inline constexpr std::uint32_t kCliHeaderRva = kSectionRva + 8;
inline constexpr std::uint32_t kMetadataRva = kSectionRva + 0x50;

inline void Store16(std::string &bytes, std::size_t at, std::uint32_t value) {
  bytes[at] = static_cast<char>(value & 0xFF);
  bytes[at + 1] = static_cast<char>((value >> 8) & 0xFF);
}

inline void Store32(std::string &bytes, std::size_t at, std::uint32_t value) {
  Store16(bytes, at, value & 0xFFFF);
  Store16(bytes, at + 2, value >> 16);
}

inline ImageLayout MakeImage(const ImageFields &fields) {
  ImageLayout image;
  const bool plus = fields.magic == kMagicPe32Plus;
  const std::uint32_t optionalSize = plus ? 240 : 224;
  const std::uint32_t directories = plus ? 112 : 96;
  image.peOffset = fields.peOffset;
  image.optionalHeader = fields.peOffset + 24;
  image.sectionTable = image.optionalHeader + optionalSize;
  image.cliHeader = fields.rawPointer + (kCliHeaderRva - kSectionRva);
  image.metadata = fields.rawPointer + (kMetadataRva - kSectionRva);
  const std::uint32_t metadataSize =
      fields.metadata.empty() ? 0x100 : static_cast<std::uint32_t>(fields.metadata.size());
  const std::uint32_t nativeHeaderRva = (kMetadataRva + metadataSize + 7) & ~7u;
  image.nativeHeader = fields.rawPointer + (nativeHeaderRva - kSectionRva);
  const std::uint32_t used =
      nativeHeaderRva - kSectionRva + static_cast<std::uint32_t>(fields.nativeHeader.size());
  const std::uint32_t sectionSize = std::max<std::uint32_t>(0x200, (used + 0x1FF) & ~0x1FFu);
  std::string &bytes = image.bytes;
  bytes.assign(fields.rawPointer + sectionSize, '\0');

  bytes[0] = 'M';
  bytes[1] = 'Z';
  Store32(bytes, 0x3C, fields.peOffset);
  bytes.replace(fields.peOffset, 4, std::string("PE\0\0", 4));
  Store16(bytes, fields.peOffset + 4, fields.machine);
  Store16(bytes, fields.peOffset + 6, 1); // sections
  Store16(bytes, fields.peOffset + 20, optionalSize);
  Store16(bytes, fields.peOffset + 22, fields.characteristics);

  Store16(bytes, image.optionalHeader, fields.magic);
  Store32(bytes, image.optionalHeader + 60, fields.rawPointer); // SizeOfHeaders
  Store32(bytes, image.optionalHeader + directories - 4, 16);
  if (fields.cliHeader) {
    Store32(bytes, image.optionalHeader + directories + 14 * 8, kCliHeaderRva);
    Store32(bytes, image.optionalHeader + directories + 14 * 8 + 4, 72);
  }

  bytes.replace(image.sectionTable, 5, ".text");
  Store32(bytes, image.sectionTable + 8, sectionSize);
  Store32(bytes, image.sectionTable + 12, kSectionRva);
  Store32(bytes, image.sectionTable + 16, sectionSize);
  Store32(bytes, image.sectionTable + 20, fields.rawPointer);

  if (fields.cliHeader) {
    Store32(bytes, image.cliHeader, 72);
    Store16(bytes, image.cliHeader + 4, 2);
    Store16(bytes, image.cliHeader + 6, 5);
    Store32(bytes, image.cliHeader + 8, kMetadataRva);
    Store32(bytes, image.cliHeader + 12, metadataSize);
    Store32(bytes, image.cliHeader + 16, fields.cliFlags);
    if (!fields.nativeHeader.empty()) {
      Store32(bytes, image.cliHeader + 64, nativeHeaderRva);
      Store32(bytes, image.cliHeader + 68, static_cast<std::uint32_t>(fields.nativeHeader.size()));
      bytes.replace(image.nativeHeader, fields.nativeHeader.size(), fields.nativeHeader);
    }

    if (!fields.metadata.empty()) {
      bytes.replace(image.metadata, fields.metadata.size(), fields.metadata);
      return image;
    }
    const std::uint32_t length = static_cast<std::uint32_t>(fields.runtimeVersion.size() + 4) & ~3u;
    Store32(bytes, image.metadata, 0x424A5342);
    Store16(bytes, image.metadata + 4, 1);
    Store16(bytes, image.metadata + 6, 1);
    Store32(bytes, image.metadata + 12, length);
    bytes.replace(image.metadata + 16, fields.runtimeVersion.size(), fields.runtimeVersion);
  }
  return image;
}

inline std::string ImageBytes(const ImageFields &fields = {}) {
  return MakeImage(fields).bytes;
}

// The kinds of image the suites list, one of each.
inline std::string AnyCpuImage() {
  return ImageBytes();
}
inline std::string X86Image() {
  return ImageBytes({kMagicPe32, kMachineI386, true, kCliIlOnly | kCli32BitRequired});
}
inline std::string X64Image() {
  return ImageBytes({kMagicPe32Plus, kMachineAmd64});
}
inline std::string Arm64Image() {
  return ImageBytes({kMagicPe32Plus, kMachineArm64});
}
inline std::string NativeImage() {
  return ImageBytes({kMagicPe32, kMachineI386, false});
}

} // namespace tovrik::test_support
