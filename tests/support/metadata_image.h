#pragma once

// Metadata made by hand for the metadata reader's tables, the fake file system and the fuzz
// target, laid out as ECMA-335 II.24 lays it out and as compilers fill it: a root with the five
// streams (#~ or #-, #Strings, #US, #GUID, #Blob), a Module row, TypeRef and MemberRef rows for
// the constructors of the assembly's attributes (or TypeDef and MethodDef rows, where the file
// defines the attribute's type), CustomAttribute rows sorted by parent, an Assembly row (or
// none: a module) and the AssemblyRef rows; any table may be given zero-filled
// rows besides, which moves every table after it and widens the indexes into it. The column
// widths are stated here again on their own, so that a wrong width in either place shows.

#include "pe_image.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tovrik::test_support {

struct Reference {
  std::string name;
  std::uint16_t version[4] = {};
};

// Where an attribute's constructor is: a MemberRef of a TypeRef (a type of another assembly), a
// MemberRef of a TypeDef, or a MethodDef (a type the file defines).
enum class Constructor { OfTypeRef, OfTypeDef, MethodDef };

// An attribute of the assembly: its type, and the string its constructor takes.
struct Attribute {
  std::string typeNamespace;
  std::string typeName;
  std::string value;
  Constructor constructor = Constructor::OfTypeRef;
};

inline const Attribute kNet8Attribute = {"System.Runtime.Versioning", "TargetFrameworkAttribute",
                                         ".NETCoreApp,Version=v8.0"};

struct MetadataFields {
  std::string runtimeVersion = "v4.0.30319";
  std::string tablesName = "#~"; // "#-": uncompressed
  std::uint8_t heapSizes = 0;    // 0x01, 0x02, 0x04: 4-byte indexes into #Strings, #GUID, #Blob
  bool assemblyRow = true;
  std::string assemblyName = "Fixture";
  std::vector<Reference> references = {{"mscorlib", {4, 0, 0, 0}}};
  std::vector<Attribute> attributes;
  // Attributes of the Module row, sorted before the assembly's, and of TypeDef row 2, after them.
  unsigned attributesBefore = 0;
  unsigned attributesAfter = 0;
  bool sorted = true; // false: the assembly's attributes last, and the table not marked sorted
  std::map<unsigned, std::uint32_t> fillerRows; // table → zero-filled rows before the others'
  std::uint64_t unknownTables = 0; // bits of tables past 0x2C, each with one row of no bytes
};

// Where each part lies, from the metadata's root.
struct MetadataLayout {
  std::string bytes;
  std::uint32_t streamHeaders = 0;
  std::uint32_t tables = 0; // the #~ stream's header
  std::uint32_t strings = 0;
  std::uint32_t blobs = 0;
  std::uint32_t tableStart[0x2D] = {};
  std::uint32_t rowSize[0x2D] = {};
};

