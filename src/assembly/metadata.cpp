#include "assembly/metadata.h"

#include "assembly/image_bytes.h"
#include "common/text.h"

#include <algorithm>
#include <bitset>
#include <limits>
#include <optional>
#include <tuple>
#include <utility>

namespace tovrik {

namespace {

constexpr std::uint32_t kPageSize = kMaxImageRead;
// The root and its stream headers are read from the first 1 KiB of the metadata: the version
// string takes at most 256 bytes, and the five streams of II.24.2.2 take 80 more.
constexpr std::uint32_t kMaxRootRead = 1024;
constexpr std::uint32_t kMaxStreamName = 32; // with its NUL (II.24.2.2)
// A name longer than this is kept as its first bytes: no name compared is that long.
constexpr std::size_t kMaxName = 1024;
// How much of an attribute's value is read: the prolog, the string's length and a framework's
// name, which is never longer than 255 bytes.
constexpr std::uint32_t kMaxValueRead = 2 + 2 + 255;

// The tables (II.22), by number.
enum : unsigned {
  kModule = 0x00,
  kTypeRef = 0x01,
  kTypeDef = 0x02,
  kFieldPtr = 0x03,
  kField = 0x04,
  kMethodPtr = 0x05,
  kMethodDef = 0x06,
  kParamPtr = 0x07,
  kParam = 0x08,
  kInterfaceImpl = 0x09,
  kMemberRef = 0x0A,
  kConstant = 0x0B,
  kCustomAttribute = 0x0C,
  kFieldMarshal = 0x0D,
  kDeclSecurity = 0x0E,
  kClassLayout = 0x0F,
  kFieldLayout = 0x10,
  kStandAloneSig = 0x11,
  kEventMap = 0x12,
  kEventPtr = 0x13,
  kEvent = 0x14,
  kPropertyMap = 0x15,
  kPropertyPtr = 0x16,
  kProperty = 0x17,
  kMethodSemantics = 0x18,
  kMethodImpl = 0x19,
  kModuleRef = 0x1A,
  kTypeSpec = 0x1B,
  kImplMap = 0x1C,
  kFieldRva = 0x1D,
  kEncLog = 0x1E,
  kEncMap = 0x1F,
  kAssembly = 0x20,
  kAssemblyProcessor = 0x21,
  kAssemblyOs = 0x22,
  kAssemblyRef = 0x23,
  kFile = 0x26,
  kExportedType = 0x27,
  kManifestResource = 0x28,
  kGenericParam = 0x2A,
  kMethodSpec = 0x2B,
  kGenericParamConstraint = 0x2C,
};
// Every table up to the last one read is sized, since each lies after all present ones before it.
constexpr unsigned kSizedTables = kAssemblyRef + 1;
constexpr unsigned kUnused = 0xFF; // a tag of a coded index that names no table

// The coded indexes (II.24.2.6): how many low bits are the tag, and the table of each tag.
enum Coded : unsigned char {
  kTypeDefOrRef,
  kHasConstant,
  kHasCustomAttribute,
  kHasFieldMarshal,
  kHasDeclSecurity,
  kMemberRefParent,
  kHasSemantics,
  kMethodDefOrRef,
  kMemberForwarded,
  kImplementation,
  kCustomAttributeType,
  kResolutionScope,
  kTypeOrMethodDef,
};

struct CodedTables {
  unsigned bits;
  unsigned count;
  unsigned char tables[22];
};

constexpr CodedTables kCodedTables[] = {
    {2, 3, {kTypeDef, kTypeRef, kTypeSpec}},
    {2, 3, {kField, kParam, kProperty}},
    {5, 22, {kMethodDef,        kField,        kTypeRef,
             kTypeDef,          kParam,        kInterfaceImpl,
             kMemberRef,        kModule,       kDeclSecurity,
             kProperty,         kEvent,        kStandAloneSig,
             kModuleRef,        kTypeSpec,     kAssembly,
             kAssemblyRef,      kFile,         kExportedType,
             kManifestResource, kGenericParam, kGenericParamConstraint,
             kMethodSpec}},
    {1, 2, {kField, kParam}},
    {2, 3, {kTypeDef, kMethodDef, kAssembly}},
    {3, 5, {kTypeDef, kTypeRef, kModuleRef, kMethodDef, kTypeSpec}},
    {1, 2, {kEvent, kProperty}},
    {1, 2, {kMethodDef, kMemberRef}},
    {1, 2, {kField, kMethodDef}},
    {2, 3, {kFile, kAssemblyRef, kExportedType}},
    {3, 5, {kUnused, kUnused, kMethodDef, kMemberRef, kUnused}},
    {2, 4, {kModule, kModuleRef, kAssemblyRef, kTypeRef}},
    {1, 2, {kTypeDef, kMethodDef}},
};

// The tags read here.
constexpr std::uint32_t kAssemblyTag = 14;     // HasCustomAttribute: the Assembly table
constexpr std::uint32_t kMethodDefTag = 2;     // CustomAttributeType: a MethodDef
constexpr std::uint32_t kMemberRefTag = 3;     // CustomAttributeType: a MemberRef
constexpr std::uint32_t kTypeDefParentTag = 0; // MemberRefParent: a TypeDef
constexpr std::uint32_t kTypeRefParentTag = 1; // MemberRefParent: a TypeRef

// A column of a table (II.22): a constant of 2 or 4 bytes, an index into a heap, an index into
// one table, or a coded index.
enum class Kind : unsigned char { Fixed2, Fixed4, String, Guid, Blob, Index, Coded };
struct Column {
  Kind kind;
  unsigned char of = 0; // the table of an Index, the Coded kind of a coded index
};

constexpr Column F2{Kind::Fixed2};
constexpr Column F4{Kind::Fixed4};
constexpr Column S{Kind::String};
constexpr Column G{Kind::Guid};
constexpr Column B{Kind::Blob};
constexpr Column I(unsigned table) {
  return {Kind::Index, static_cast<unsigned char>(table)};
}
constexpr Column C(Coded coded) {
  return {Kind::Coded, coded};
}

struct Schema {
  unsigned count;
  Column columns[9];
};

// The columns of every table up to AssemblyRef, in table order (II.22.2 to II.22.38; the Ptr
// tables of an uncompressed #- stream hold one index each, EncLog and EncMap constants).
constexpr Schema kSchemas[kSizedTables] = {
    {5, {F2, S, G, G, G}},                                       // Module
    {3, {C(kResolutionScope), S, S}},                            // TypeRef
    {6, {F4, S, S, C(kTypeDefOrRef), I(kField), I(kMethodDef)}}, // TypeDef
    {1, {I(kField)}},                                            // FieldPtr
    {3, {F2, S, B}},                                             // Field
    {1, {I(kMethodDef)}},                                        // MethodPtr
    {6, {F4, F2, F2, S, B, I(kParam)}},                          // MethodDef
    {1, {I(kParam)}},                                            // ParamPtr
    {3, {F2, F2, S}},                                            // Param
    {2, {I(kTypeDef), C(kTypeDefOrRef)}},                        // InterfaceImpl
    {3, {C(kMemberRefParent), S, B}},                            // MemberRef
    {3, {F2, C(kHasConstant), B}},                              // Constant: its type and a pad byte
    {3, {C(kHasCustomAttribute), C(kCustomAttributeType), B}},  // CustomAttribute
    {2, {C(kHasFieldMarshal), B}},                              // FieldMarshal
    {3, {F2, C(kHasDeclSecurity), B}},                          // DeclSecurity
    {3, {F2, F4, I(kTypeDef)}},                                 // ClassLayout
    {2, {F4, I(kField)}},                                       // FieldLayout
    {1, {B}},                                                   // StandAloneSig
    {2, {I(kTypeDef), I(kEvent)}},                              // EventMap
    {1, {I(kEvent)}},                                           // EventPtr
    {3, {F2, S, C(kTypeDefOrRef)}},                             // Event
    {2, {I(kTypeDef), I(kProperty)}},                           // PropertyMap
    {1, {I(kProperty)}},                                        // PropertyPtr
    {3, {F2, S, B}},                                            // Property
    {3, {F2, I(kMethodDef), C(kHasSemantics)}},                 // MethodSemantics
    {3, {I(kTypeDef), C(kMethodDefOrRef), C(kMethodDefOrRef)}}, // MethodImpl
    {1, {S}},                                                   // ModuleRef
    {1, {B}},                                                   // TypeSpec
    {4, {F2, C(kMemberForwarded), S, I(kModuleRef)}},           // ImplMap
    {2, {F4, I(kField)}},                                       // FieldRVA
    {2, {F4, F4}},                                              // EncLog
    {1, {F4}},                                                  // EncMap
    {9, {F4, F2, F2, F2, F2, F4, B, S, S}},                     // Assembly
    {1, {F4}},                                                  // AssemblyProcessor
    {3, {F4, F4, F4}},                                          // AssemblyOS
    {9, {F2, F2, F2, F2, F4, B, S, S, B}},                      // AssemblyRef
};

// The columns read: AssemblyRef's version (its first four) and name, Assembly's name, a type's
// name and namespace (TypeRef and TypeDef alike), TypeDef's first method, MemberRef's class,
// CustomAttribute's parent, constructor and value.
constexpr unsigned kReferenceName = 6;
constexpr unsigned kAssemblyName = 7;
constexpr unsigned kTypeName = 1;
constexpr unsigned kTypeNamespace = 2;
constexpr unsigned kMethodList = 5;
constexpr unsigned kMemberClass = 0;
constexpr unsigned kAttributeParent = 0;
constexpr unsigned kAttributeType = 1;
constexpr unsigned kAttributeValue = 2;

// The tables' header as read (II.24.2.6), and where each table up to AssemblyRef starts.
struct Layout {
  std::uint32_t rows[64] = {};
  std::uint64_t sorted = 0;
  unsigned stringWidth = 2;
  unsigned guidWidth = 2;
  unsigned blobWidth = 2;
  std::uint64_t start[kSizedTables] = {}; // in the file
  std::uint32_t rowSize[kSizedTables] = {};
};

unsigned Width(const Layout &layout, Column column) {
  switch (column.kind) {
  case Kind::Fixed2:
    return 2;
  case Kind::Fixed4:
    return 4;
  case Kind::String:
    return layout.stringWidth;
  case Kind::Guid:
    return layout.guidWidth;
  case Kind::Blob:
    return layout.blobWidth;
  case Kind::Index:
    return layout.rows[column.of] < 0x10000 ? 2 : 4;
  case Kind::Coded:
    break;
  }
  // 2 bytes while every table it can name has fewer than 2^(16 - bits) rows.
  const CodedTables &coded = kCodedTables[column.of];
  std::uint32_t most = 0;
  for (unsigned i = 0; i < coded.count; ++i) {
    if (coded.tables[i] != kUnused) {
      most = std::max(most, layout.rows[coded.tables[i]]);
    }
  }
  return most < (1u << (16 - coded.bits)) ? 2 : 4;
}

// A column's value in a row read whole.
std::uint32_t ValueOf(const Layout &layout, unsigned table, unsigned column,
                      const std::string &row) {
  std::size_t at = 0;
  for (unsigned i = 0; i < column; ++i) {
    at += Width(layout, kSchemas[table].columns[i]);
  }
  return Width(layout, kSchemas[table].columns[column]) == 2 ? Load16(row, at) : Load32(row, at);
}

// A stream, as its header places it: in the file, within the metadata.
struct Stream {
  std::uint64_t offset = 0;
  std::uint32_t size = 0;
  bool present = false;
};

struct Streams {
  Stream tables; // #~, or the uncompressed #-
  Stream strings;
  Stream blobs;
};

// The reading of one file's metadata: its pages as far as read, each at most once, and what the
// reading has found so far.
struct Reading {
  const ReadFileAt &read;
  Metadata &metadata;
  std::vector<std::pair<std::uint64_t, std::string>> pages; // by page number
  int reads = 0;
};

enum class Got { Bytes, Bound, Failed };

// The bytes [offset, offset + size) from the pages that hold them, each page read once; fewer
// where the file ends first.
Got Gather(Reading &reading, std::uint64_t offset, std::uint32_t size, std::string &bytes) {
  bytes.clear();
  const std::uint64_t end = offset + size;
  for (std::uint64_t page = offset / kPageSize; page * kPageSize < end; ++page) {
    auto kept = std::find_if(reading.pages.begin(), reading.pages.end(),
                             [page](const auto &p) { return p.first == page; });
    if (kept == reading.pages.end()) {
      if (reading.reads == kMaxMetadataReads) {
        return Got::Bound;
      }
      std::string read;
      const std::uint64_t at = page * kPageSize;
      // Past 4 GiB lies nothing of a file that is an image.
      if (at <= std::numeric_limits<std::uint32_t>::max()) {
        ++reading.reads;
        if (!reading.read(static_cast<std::uint32_t>(at), kPageSize, read) ||
            read.size() > kPageSize) {
          return Got::Failed;
        }
      }
      reading.pages.emplace_back(page, std::move(read));
      kept = reading.pages.end() - 1;
    }
    const std::string &bytesOfPage = kept->second;
    const std::uint64_t pageStart = page * kPageSize;
    const std::uint64_t from = std::max(offset, pageStart) - pageStart;
    const std::uint64_t to = std::min<std::uint64_t>(end - pageStart, bytesOfPage.size());
    if (from < to) {
      bytes.append(bytesOfPage, static_cast<std::size_t>(from),
                   static_cast<std::size_t>(to - from));
    }
    if (bytesOfPage.size() < kPageSize) {
      break; // the file ends in this page
    }
  }
  return Got::Bytes;
}

// The bytes [offset, offset + size), which the metadata says are there (with upTo, as many of
// them as the file holds). False where the reading stops: a read failed, the bound was reached,
// or the file ends first.
bool Take(Reading &reading, std::uint64_t offset, std::uint32_t size, std::string &bytes,
          bool upTo = false) {
  switch (Gather(reading, offset, size, bytes)) {
  case Got::Failed:
    reading.metadata.fault = MetadataFault::Unreadable;
    return false;
  case Got::Bound:
    reading.metadata.allRead = false;
    return false;
  case Got::Bytes:
    break;
  }
  if (bytes.size() < size && !upTo) {
    reading.metadata.fault = MetadataFault::Damaged;
    return false;
  }
  return true;
}

bool Damage(Reading &reading) {
  reading.metadata.fault = MetadataFault::Damaged;
  return false;
}

// A stream's place, checked to lie within the metadata.
bool PlaceStream(Reading &reading, const ImageHeaders &headers, std::uint32_t offset,
                 std::uint32_t size, Stream &stream) {
  if (offset > headers.metadataSize || size > headers.metadataSize - offset) {
    return Damage(reading);
  }
  stream = {headers.metadataOffset + offset, size, true};
  return true;
}

// The metadata root (II.24.2.1), past its version string: its stream headers (II.24.2.2), each an
// offset from the root, a size and a name of at most 32 bytes with its NUL, padded to 4. The first
// stream of each name counts.
bool ReadStreams(Reading &reading, const ImageHeaders &headers, Streams &streams) {
  std::string root;
  if (!Take(reading, headers.metadataOffset, std::min(headers.metadataSize, kMaxRootRead), root,
            true)) {
    return false;
  }
  // The header reader has checked the signature and the version string's length.
  std::size_t at = root.size() < 16 ? root.size() : 16 + std::size_t{Load32(root, 12)};
  if (at + 4 > root.size()) {
    reading.metadata.fault = MetadataFault::NoTables;
    return false;
  }
  const unsigned count = Load16(root, at + 2);
  at += 4;
  for (unsigned i = 0; i < count; ++i) {
    const std::size_t nul = at + 8 <= root.size() ? root.find('\0', at + 8) : std::string::npos;
    if (nul == std::string::npos || nul - (at + 8) >= kMaxStreamName) {
      return Damage(reading);
    }
    const std::string name = root.substr(at + 8, nul - (at + 8));
    Stream *stream = name == "#~" || name == "#-" ? &streams.tables
                     : name == "#Strings"         ? &streams.strings
                     : name == "#Blob"            ? &streams.blobs
                                                  : nullptr;
    if (stream != nullptr && !stream->present &&
        !PlaceStream(reading, headers, Load32(root, at), Load32(root, at + 4), *stream)) {
      return false;
    }
    at += 8 + ((nul - (at + 8) + 4) & ~std::size_t{3}); // past the NUL and the padding to 4
  }
  if (!streams.tables.present) {
    reading.metadata.fault = MetadataFault::NoTables;
    return false;
  }
  return true;
}

// The tables' header (II.24.2.6): reserved, versions, the heap sizes, reserved, the present tables
// and the sorted ones (64 bits each), then a row count for each present table; then the tables,
// each after all present ones before it. Every table up to AssemblyRef must fit in the stream.
bool ReadLayout(Reading &reading, const Stream &tables, Layout &layout) {
  constexpr std::uint32_t kHeaderSize = 24;
  constexpr unsigned kWideStrings = 0x01, kWideGuids = 0x02, kWideBlobs = 0x04;
  std::string header;
  if (tables.size < kHeaderSize) {
    return Damage(reading);
  }
  if (!Take(reading, tables.offset, kHeaderSize, header)) {
    return false;
  }
  const unsigned heapSizes = Load8(header, 6);
  if ((heapSizes & ~(kWideStrings | kWideGuids | kWideBlobs)) != 0) {
    reading.metadata.fault = MetadataFault::UnknownLayout;
    return false;
  }
  layout.stringWidth = (heapSizes & kWideStrings) != 0 ? 4 : 2;
  layout.guidWidth = (heapSizes & kWideGuids) != 0 ? 4 : 2;
  layout.blobWidth = (heapSizes & kWideBlobs) != 0 ? 4 : 2;
  const std::uint64_t present = Load64(header, 8);
  layout.sorted = Load64(header, 16);
  const std::uint32_t countsSize = 4 * static_cast<std::uint32_t>(std::bitset<64>(present).count());
  std::string counts;
  if (kHeaderSize + countsSize > tables.size) {
    return Damage(reading);
  }
  if (!Take(reading, tables.offset + kHeaderSize, countsSize, counts)) {
    return false;
  }
  std::size_t next = 0;
  for (unsigned table = 0; table < 64; ++table) {
    if ((present >> table & 1) != 0) {
      layout.rows[table] = Load32(counts, next);
      next += 4;
    }
  }
  std::uint64_t at = tables.offset + kHeaderSize + countsSize;
  for (unsigned table = 0; table < kSizedTables; ++table) {
    layout.start[table] = at;
    for (unsigned i = 0; i < kSchemas[table].count; ++i) {
      layout.rowSize[table] += Width(layout, kSchemas[table].columns[i]);
    }
    at += std::uint64_t{layout.rowSize[table]} * layout.rows[table];
  }
  if (at - tables.offset > tables.size) {
    return Damage(reading);
  }
  return true;
}

// A row (from 1) of a table up to AssemblyRef, whole.
bool ReadRow(Reading &reading, const Layout &layout, unsigned table, std::uint32_t index,
             std::string &row) {
  if (index == 0 || index > layout.rows[table]) {
    return Damage(reading);
  }
  return Take(reading, layout.start[table] + std::uint64_t{index - 1} * layout.rowSize[table],
              layout.rowSize[table], row);
}

// The name at an offset into #Strings (II.24.2.3), UTF-8 up to its NUL, read page by page.
bool ReadName(Reading &reading, const Stream &strings, std::uint32_t offset, std::string &name) {
  name.clear();
  if (offset >= strings.size) {
    return Damage(reading);
  }
  const std::uint64_t end = strings.offset + strings.size;
  for (std::uint64_t at = strings.offset + offset; name.size() < kMaxName;) {
    if (at >= end) {
      return Damage(reading); // no NUL before the heap ends
    }
    const std::uint64_t stop =
        std::min({(at / kPageSize + 1) * kPageSize, end, at + (kMaxName - name.size())});
    std::string part;
    if (!Take(reading, at, static_cast<std::uint32_t>(stop - at), part)) {
      return false;
    }
    const std::size_t nul = part.find('\0');
    name += part.substr(0, nul);
    if (nul != std::string::npos) {
      return true;
    }
    at = stop;
  }
  return true;
}

// A compressed unsigned integer (II.23.2) at bytes[at], and how many bytes it takes: 1, 2 or 4 by
// its first bits. Nullopt where the bytes hold none.
std::optional<std::pair<std::uint32_t, std::uint32_t>> Compressed(const std::string &bytes,
                                                                  std::size_t at) {
  if (at >= bytes.size()) {
    return std::nullopt;
  }
  const std::uint32_t first = Load8(bytes, at);
  if ((first & 0x80) == 0) {
    return std::make_pair(first, 1u);
  }
  if ((first & 0xC0) == 0x80 && at + 2 <= bytes.size()) {
    return std::make_pair((first & 0x3F) << 8 | Load8(bytes, at + 1), 2u);
  }
  if ((first & 0xE0) == 0xC0 && at + 4 <= bytes.size()) {
    return std::make_pair((first & 0x1F) << 24 | std::uint32_t{Load8(bytes, at + 1)} << 16 |
                              std::uint32_t{Load8(bytes, at + 2)} << 8 | Load8(bytes, at + 3),
                          4u);
  }
  return std::nullopt;
}

// The blob at an offset into #Blob (II.24.2.4): its compressed length, then that many bytes, of
// which the first maxSize are read.
bool ReadBlob(Reading &reading, const Stream &blobs, std::uint32_t offset, std::uint32_t maxSize,
              std::string &blob) {
  if (offset >= blobs.size) {
    return Damage(reading);
  }
  std::string head;
  if (!Take(reading, blobs.offset + offset, std::min(4u, blobs.size - offset), head)) {
    return false;
  }
  const auto length = Compressed(head, 0);
  if (!length || std::uint64_t{length->second} + length->first > blobs.size - offset) {
    return Damage(reading);
  }
  return Take(reading, blobs.offset + offset + length->second, std::min(length->first, maxSize),
              blob);
}

bool IsCoreLibrary(std::string_view name) {
  for (const char *core : {"mscorlib", "System.Runtime", "netstandard", "System.Private.CoreLib"}) {
    if (EqualsIgnoringAsciiCase(name, core)) {
      return true;
    }
  }
  return false;
}

// The AssemblyRef rows (II.22.5) from next on, in table order; with untilCoreLibrary up to the
// first that names a core library, so that the one reference that tells most is read first.
bool ReadReferences(Reading &reading, const Layout &layout, const Stream &strings,
                    std::uint32_t &next, bool untilCoreLibrary) {
  while (next <= layout.rows[kAssemblyRef]) {
    std::string row;
    AssemblyReference reference;
    if (!ReadRow(reading, layout, kAssemblyRef, next, row) ||
        !ReadName(reading, strings, ValueOf(layout, kAssemblyRef, kReferenceName, row),
                  reference.name)) {
      return false;
    }
    for (unsigned part = 0; part < 4; ++part) {
      reference.version[part] =
          static_cast<std::uint16_t>(ValueOf(layout, kAssemblyRef, part, row));
    }
    ++next;
    reading.metadata.references.push_back(std::move(reference));
    if (untilCoreLibrary && IsCoreLibrary(reading.metadata.references.back().name)) {
      return true;
    }
  }
  return true;
}

// The first fixed argument of an attribute's value (II.23.3) where it is a string: the prolog
// 0x0001, then a SerString, its length compressed (0xFF: a null string). Nullopt otherwise, and
// where the string is longer than the bytes read.
std::optional<std::string> FirstStringArgument(const std::string &value) {
  if (value.size() < 3 || Load16(value, 0) != 0x0001 || Load8(value, 2) == 0xFF) {
    return std::nullopt;
  }
  const auto length = Compressed(value, 2);
  if (!length || 2 + std::uint64_t{length->second} + length->first > value.size()) {
    return std::nullopt;
  }
  return value.substr(2 + length->second, length->first);
}

// A framework name's version: "<identifier>,Version=v<major>[.<minor>...]", the key in any case
// and spaces around it, as a framework name is read. Nullopt where the text reads as no
// framework's name; a version with no number that can be read is 0.0.
std::optional<std::pair<unsigned, unsigned>> FrameworkVersion(std::string_view text) {
  const std::size_t comma = text.find(',');
  if (comma == std::string_view::npos) {
    return std::nullopt;
  }
  std::string_view rest = text.substr(comma + 1);
  const auto skipSpaces = [&rest] {
    while (!rest.empty() && rest.front() == ' ') {
      rest.remove_prefix(1);
    }
  };
  skipSpaces();
  if (!EqualsIgnoringAsciiCase(rest.substr(0, 7), "version")) {
    return std::nullopt;
  }
  rest.remove_prefix(7);
  skipSpaces();
  if (!rest.empty() && rest.front() == '=') {
    rest.remove_prefix(1);
  }
  skipSpaces();
  if (!rest.empty() && (rest.front() == 'v' || rest.front() == 'V')) {
    rest.remove_prefix(1);
  }
  // A part of more than four digits is no version any framework has had.
  const auto number = [&rest]() -> unsigned {
    unsigned value = 0;
    for (int digits = 0; !rest.empty() && rest.front() >= '0' && rest.front() <= '9'; ++digits) {
      if (digits == 4) {
        return 0;
      }
      value = value * 10 + static_cast<unsigned>(rest.front() - '0');
      rest.remove_prefix(1);
    }
    return value;
  };
  const unsigned major = number();
  unsigned minor = 0;
  if (!rest.empty() && rest.front() == '.') {
    rest.remove_prefix(1);
    minor = number();
  }
  return std::make_pair(major, minor);
}

// Whether a type's name and namespace, at the given offsets into #Strings, are
// System.Runtime.Versioning.TargetFrameworkAttribute's; the name first, which tells most.
bool ReadWhetherTargetFrameworkType(Reading &reading, const Stream &strings, std::uint32_t name,
                                    std::uint32_t space, bool &isTargetFramework) {
  std::string text;
  if (!ReadName(reading, strings, name, text)) {
    return false;
  }
  if (text != "TargetFrameworkAttribute") {
    return true;
  }
  if (!ReadName(reading, strings, space, text)) {
    return false;
  }
  isTargetFramework = text == "System.Runtime.Versioning";
  return true;
}

// The TypeDef whose methods hold a MethodDef: the last row whose MethodList is at or before it,
// found by halving, since the lists run in table order (II.22.37). 0 where none holds it, or the
// lists index a MethodPtr table (an uncompressed #-), which is not followed.
bool ReadOwnerOfMethod(Reading &reading, const Layout &layout, std::uint32_t method,
                       std::uint32_t &owner) {
  owner = 0;
  if (method == 0 || method > layout.rows[kMethodDef]) {
    return Damage(reading);
  }
  if (layout.rows[kMethodPtr] != 0) {
    return true;
  }
  // Rows up to low start at or before the method (none: 0), rows past high after it.
  std::uint32_t low = 0, high = layout.rows[kTypeDef];
  while (low < high) {
    const std::uint32_t middle = low + (high - low + 1) / 2;
    std::string row;
    if (!ReadRow(reading, layout, kTypeDef, middle, row)) {
      return false;
    }
    if (ValueOf(layout, kTypeDef, kMethodList, row) <= method) {
      low = middle;
    } else {
      high = middle - 1;
    }
  }
  owner = low;
  return true;
}

// Whether an attribute's constructor is TargetFrameworkAttribute's: a MemberRef whose class is a
// TypeRef or a TypeDef of that name, or a MethodDef of a TypeDef of that name (as
// System.Private.CoreLib defines the attribute itself).
bool ReadWhetherTargetFramework(Reading &reading, const Layout &layout, const Stream &strings,
                                std::uint32_t type, bool &isTargetFramework) {
  isTargetFramework = false;
  std::string row;
  std::uint32_t typeDef = 0;
  if ((type & 7) == kMethodDefTag) {
    if (!ReadOwnerOfMethod(reading, layout, type >> 3, typeDef)) {
      return false;
    }
  } else if ((type & 7) == kMemberRefTag) {
    if (!ReadRow(reading, layout, kMemberRef, type >> 3, row)) {
      return false;
    }
    const std::uint32_t parent = ValueOf(layout, kMemberRef, kMemberClass, row);
    if ((parent & 7) == kTypeRefParentTag) {
      return ReadRow(reading, layout, kTypeRef, parent >> 3, row) &&
             ReadWhetherTargetFrameworkType(
                 reading, strings, ValueOf(layout, kTypeRef, kTypeName, row),
                 ValueOf(layout, kTypeRef, kTypeNamespace, row), isTargetFramework);
    }
    if ((parent & 7) == kTypeDefParentTag) {
      typeDef = parent >> 3;
    }
  }
  if (typeDef == 0) {
    return true;
  }
  return ReadRow(reading, layout, kTypeDef, typeDef, row) &&
         ReadWhetherTargetFrameworkType(reading, strings, ValueOf(layout, kTypeDef, kTypeName, row),
                                        ValueOf(layout, kTypeDef, kTypeNamespace, row),
                                        isTargetFramework);
}

// The first CustomAttribute row whose parent is at or after the Assembly row's, in a table sorted
// by parent: by doubling from row 1, then halving. The assembly's attributes lie near the start
// (only the attributes of row 1 of the tables whose tags are lower sort before them), so this
// costs a read or two where a plain halving would cost one for each halving of a large table.
bool ReadFirstAttributeOf(Reading &reading, const Layout &layout, std::uint32_t parent,
                          std::uint32_t &first) {
  const std::uint32_t rows = layout.rows[kCustomAttribute];
  const auto before = [&](std::uint32_t index, bool &is) {
    std::string row;
    if (!ReadRow(reading, layout, kCustomAttribute, index, row)) {
      return false;
    }
    is = ValueOf(layout, kCustomAttribute, kAttributeParent, row) < parent;
    return true;
  };
  std::uint32_t low = 0, high = 1; // rows up to low sort before parent; high is at or after it
  for (bool is = true; high <= rows;) {
    if (!before(high, is)) {
      return false;
    }
    if (!is) {
      break;
    }
    low = high;
    high = high > rows / 2 ? rows + 1 : high * 2;
  }
  high = std::min(high, rows + 1);
  while (high - low > 1) {
    const std::uint32_t middle = low + (high - low) / 2;
    bool is = false;
    if (!before(middle, is)) {
      return false;
    }
    (is ? low : high) = middle;
  }
  first = high;
  return true;
}

// The assembly's TargetFrameworkAttribute (II.22.10): the CustomAttribute rows whose parent is the
// Assembly row, found in a table sorted by parent as above, and in one that is not by going
// through it. Only a value whose first argument reads as a framework's name has its constructor
// followed, each constructor once.
bool ReadFrameworkAttribute(Reading &reading, const Layout &layout, const Streams &streams) {
  const std::uint32_t assembly = 1u << kCodedTables[kHasCustomAttribute].bits | kAssemblyTag;
  const bool sorted = (layout.sorted >> kCustomAttribute & 1) != 0;
  std::uint32_t first = 1;
  if (sorted && !ReadFirstAttributeOf(reading, layout, assembly, first)) {
    return false;
  }
  std::vector<std::uint32_t> followed;
  for (std::uint32_t i = first; i <= layout.rows[kCustomAttribute]; ++i) {
    std::string row, value;
    if (!ReadRow(reading, layout, kCustomAttribute, i, row)) {
      return false;
    }
    const std::uint32_t parent = ValueOf(layout, kCustomAttribute, kAttributeParent, row);
    if (parent != assembly) {
      if (sorted) {
        return true;
      }
      continue;
    }
    if (!ReadBlob(reading, streams.blobs, ValueOf(layout, kCustomAttribute, kAttributeValue, row),
                  kMaxValueRead, value)) {
      return false;
    }
    const std::optional<std::string> framework = FirstStringArgument(value);
    const std::uint32_t type = ValueOf(layout, kCustomAttribute, kAttributeType, row);
    if (!framework || !FrameworkVersion(*framework) ||
        std::find(followed.begin(), followed.end(), type) != followed.end()) {
      continue;
    }
    followed.push_back(type);
    bool isTargetFramework = false;
    if (!ReadWhetherTargetFramework(reading, layout, streams.strings, type, isTargetFramework)) {
      return false;
    }
    if (isTargetFramework) {
      reading.metadata.targetFramework = *framework;
      return true;
    }
  }
  return true;
}

// The Assembly row's name (II.22.2), which tells System.Private.CoreLib: it references no core
// library, being the core library.
bool ReadAssemblyName(Reading &reading, const Layout &layout, const Stream &strings) {
  std::string row;
  return ReadRow(reading, layout, kAssembly, 1, row) &&
         ReadName(reading, strings, ValueOf(layout, kAssembly, kAssemblyName, row),
                  reading.metadata.assemblyName);
}

// The version of a reference at or above major.
bool AtLeast(const AssemblyReference &reference, std::uint16_t major) {
  return reference.version[0] >= major;
}

std::string Told(const AssemblyReference &reference) {
  std::string told = reference.name + " ";
  for (unsigned part = 0; part < 4; ++part) {
    told += (part == 0 ? "" : ".") + std::to_string(reference.version[part]);
  }
  return told;
}

} // namespace

Metadata ReadMetadata(const ReadFileAt &read, const ImageHeaders &headers,
                      const std::string &firstBytes) {
  Metadata metadata;
  if (headers.fault != ImageFault::None || !headers.cliHeader ||
      (headers.cliFlags & kCliIlLibrary) != 0) {
    return metadata; // a ReadyToRun image by its flag: nothing more needs reading
  }
  Reading reading{read, metadata, {}, 0};
  reading.pages.emplace_back(0, firstBytes);
  if (headers.nativeHeaderSize >= 4) {
    std::string signature;
    if (Gather(reading, headers.nativeHeaderOffset, 4, signature) == Got::Failed) {
      metadata.fault = MetadataFault::Unreadable;
      return metadata;
    }
    metadata.readyToRunHeader =
        signature.size() == 4 && Load32(signature, 0) == kReadyToRunSignature;
    if (metadata.readyToRunHeader) {
      return metadata;
    }
  }
  Streams streams;
  Layout layout;
  if (!ReadStreams(reading, headers, streams) || !ReadLayout(reading, streams.tables, layout)) {
    return metadata;
  }
  metadata.tablesRead = true;
  metadata.assemblyRow = layout.rows[kAssembly] > 0;
  metadata.referenceRows = layout.rows[kAssemblyRef];
  // The core library first, then the assembly's own name and its attribute, which tell more,
  // then the other references.
  std::uint32_t next = 1;
  if (ReadReferences(reading, layout, streams.strings, next, true) &&
      (!metadata.assemblyRow || (ReadAssemblyName(reading, layout, streams.strings) &&
                                 ReadFrameworkAttribute(reading, layout, streams)))) {
    ReadReferences(reading, layout, streams.strings, next, false);
  }
  return metadata;
}

AssemblyImage ReadAssemblyImage(const ReadFileAt &read) {
  AssemblyImage image;
  std::string firstBytes;
  image.headers = ReadImageHeaders(read, &firstBytes);
  image.metadata = ReadMetadata(read, image.headers, firstBytes);
  return image;
}

BuiltFor BuiltForOf(const Metadata &metadata) {
  BuiltFor built;
  if (metadata.fault != MetadataFault::None) {
    return built;
  }
  const std::string &attribute = metadata.targetFramework;
  std::string_view identifier(attribute);
  identifier = identifier.substr(0, identifier.find(','));
  while (!identifier.empty() && identifier.back() == ' ') {
    identifier.remove_suffix(1);
  }
  while (!identifier.empty() && identifier.front() == ' ') {
    identifier.remove_prefix(1);
  }
  const std::pair<const char *, Framework> identifiers[] = {
      {".NETFramework", Framework::NetFramework},
      {".NETStandard", Framework::NetStandard},
      {".NETCoreApp", Framework::NetCore},
  };
  for (auto [name, framework] : identifiers) {
    if (!attribute.empty() && EqualsIgnoringAsciiCase(identifier, name)) {
      const auto version = FrameworkVersion(attribute);
      if (framework == Framework::NetStandard && version && *version >= std::make_pair(2u, 1u)) {
        framework = Framework::NetStandard21;
      }
      return {framework, ToldBy::Attribute, attribute};
    }
  }
  if (EqualsIgnoringAsciiCase(metadata.assemblyName, "System.Private.CoreLib")) {
    return {Framework::NetCore, ToldBy::OwnName, metadata.assemblyName};
  }
  // The core library, most specific first. .NET Framework programs reference System.Runtime up to
  // 4.2.x (a facade, or ASP.NET Core 2 on the framework), never 5.0 or above; and netstandard
  // beside mscorlib where they use a .NET Standard library, so mscorlib decides before it.
  const auto find = [&metadata](const char *name, std::uint16_t major) {
    return std::find_if(metadata.references.begin(), metadata.references.end(),
                        [name, major](const AssemblyReference &reference) {
                          return EqualsIgnoringAsciiCase(reference.name, name) &&
                                 AtLeast(reference, major);
                        });
  };
  const std::tuple<const char *, std::uint16_t, Framework> rules[] = {
      {"System.Private.CoreLib", 0, Framework::NetCore},
      {"System.Runtime", 5, Framework::NetCore},
      {"mscorlib", 2, Framework::NetFramework},
      {"netstandard", 0, Framework::NetStandard},
  };
  for (auto [name, major, framework] : rules) {
    if (const auto reference = find(name, major); reference != metadata.references.end()) {
      // netstandard 2.1 is .NET Standard 2.1's, which no .NET Framework implements; that decides
      // only where every reference was read, so that no mscorlib beside it went unseen.
      if (framework == Framework::NetStandard &&
          std::make_pair(reference->version[0], reference->version[1]) >=
              std::make_pair<std::uint16_t, std::uint16_t>(2, 1) &&
          metadata.references.size() == metadata.referenceRows) {
        framework = Framework::NetStandard21;
      }
      return {framework, ToldBy::Reference, Told(*reference)};
    }
  }
  return built;
}

Unserved WhyUnserved(const ImageHeaders &headers, const Metadata &metadata) {
  if ((headers.cliFlags & kCliIlLibrary) != 0 || metadata.readyToRunHeader) {
    return Unserved::ReadyToRun;
  }
  if (metadata.fault != MetadataFault::None) {
    return Unserved::None;
  }
  if (metadata.tablesRead && !metadata.assemblyRow) {
    return Unserved::Module;
  }
  switch (BuiltForOf(metadata).framework) {
  case Framework::NetCore:
    return Unserved::NetCore;
  case Framework::NetStandard21:
    return Unserved::NetStandard21;
  default:
    return Unserved::None;
  }
}

} // namespace tovrik
