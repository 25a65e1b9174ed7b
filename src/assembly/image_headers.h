#pragma once

#include <cstdint>
#include <functional>
#include <string>

// What a file is as a .NET image, from its headers alone: the PE headers (PE/COFF), the CLI header
// the COM descriptor directory points at, and the metadata root (ECMA-335 II.24.2.1, II.25). A
// native image serves only processes of its own kind, so this decides which ngens can serve a
// file; ngen itself would fail on the others.

namespace tovrik {

inline constexpr std::uint16_t kMachineI386 = 0x014C;
inline constexpr std::uint16_t kMachineAmd64 = 0x8664;
inline constexpr std::uint16_t kMachineArm64 = 0xAA64;
inline constexpr std::uint16_t kMagicPe32 = 0x010B;
inline constexpr std::uint16_t kMagicPe32Plus = 0x020B;
inline constexpr std::uint32_t kCliIlOnly = 0x00000001;
inline constexpr std::uint32_t kCli32BitRequired = 0x00000002;
inline constexpr std::uint32_t kCliIlLibrary = 0x00000004; // precompiled: a ReadyToRun image

inline constexpr std::uint32_t kCli32BitPreferred = 0x00020000;

// The first thing wrong with the file as a .NET image, in the order the headers are read.
enum class ImageFault {
  None,
  Unreadable,       // a read failed
  NoDosHeader,      // shorter than a DOS header, or no "MZ"
  NoPeSignature,    // no "PE\0\0" where the DOS header points
  DamagedPeHeader,  // the file or optional header cut short, an unknown magic, over 96 sections
  NoCliHeader,      // no COM descriptor directory, or an empty one: a native image
  CliHeaderOutside, // the CLI header is in no section's bytes, or past the end of the file
  DamagedCliHeader, // the CLI header cut short, or smaller than it says it must be
  NoMetadata,       // the metadata root outside the file, without its signature, or cut short
};

// Each field as far as the headers were read before the fault.
struct ImageHeaders {
  ImageFault fault = ImageFault::None;
  bool peSignature = false;
  std::uint16_t machine = 0;
  std::uint16_t characteristics = 0; // the file header's
  std::uint16_t magic = 0;           // kMagicPe32 or kMagicPe32Plus, or what stood there
  bool cliHeader = false;
  std::uint32_t cliFlags = 0;
  std::string runtimeVersion; // the metadata root's version string, up to its NUL
  // Where the metadata lies in the file (its size as the CLI header gives it, as far as its
  // section's bytes go), for the metadata reader; and the ManagedNativeHeader likewise, where the
  // CLI header names one in a section's bytes (size 0: none).
  std::uint64_t metadataOffset = 0;
  std::uint32_t metadataSize = 0;
  std::uint64_t nativeHeaderOffset = 0;
  std::uint32_t nativeHeaderSize = 0;
};

// Up to size bytes of the file from offset into bytes, fewer where the file ends before; false
// where they cannot be read.
using ReadFileAt =
    std::function<bool(std::uint32_t offset, std::uint32_t size, std::string &bytes)>;

// The largest read ReadImageHeaders asks for, and how many it makes at most: the first 4 KiB,
// which hold every header of a small image, and where a large one keeps them further in, the PE
// headers, the section table, the CLI header and the metadata root. Never the whole file.
inline constexpr std::uint32_t kMaxImageRead = 4096;
inline constexpr int kMaxImageReads = 5;

// firstBytes: where given, the first read's bytes (the first kMaxImageRead bytes of the file, or
// all of a shorter one), which the metadata reader then needs not read again.
ImageHeaders ReadImageHeaders(const ReadFileAt &read, std::string *firstBytes = nullptr);

// Which processes an image's native code can serve. 32BITREQUIRED alone pins an image to x86,
// with 32BITPREFERRED it still runs anywhere (it only prefers a 32-bit process when it starts one);
// an image with native code (no ILONLY) has the machine of its PE headers.
enum class ImageKind {
  NotAssembly,  // a fault, or no CLI header
  OtherMachine, // a .NET image for a machine no framework of Windows runs
  AnyCpu,
  AnyCpu32BitPreferred,
  X86,
  X64,
  Arm64,
};
ImageKind KindOfImage(const ImageHeaders &headers);

// An image whose file header does not mark it a DLL (IMAGE_FILE_DLL, 0x2000: "Such files are
// considered executable files for almost all purposes, although they cannot be directly run"): a
// program, which a process starts with. Its extension says nothing the header does not.
inline constexpr std::uint16_t kImageFileDll = 0x2000;
inline bool IsProgram(const ImageHeaders &headers) {
  return headers.peSignature && (headers.characteristics & kImageFileDll) == 0;
}

} // namespace tovrik