namespace metadata_image {

// Column kinds: a constant of 2 or 4 bytes, a heap index, an index into a table, a coded index.
enum Kind { F2, F4, Str, Guid, Blob, Idx, Cod };
struct Col {
  Kind kind;
  int of = 0; // the table of Idx, the coded index of Cod
};

// Coded indexes: tag bits and target tables (-1 for unused tags), in the order of II.24.2.6.
struct CodedIndex {
  unsigned bits;
  std::vector<int> tables;
};
inline const std::vector<CodedIndex> &CodedIndexes() {
  static const std::vector<CodedIndex> coded = {
      {2, {0x02, 0x01, 0x1B}}, // 0 TypeDefOrRef
      {2, {0x04, 0x08, 0x17}}, // 1 HasConstant
      {5, {0x06, 0x04, 0x01, 0x02, 0x08, 0x09, 0x0A, 0x00, 0x0E, 0x17, 0x14, 0x11,
           0x1A, 0x1B, 0x20, 0x23, 0x26, 0x27, 0x28, 0x2A, 0x2C, 0x2B}}, // 2 HasCustomAttribute
      {1, {0x04, 0x08}},                                                 // 3 HasFieldMarshal
      {2, {0x02, 0x06, 0x20}},                                           // 4 HasDeclSecurity
      {3, {0x02, 0x01, 0x1A, 0x06, 0x1B}},                               // 5 MemberRefParent
      {1, {0x14, 0x17}},                                                 // 6 HasSemantics
      {1, {0x06, 0x0A}},                                                 // 7 MethodDefOrRef
      {1, {0x04, 0x06}},                                                 // 8 MemberForwarded
      {2, {0x26, 0x23, 0x27}},                                           // 9 Implementation
      {3, {-1, -1, 0x06, 0x0A, -1}},                                     // 10 CustomAttributeType
      {2, {0x00, 0x1A, 0x23, 0x01}},                                     // 11 ResolutionScope
      {1, {0x02, 0x06}},                                                 // 12 TypeOrMethodDef
  };
  return coded;
}

// Every table's columns, 0x00 to 0x2C (II.22).
inline const std::vector<std::vector<Col>> &Tables() {
  static const std::vector<std::vector<Col>> tables = {
      {{F2}, {Str}, {Guid}, {Guid}, {Guid}},                        // Module
      {{Cod, 11}, {Str}, {Str}},                                    // TypeRef
      {{F4}, {Str}, {Str}, {Cod, 0}, {Idx, 0x04}, {Idx, 0x06}},     // TypeDef
      {{Idx, 0x04}},                                                // FieldPtr
      {{F2}, {Str}, {Blob}},                                        // Field
      {{Idx, 0x06}},                                                // MethodPtr
      {{F4}, {F2}, {F2}, {Str}, {Blob}, {Idx, 0x08}},               // MethodDef
      {{Idx, 0x08}},                                                // ParamPtr
      {{F2}, {F2}, {Str}},                                          // Param
      {{Idx, 0x02}, {Cod, 0}},                                      // InterfaceImpl
      {{Cod, 5}, {Str}, {Blob}},                                    // MemberRef
      {{F2}, {Cod, 1}, {Blob}},                                     // Constant
      {{Cod, 2}, {Cod, 10}, {Blob}},                                // CustomAttribute
      {{Cod, 3}, {Blob}},                                           // FieldMarshal
      {{F2}, {Cod, 4}, {Blob}},                                     // DeclSecurity
      {{F2}, {F4}, {Idx, 0x02}},                                    // ClassLayout
      {{F4}, {Idx, 0x04}},                                          // FieldLayout
      {{Blob}},                                                     // StandAloneSig
      {{Idx, 0x02}, {Idx, 0x14}},                                   // EventMap
      {{Idx, 0x14}},                                                // EventPtr
      {{F2}, {Str}, {Cod, 0}},                                      // Event
      {{Idx, 0x02}, {Idx, 0x17}},                                   // PropertyMap
      {{Idx, 0x17}},                                                // PropertyPtr
      {{F2}, {Str}, {Blob}},                                        // Property
      {{F2}, {Idx, 0x06}, {Cod, 6}},                                // MethodSemantics
      {{Idx, 0x02}, {Cod, 7}, {Cod, 7}},                            // MethodImpl
      {{Str}},                                                      // ModuleRef
      {{Blob}},                                                     // TypeSpec
      {{F2}, {Cod, 8}, {Str}, {Idx, 0x1A}},                         // ImplMap
      {{F4}, {Idx, 0x04}},                                          // FieldRVA
      {{F4}, {F4}},                                                 // EncLog
      {{F4}},                                                       // EncMap
      {{F4}, {F2}, {F2}, {F2}, {F2}, {F4}, {Blob}, {Str}, {Str}},   // Assembly
      {{F4}},                                                       // AssemblyProcessor
      {{F4}, {F4}, {F4}},                                           // AssemblyOS
      {{F2}, {F2}, {F2}, {F2}, {F4}, {Blob}, {Str}, {Str}, {Blob}}, // AssemblyRef
      {{F4}, {Idx, 0x23}},                                          // AssemblyRefProcessor
      {{F4}, {F4}, {F4}, {Idx, 0x23}},                              // AssemblyRefOS
      {{F4}, {Str}, {Blob}},                                        // File
      {{F4}, {F4}, {Str}, {Str}, {Cod, 9}},                         // ExportedType
      {{F4}, {F4}, {Str}, {Cod, 9}},                                // ManifestResource
      {{Idx, 0x02}, {Idx, 0x02}},                                   // NestedClass
      {{F2}, {F2}, {Cod, 12}, {Str}},                               // GenericParam
      {{Cod, 7}, {Blob}},                                           // MethodSpec
      {{Idx, 0x2A}, {Cod, 0}},                                      // GenericParamConstraint
  };
  return tables;
}

inline void Append(std::string &bytes, std::uint32_t value, unsigned width) {
  for (unsigned i = 0; i < width; ++i) {
    bytes.push_back(static_cast<char>(value >> (8 * i) & 0xFF));
  }
}

// A compressed unsigned integer (II.23.2).
inline std::string Compressed(std::uint32_t value) {
  std::string bytes;
  if (value < 0x80) {
    bytes.push_back(static_cast<char>(value));
  } else if (value < 0x4000) {
    bytes.push_back(static_cast<char>(0x80 | value >> 8));
    bytes.push_back(static_cast<char>(value & 0xFF));
  } else {
    bytes.push_back(static_cast<char>(0xC0 | value >> 24));
    bytes.push_back(static_cast<char>(value >> 16 & 0xFF));
    bytes.push_back(static_cast<char>(value >> 8 & 0xFF));
    bytes.push_back(static_cast<char>(value & 0xFF));
  }
  return bytes;
}

inline void PadTo4(std::string &bytes) {
  while (bytes.size() % 4 != 0) {
    bytes.push_back('\0');
  }
}

} // namespace metadata_image

