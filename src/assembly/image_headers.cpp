#include "assembly/image_headers.h"

#include "assembly/image_bytes.h"

#include <algorithm>
#include <limits>
#include <optional>

namespace tovrik {

namespace {

constexpr std::uint32_t kDosHeaderSize = 64;
constexpr std::uint32_t kNewHeaderOffsetAt = 0x3C; // e_lfanew
constexpr std::uint32_t kFileHeaderSize = 24;      // the signature and the COFF file header
constexpr std::uint32_t kSectionHeaderSize = 40;
// The optional header as far as its data directories reach the COM descriptor's entry, in PE32+
// (whose 64-bit fields put them 16 bytes further than in PE32).
constexpr std::uint32_t kOptionalHeaderRead = 112 + 16 * 8;
constexpr std::uint32_t kMaxSections = 96; // the most the Windows loader takes
constexpr std::uint32_t kComDescriptorDirectory = 14;
constexpr std::uint32_t kCliHeaderSize = 72;
constexpr std::uint32_t kMetadataSignature = 0x424A5342; // "BSJB"
constexpr std::uint32_t kMetadataRootSize = 16;          // up to the version string
constexpr std::uint32_t kMaxVersionLength = 256;         // 255 bytes with the NUL, rounded up to 4

constexpr std::uint32_t kCliMetadataAt = 8;
constexpr std::uint32_t kCliManagedNativeHeaderAt = 64;

// The file as far as it has been read: the first kMaxImageRead bytes (all of a shorter file),
// and what lies past them by a read of its own.
struct Source {
  const ReadFileAt &read;
  std::string window;
};

// The bytes [offset, offset + size) into bytes, fewer where the file ends first; false where a
// read failed.
bool Fetch(const Source &source, std::uint64_t offset, std::uint32_t size, std::string &bytes) {
  bytes.clear();
  const std::string &window = source.window;
  if (offset + size <= window.size() || window.size() < kMaxImageRead) {
    if (offset < window.size()) {
      bytes = window.substr(static_cast<std::size_t>(offset), size);
    }
    return true;
  }
  if (offset > std::numeric_limits<std::uint32_t>::max()) {
    return true; // past the end of any file that is an image
  }
  return source.read(static_cast<std::uint32_t>(offset), size, bytes) && bytes.size() <= size;
}

// Where an address relative to the image's base lies in the file: in the raw bytes of the section
// that holds it, with how many of them follow it there. Nullopt where no section's bytes in the
// file hold it (the loader would give zeros there, or nothing).
struct FileRange {
  std::uint64_t offset = 0;
  std::uint32_t rawBytesLeft = 0;
};

std::optional<FileRange> FileRangeOf(const std::string &sections, std::uint32_t rva) {
  for (std::size_t at = 0; at + kSectionHeaderSize <= sections.size(); at += kSectionHeaderSize) {
    const std::uint32_t virtualAddress = Load32(sections, at + 12);
    const std::uint32_t rawSize = Load32(sections, at + 16);
    const std::uint32_t rawPointer = Load32(sections, at + 20);
    if (rva >= virtualAddress && rva - virtualAddress < rawSize) {
      return FileRange{std::uint64_t{rawPointer} + (rva - virtualAddress),
                       rawSize - (rva - virtualAddress)};
    }
  }
  return std::nullopt;
}

std::optional<std::uint64_t> FileOffsetOf(const std::string &sections, std::uint32_t rva) {
  const std::optional<FileRange> range = FileRangeOf(sections, rva);
  return range ? std::optional<std::uint64_t>(range->offset) : std::nullopt;
}

// Reads on from the section table: the CLI header, then the metadata root.
void ReadCliHeaders(const Source &source, const std::string &sections, std::uint32_t cliRva,
                    ImageHeaders &headers) {
  const std::optional<std::uint64_t> cliOffset = FileOffsetOf(sections, cliRva);
  std::string cli;
  if (cliOffset && !Fetch(source, *cliOffset, kCliHeaderSize, cli)) {
    headers.fault = ImageFault::Unreadable;
    return;
  }
  if (!cliOffset || cli.empty()) {
    headers.fault = ImageFault::CliHeaderOutside;
    return;
  }
  if (cli.size() < kCliHeaderSize || Load32(cli, 0) < kCliHeaderSize) {
    headers.fault = ImageFault::DamagedCliHeader;
    return;
  }
  headers.cliHeader = true;
  headers.cliFlags = Load32(cli, 16);
  if (const std::uint32_t size = Load32(cli, kCliManagedNativeHeaderAt + 4); size != 0) {
    if (const auto range = FileRangeOf(sections, Load32(cli, kCliManagedNativeHeaderAt))) {
      headers.nativeHeaderOffset = range->offset;
      headers.nativeHeaderSize = std::min(size, range->rawBytesLeft);
    }
  }

  const std::optional<FileRange> metadata = FileRangeOf(sections, Load32(cli, kCliMetadataAt));
  const std::optional<std::uint64_t> rootOffset =
      metadata ? std::optional<std::uint64_t>(metadata->offset) : std::nullopt;
  std::string root;
  if (rootOffset && !Fetch(source, *rootOffset, kMetadataRootSize + kMaxVersionLength, root)) {
    headers.fault = ImageFault::Unreadable;
    return;
  }
  if (!rootOffset || root.size() < kMetadataRootSize || Load32(root, 0) != kMetadataSignature) {
    headers.fault = ImageFault::NoMetadata;
    return;
  }
  const std::uint32_t length = Load32(root, 12);
  if (length > kMaxVersionLength || root.size() < kMetadataRootSize + length) {
    headers.fault = ImageFault::NoMetadata;
    return;
  }
  const std::string version = root.substr(kMetadataRootSize, length);
  headers.runtimeVersion = version.substr(0, version.find('\0'));
  headers.metadataOffset = *rootOffset;
  headers.metadataSize = std::min(Load32(cli, kCliMetadataAt + 4), metadata->rawBytesLeft);
}

} // namespace

ImageHeaders ReadImageHeaders(const ReadFileAt &read, std::string *firstBytes) {
  ImageHeaders headers;
  Source source{read, {}};
  if (!read(0, kMaxImageRead, source.window) || source.window.size() > kMaxImageRead) {
    source.window.clear();
    headers.fault = ImageFault::Unreadable;
    return headers;
  }
  if (firstBytes != nullptr) {
    *firstBytes = source.window;
  }
  const std::string &dos = source.window;
  if (dos.size() < kDosHeaderSize || dos[0] != 'M' || dos[1] != 'Z') {
    headers.fault = ImageFault::NoDosHeader;
    return headers;
  }
  const std::uint64_t peOffset = Load32(dos, kNewHeaderOffsetAt);
  // The file header and as much of the optional header as holds the COM descriptor's entry of
  // its data directories, in one read.
  std::string pe;
  if (!Fetch(source, peOffset, kFileHeaderSize + kOptionalHeaderRead, pe)) {
    headers.fault = ImageFault::Unreadable;
    return headers;
  }
  if (pe.size() < 4 || pe.compare(0, 4, std::string("PE\0\0", 4)) != 0) {
    headers.fault = ImageFault::NoPeSignature;
    return headers;
  }
  headers.peSignature = true;
  if (pe.size() < kFileHeaderSize) {
    headers.fault = ImageFault::DamagedPeHeader;
    return headers;
  }
  headers.machine = Load16(pe, 4);
  headers.characteristics = Load16(pe, 22);
  const std::uint32_t sectionCount = Load16(pe, 6);
  const std::uint32_t optionalSize = Load16(pe, 20);
  const std::string optional =
      pe.substr(kFileHeaderSize, std::min(optionalSize, kOptionalHeaderRead));
  headers.magic = optional.size() < 2 ? 0 : Load16(optional, 0);
  if ((headers.magic != kMagicPe32 && headers.magic != kMagicPe32Plus) ||
      optional.size() < std::min(optionalSize, kOptionalHeaderRead) ||
      sectionCount > kMaxSections) {
    headers.fault = ImageFault::DamagedPeHeader;
    return headers;
  }
  const std::uint32_t directories = headers.magic == kMagicPe32 ? 96 : 112;
  const std::uint32_t entry = directories + kComDescriptorDirectory * 8;
  if (optionalSize < directories || Load32(optional, directories - 4) <= kComDescriptorDirectory ||
      optionalSize < entry + 8 || Load32(optional, entry) == 0 ||
      Load32(optional, entry + 4) == 0) {
    headers.fault = ImageFault::NoCliHeader;
    return headers;
  }
  const std::uint32_t cliRva = Load32(optional, entry);

  std::string sections;
  if (!Fetch(source, peOffset + kFileHeaderSize + optionalSize, sectionCount * kSectionHeaderSize,
             sections)) {
    headers.fault = ImageFault::Unreadable;
    return headers;
  }
  if (sections.size() < sectionCount * kSectionHeaderSize) {
    headers.fault = ImageFault::DamagedPeHeader;
    return headers;
  }
  ReadCliHeaders(source, sections, cliRva, headers);
  return headers;
}

ImageKind KindOfImage(const ImageHeaders &headers) {
  if (headers.fault != ImageFault::None || !headers.cliHeader) {
    return ImageKind::NotAssembly;
  }
  const std::uint32_t flags = headers.cliFlags;
  if (headers.magic == kMagicPe32Plus) {
    return headers.machine == kMachineAmd64   ? ImageKind::X64
           : headers.machine == kMachineArm64 ? ImageKind::Arm64
                                              : ImageKind::OtherMachine;
  }
  if (headers.machine != kMachineI386) {
    return ImageKind::OtherMachine;
  }
  if ((flags & kCliIlOnly) == 0) {
    return ImageKind::X86; // native code for x86 beside the IL
  }
  switch (flags & (kCli32BitRequired | kCli32BitPreferred)) {
  case kCli32BitRequired:
    return ImageKind::X86;
  case kCli32BitRequired | kCli32BitPreferred:
    return ImageKind::AnyCpu32BitPreferred;
  default:
    // 32BITPREFERRED is defined only beside 32BITREQUIRED; alone it pins nothing.
    return ImageKind::AnyCpu;
  }
}

} // namespace tovrik
