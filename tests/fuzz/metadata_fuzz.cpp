// The metadata reader, over the header reader, on a file's bytes. The first byte picks the file,
// by its value modulo 3:
//
// - 0: an assembly (or a module) laid out as metadata_image.h lays one out, from fields the input
//   picks (the stream's name, the heap widths, whether it has an Assembly row and its name, its
//   references, the assembly's attributes, their constructors of other assemblies' types or of
//   its own, and those sorted around them, zero-filled rows of any table, some of them enough to
//   widen the indexes into it, a ReadyToRun flag or header); it must read back as exactly those
//   fields, with no fault, as far as kMaxMetadataReads let it be read, and a ReadyToRun image
//   with none of its metadata read;
// - 1: such a file damaged: each 3 bytes of the rest overwrite one byte of the metadata at an
//   offset they pick, and a last odd byte cuts the file short;
// - 2: the rest of the input is the file itself.
//
// Whatever the file holds, nothing crashes; each read is served from a copy of exactly the bytes
// of the file it asked for, and the readers load through at(), so that reading a byte more is a
// finding; at most kMaxImageReads + kMaxMetadataReads reads are made, none larger than
// kMaxImageRead; no more references are read than the table has rows, and all of them where
// everything was read; a fault keeps the metadata from telling a module or a .NET (Core) assembly;
// and the same file with one of its reads failing gives a fault (Unreadable, where the headers
// were read), or the same answer where that read is never made.

#include "assembly/metadata.h"
#include "require.h"

#include "metadata_image.h"
#include "pe_image.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

using namespace tovrik;
using namespace tovrik::test_support;