inline MetadataLayout MakeMetadata(const MetadataFields &fields) {
  using namespace metadata_image;
  std::string strings(1, '\0'), blobs(1, '\0');
  const auto string = [&strings](const std::string &text) {
    const auto at = static_cast<std::uint32_t>(strings.size());
    strings += text + '\0';
    return at;
  };
  const auto blob = [&blobs](const std::string &bytes) {
    const auto at = static_cast<std::uint32_t>(blobs.size());
    blobs += Compressed(static_cast<std::uint32_t>(bytes.size())) + bytes;
    return at;
  };

  // Each table's rows, as column values; zero-filled ones first.
  std::vector<std::vector<std::vector<std::uint32_t>>> rows(0x2D);
  for (const auto &[table, count] : fields.fillerRows) {
    rows[table].assign(count, std::vector<std::uint32_t>(Tables()[table].size(), 0));
  }
  rows[0x00].push_back({0, string("Fixture.dll"), 1, 0, 0});
  const bool references = !fields.references.empty();
  const std::uint32_t constructorSignature = blob(std::string("\x20\x01\x01\x0E", 4));
  std::vector<std::vector<std::uint32_t>> assemblyAttributes;
  for (const Attribute &attribute : fields.attributes) {
    std::uint32_t type = 0;
    if (attribute.constructor == Constructor::OfTypeRef) {
      rows[0x01].push_back({references ? (1u << 2 | 2) : 0, string(attribute.typeName),
                            string(attribute.typeNamespace)});
      type = static_cast<std::uint32_t>(rows[0x01].size()) << 3 | 1;
    } else {
      // The type's methods start at its constructor, after every method before it.
      rows[0x06].push_back({0, 0, 0x1886, string(".ctor"), constructorSignature, 1});
      rows[0x02].push_back({0x100101, string(attribute.typeName), string(attribute.typeNamespace),
                            0, 1, static_cast<std::uint32_t>(rows[0x06].size())});
      type = static_cast<std::uint32_t>(rows[0x02].size()) << 3 | 0;
    }
    std::uint32_t constructor = 0;
    if (attribute.constructor == Constructor::MethodDef) {
      constructor = static_cast<std::uint32_t>(rows[0x06].size()) << 3 | 2;
    } else {
      rows[0x0A].push_back({type, string(".ctor"), constructorSignature});
      constructor = static_cast<std::uint32_t>(rows[0x0A].size()) << 3 | 3;
    }
    const std::string value = std::string("\x01\x00", 2) +
                              Compressed(static_cast<std::uint32_t>(attribute.value.size())) +
                              attribute.value + std::string(2, '\0');
    assemblyAttributes.push_back({1u << 5 | 14, constructor, blob(value)});
  }
  for (unsigned i = 0; i < fields.attributesBefore; ++i) {
    rows[0x0C].push_back({1u << 5 | 7, 0, 0}); // the Module row
  }
  if (fields.sorted) {
    rows[0x0C].insert(rows[0x0C].end(), assemblyAttributes.begin(), assemblyAttributes.end());
  }
  if (fields.attributesAfter > 0 && rows[0x02].size() < 2) {
    // Its methods after every other type's, as the method lists run in table order.
    std::vector<std::uint32_t> row(Tables()[0x02].size(), 0);
    row[5] = static_cast<std::uint32_t>(rows[0x06].size()) + 1;
    rows[0x02].resize(2, row);
  }
  for (unsigned i = 0; i < fields.attributesAfter; ++i) {
    rows[0x0C].push_back({2u << 5 | 3, 0, 0}); // TypeDef row 2
  }
  if (!fields.sorted) {
    rows[0x0C].insert(rows[0x0C].end(), assemblyAttributes.begin(), assemblyAttributes.end());
  }
  if (fields.assemblyRow) {
    rows[0x20].push_back({0x8004, 1, 0, 0, 0, 0, 0, string(fields.assemblyName), 0});
  }
  for (const Reference &reference : fields.references) {
    rows[0x23].push_back({reference.version[0], reference.version[1], reference.version[2],
                          reference.version[3], 0, 0, string(reference.name), 0, 0});
  }

  const auto count = [&rows](int table) { return static_cast<std::uint32_t>(rows[table].size()); };
  const auto width = [&](const Col &column) -> unsigned {
    switch (column.kind) {
    case F2:
      return 2;
    case F4:
      return 4;
    case Str:
      return (fields.heapSizes & 0x01) != 0 ? 4 : 2;
    case Guid:
      return (fields.heapSizes & 0x02) != 0 ? 4 : 2;
    case Blob:
      return (fields.heapSizes & 0x04) != 0 ? 4 : 2;
    case Idx:
      return count(column.of) < 0x10000 ? 2 : 4;
    case Cod:
      break;
    }
    const CodedIndex &coded = CodedIndexes()[column.of];
    std::uint32_t most = 0;
    for (const int table : coded.tables) {
      most = table < 0 ? most : std::max(most, count(table));
    }
    return most < (1u << (16 - coded.bits)) ? 2 : 4;
  };

  MetadataLayout layout;
  std::string tables(4, '\0');
  tables += std::string("\x02\x00", 2);
  tables.push_back(static_cast<char>(fields.heapSizes));
  tables.push_back('\x01');
  std::uint64_t present = fields.unknownTables;
  for (int table = 0; table < 0x2D; ++table) {
    present |= rows[table].empty() ? 0 : std::uint64_t{1} << table;
  }
  const std::uint64_t sorted = fields.sorted ? std::uint64_t{1} << 0x0C : 0;
  Append(tables, static_cast<std::uint32_t>(present), 4);
  Append(tables, static_cast<std::uint32_t>(present >> 32), 4);
  Append(tables, static_cast<std::uint32_t>(sorted), 4);
  Append(tables, static_cast<std::uint32_t>(sorted >> 32), 4);
  for (int table = 0; table < 64; ++table) {
    if ((present >> table & 1) != 0) {
      Append(tables, table < 0x2D ? count(table) : 1, 4);
    }
  }
  std::vector<std::uint32_t> tableAt(0x2D);
  for (int table = 0; table < 0x2D; ++table) {
    tableAt[table] = static_cast<std::uint32_t>(tables.size());
    for (const Col &column : Tables()[table]) {
      layout.rowSize[table] += width(column);
    }
    for (const auto &row : rows[table]) {
      for (std::size_t i = 0; i < row.size(); ++i) {
        Append(tables, row[i], width(Tables()[table][i]));
      }
    }
  }
  PadTo4(tables);
  PadTo4(strings);
  PadTo4(blobs);
  const std::string us(4, '\0'), guids(16, '\0');

  std::string &bytes = layout.bytes;
  Append(bytes, 0x424A5342, 4);
  Append(bytes, 1, 2);
  Append(bytes, 1, 2);
  Append(bytes, 0, 4);
  std::string version = fields.runtimeVersion + '\0';
  PadTo4(version);
  Append(bytes, static_cast<std::uint32_t>(version.size()), 4);
  bytes += version;
  Append(bytes, 0, 2);
  Append(bytes, 5, 2);
  layout.streamHeaders = static_cast<std::uint32_t>(bytes.size());
  const std::pair<std::string, const std::string *> streams[] = {
      {fields.tablesName, &tables},
      {"#Strings", &strings},
      {"#US", &us},
      {"#GUID", &guids},
      {"#Blob", &blobs},
  };
  std::uint32_t headersSize = 0;
  for (const auto &stream : streams) {
    headersSize += 8 + ((static_cast<std::uint32_t>(stream.first.size()) + 4) & ~3u);
  }
  std::uint32_t at = static_cast<std::uint32_t>(bytes.size()) + headersSize;
  for (const auto &[name, data] : streams) {
    Append(bytes, at, 4);
    Append(bytes, static_cast<std::uint32_t>(data->size()), 4);
    std::string padded = name + '\0';
    PadTo4(padded);
    bytes += padded;
    if (data == &tables) {
      layout.tables = at;
    } else if (data == &strings) {
      layout.strings = at;
    } else if (data == &blobs) {
      layout.blobs = at;
    }
    at += static_cast<std::uint32_t>(data->size());
  }
  for (const auto &stream : streams) {
    bytes += *stream.second;
  }
  for (int table = 0; table < 0x2D; ++table) {
    layout.tableStart[table] = layout.tables + tableAt[table];
  }
  return layout;
}