namespace {

AssemblyImage Read(const std::string &file, int failAt, int &reads) {
  reads = 0;
  return ReadAssemblyImage([&](std::uint32_t offset, std::uint32_t size, std::string &bytes) {
    Require(size <= kMaxImageRead, "no read is larger than kMaxImageRead");
    if (reads++ == failAt) {
      return false;
    }
    const std::size_t start = offset < file.size() ? offset : file.size();
    bytes.assign(file, start, size);
    return true;
  });
}

bool Same(const AssemblyImage &a, const AssemblyImage &b) {
  const Metadata &x = a.metadata, &y = b.metadata;
  if (x.references.size() != y.references.size()) {
    return false;
  }
  for (std::size_t i = 0; i < x.references.size(); ++i) {
    if (x.references[i].name != y.references[i].name ||
        !std::equal(x.references[i].version, x.references[i].version + 4,
                    y.references[i].version)) {
      return false;
    }
  }
  return a.headers.fault == b.headers.fault && x.fault == y.fault &&
         x.readyToRunHeader == y.readyToRunHeader && x.tablesRead == y.tablesRead &&
         x.assemblyRow == y.assemblyRow && x.assemblyName == y.assemblyName &&
         x.referenceRows == y.referenceRows && x.targetFramework == y.targetFramework &&
         x.allRead == y.allRead;
}

struct Input {
  const std::uint8_t *data;
  std::size_t size;
  std::size_t at = 0;
  std::uint8_t Next() { return at < size ? data[at++] : 0; }
};

// What a file made from the fields must read back as: zero-filled AssemblyRef rows (an empty
// name, version 0.0.0.0) before the fields' references.
struct Expected {
  MetadataFields fields;
  ImageFields image;
  std::vector<Reference> references;
  bool assemblyRow = false; // the fields' own, or zero-filled ones
  std::string assemblyName;
  std::string targetFramework;
  bool readyToRun = false; // by the flag or the header: nothing of the metadata is read
};

Expected FieldsFrom(Input &in) {
  static const char *const kNames[] = {
      "mscorlib", "System.Runtime", "netstandard", "System.Private.CoreLib", "Product.Core", ""};
  // Texts an attribute may take, and whether each reads as a framework's name.
  static const std::pair<const char *, bool> kValues[] = {
      {".NETCoreApp,Version=v8.0", true},   {".NETFramework,Version=v4.7.2", true},
      {".NETStandard, version=v2.0", true}, {"Fixture", false},
      {"(c) 2024, Tovrik", false},          {"", false},
  };
  static const std::uint32_t kCounts[] = {1, 2, 3, 100, 2047, 2048, 8191, 8192, 16384, 65536};
  Expected expected;
  MetadataFields &fields = expected.fields;
  const std::uint8_t flags = in.Next();
  fields.tablesName = (flags & 0x01) != 0 ? "#-" : "#~";
  fields.heapSizes = static_cast<std::uint8_t>(flags >> 1 & 0x07);
  fields.assemblyRow = (flags & 0x10) == 0;
  fields.sorted = (flags & 0x20) == 0;
  if ((flags & 0x40) != 0) {
    expected.image.cliFlags |= kCliIlLibrary;
  }
  if ((flags & 0x80) != 0) {
    expected.image.nativeHeader = ReadyToRunHeader();
  }
  expected.readyToRun = (flags & 0xC0) != 0;
  expected.image.magic = in.Next() % 2 == 0 ? kMagicPe32 : kMagicPe32Plus;
  expected.image.machine = expected.image.magic == kMagicPe32 ? kMachineI386 : kMachineAmd64;

  fields.references.clear();
  for (unsigned n = in.Next() % 8; n > 0; --n) {
    Reference reference{kNames[in.Next() % 6], {}};
    for (std::uint16_t &part : reference.version) {
      part = in.Next();
    }
    fields.references.push_back(reference);
  }
  std::vector<std::string> frameworks; // each attribute's, where it names one
  for (unsigned n = in.Next() % 5; n > 0; --n) {
    const std::uint8_t pick = in.Next();
    const auto &[value, framework] = kValues[pick % 6];
    const bool targetFramework = (pick & 0x40) == 0;
    const Constructor constructor = static_cast<Constructor>(pick / 8 % 3);
    fields.attributes.push_back({(pick & 0x80) != 0 ? "Polyfill" : "System.Runtime.Versioning",
                                 targetFramework ? "TargetFrameworkAttribute" : "OtherAttribute",
                                 value, constructor});
    frameworks.push_back(framework && targetFramework && (pick & 0x80) == 0 ? value : "");
  }
  fields.attributesBefore = in.Next() % 8;
  fields.attributesAfter = in.Next() % 8;
  for (unsigned n = in.Next() % 4; n > 0; --n) {
    const unsigned table = in.Next() % 0x2D;
    fields.fillerRows[table] = kCounts[in.Next() % 10];
  }
  fields.assemblyName = kNames[in.Next() % 6];
  const auto fillers = fields.fillerRows.find(0x23);
  expected.references.assign(fillers == fields.fillerRows.end() ? 0 : fillers->second, {});
  expected.references.insert(expected.references.end(), fields.references.begin(),
                             fields.references.end());
  expected.assemblyRow = fields.assemblyRow || fields.fillerRows.count(0x20) != 0;
  // Zero-filled Assembly rows come first: the first is unnamed.
  expected.assemblyName = fields.fillerRows.count(0x20) != 0 ? ""
                          : fields.assemblyRow               ? fields.assemblyName
                                                             : "";
  // A MethodDef's type is not looked for where the method lists index a MethodPtr table.
  const bool methodPtr = fields.fillerRows.count(0x05) != 0;
  for (std::size_t i = 0; i < frameworks.size(); ++i) {
    const bool followed = fields.attributes[i].constructor != Constructor::MethodDef || !methodPtr;
    if (expected.assemblyRow && expected.targetFramework.empty() && followed) {
      expected.targetFramework = frameworks[i];
    }
  }
  return expected;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  Input in{data + 1, size - 1};
  std::string file;
  std::optional<Expected> expected;
  switch (data[0] % 3) {
  case 0:
    expected = FieldsFrom(in);
    file = AssemblyBytes(expected->fields, expected->image);
    break;
  case 1: {
    Expected picked = FieldsFrom(in);
    const MetadataLayout layout = MakeMetadata(picked.fields);
    picked.image.metadata = layout.bytes;
    const ImageLayout image = MakeImage(picked.image);
    file = image.bytes;
    for (; in.at + 3 <= in.size; in.at += 3) {
      const std::size_t offset = (in.data[in.at] | in.data[in.at + 1] << 8) % layout.bytes.size();
      file[image.metadata + offset] = static_cast<char>(in.data[in.at + 2]);
    }
    if (in.at < in.size) {
      file.resize(file.size() * in.data[in.at] / 256);
    }
    break;
  }
  default:
    file.assign(reinterpret_cast<const char *>(data + 1), size - 1);
  }

  int reads = 0;
  const AssemblyImage image = Read(file, -1, reads);
  const Metadata &metadata = image.metadata;
  Require(reads <= kMaxImageReads + kMaxMetadataReads, "at most the two readers' reads");
  Require(metadata.references.size() <= metadata.referenceRows,
          "no more references than the table has rows");
  Require(!metadata.allRead || metadata.fault != MetadataFault::None || !metadata.tablesRead ||
              metadata.references.size() == metadata.referenceRows,
          "every reference, where everything was read");
  if (metadata.fault != MetadataFault::None) {
    const Unserved unserved = WhyUnserved(image.headers, metadata);
    Require(unserved == Unserved::None || unserved == Unserved::ReadyToRun,
            "a fault tells no module and no .NET (Core) assembly");
    Require(BuiltForOf(metadata).framework == Framework::Unnamed, "nor any framework");
  }
  if (expected && expected->readyToRun) {
    Require(image.headers.fault == ImageFault::None && metadata.fault == MetadataFault::None &&
                !metadata.tablesRead && metadata.references.empty() &&
                metadata.targetFramework.empty() &&
                WhyUnserved(image.headers, metadata) == Unserved::ReadyToRun,
            "a ReadyToRun image decided with none of its metadata read");
  } else if (expected) {
    Require(image.headers.fault == ImageFault::None && metadata.fault == MetadataFault::None,
            "a file as compilers make it has no fault");
    const std::vector<Reference> &references = expected->references;
    Require(metadata.tablesRead && metadata.assemblyRow == expected->assemblyRow &&
                metadata.referenceRows == references.size() && !metadata.readyToRunHeader,
            "its tables read back as made");
    for (std::size_t i = 0; i < metadata.references.size(); ++i) {
      Require(metadata.references[i].name == references[i].name &&
                  std::equal(references[i].version, references[i].version + 4,
                             metadata.references[i].version),
              "each reference read back as made, in table order");
    }
    Require(metadata.assemblyName == expected->assemblyName ||
                (!metadata.allRead && metadata.assemblyName.empty()),
            "the assembly's name read back as made, unless the bound came first");
    Require(metadata.targetFramework == expected->targetFramework ||
                (!metadata.allRead && metadata.targetFramework.empty()),
            "the attribute read back as made, unless the bound came first");
    Require(!metadata.allRead || metadata.references.size() == references.size(),
            "all references, unless the bound came first");
  }

  const int failAt = data[size - 1] % (reads + 1);
  int again = 0;
  const AssemblyImage failed = Read(file, failAt, again);
  Require(failAt >= reads ? Same(failed, image)
                          : failed.headers.fault == ImageFault::Unreadable ||
                                failed.metadata.fault == MetadataFault::Unreadable,
          "a read that fails makes the file unreadable, and only where it is made");
  return 0;
}