// A whole image holding such metadata: AnyCPU unless the image's own fields say otherwise.
inline std::string AssemblyBytes(const MetadataFields &metadata, ImageFields image = {}) {
  image.metadata = MakeMetadata(metadata).bytes;
  return MakeImage(image).bytes;
}

// The assemblies of the suites' fixtures, made by hand: what their metadata says.
inline MetadataFields Net8Metadata() {
  MetadataFields fields;
  fields.references = {{"mscorlib", {0, 0, 0, 0}}, {"System.Runtime", {8, 0, 0, 0}}};
  fields.attributes = {kNet8Attribute};
  return fields;
}

inline MetadataFields CoreLibMetadata() {
  MetadataFields fields;
  fields.references = {{"System.Private.CoreLib", {8, 0, 0, 0}}, {"mscorlib", {0, 0, 0, 0}}};
  return fields;
}

// System.Private.CoreLib itself: it references nothing, and defines the attribute it carries.
inline MetadataFields OwnCoreLibMetadata() {
  MetadataFields fields;
  fields.assemblyName = "System.Private.CoreLib";
  fields.references = {};
  fields.attributes = {{"System.Runtime.Versioning", "TargetFrameworkAttribute",
                        ".NETCoreApp,Version=v8.0", Constructor::MethodDef}};
  return fields;
}

inline MetadataFields NetStandard21Metadata() {
  MetadataFields fields;
  fields.references = {{"netstandard", {2, 1, 0, 0}}};
  fields.attributes = {
      {"System.Runtime.Versioning", "TargetFrameworkAttribute", ".NETStandard,Version=v2.1"}};
  return fields;
}

inline MetadataFields NetStandardMetadata() {
  MetadataFields fields;
  fields.references = {{"mscorlib", {0, 0, 0, 0}}, {"netstandard", {2, 0, 0, 0}}};
  fields.attributes = {
      {"System.Runtime.Versioning", "TargetFrameworkAttribute", ".NETStandard,Version=v2.0"}};
  return fields;
}

inline MetadataFields ModuleMetadata() {
  MetadataFields fields;
  fields.assemblyRow = false;
  return fields;
}

// A ReadyToRun header: its signature, version 9.0, no flags, no sections.
inline std::string ReadyToRunHeader() {
  return std::string("RTR\0\x09\0\0\0\0\0\0\0\0\0\0\0", 16);
}

} // namespace tovrik::test_support
