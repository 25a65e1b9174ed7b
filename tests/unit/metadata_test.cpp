#include "assembly/metadata.h"

#include "assembly/image_bytes.h"
#include "assembly/image_file.h"
#include "metadata_image.h"
#include "pe_image.h"
#include "platform/fake.h"
#include "printable.h"

#include <gtest/gtest.h>

#include <functional>

using namespace tovrik;
using namespace tovrik::test_support;

namespace {

struct Reads {
  int count = 0;
  std::uint32_t largest = 0;
};

// The reader over a file's bytes, counting its reads; failAt: the read (from 0) that fails.
AssemblyImage ReadFrom(const std::string &file, Reads *reads = nullptr, int failAt = -1) {
  int made = 0;
  return ReadAssemblyImage([&](std::uint32_t offset, std::uint32_t size, std::string &bytes) {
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

// An image of such metadata, then damaged at an offset from the metadata's root (the layout says
// where each part lies).
std::string Damaged(const MetadataFields &fields,
                    const std::function<void(std::string &, const MetadataLayout &)> &damage,
                    ImageFields image = {}) {
  MetadataLayout layout = MakeMetadata(fields);
  damage(layout.bytes, layout);
  image.metadata = layout.bytes;
  return MakeImage(image).bytes;
}

MetadataFields With(const std::function<void(MetadataFields &)> &change) {
  MetadataFields fields;
  change(fields);
  return fields;
}

MetadataFields References(std::vector<Reference> references) {
  return With([&](MetadataFields &f) { f.references = std::move(references); });
}

Attribute Framework(const std::string &name) {
  return {"System.Runtime.Versioning", "TargetFrameworkAttribute", name};
}

// Every table present with a row or more besides the fields' own (where the fields give a table
// none), so that each one's row size moves every table after it; AssemblyRef holds the fields'
// references alone.
MetadataFields EveryTable(MetadataFields fields) {
  for (unsigned table = 0; table <= 0x2C; ++table) {
    if (table != 0x23) {
      fields.fillerRows.emplace(table, 1 + table % 3);
    }
  }
  return fields;
}

const Reference kMscorlib4 = {"mscorlib", {4, 0, 0, 0}};
const Reference kIlasmMscorlib = {"mscorlib", {0, 0, 0, 0}};
const Reference kRuntime8 = {"System.Runtime", {8, 0, 0, 0}};

struct MetadataCase {
  const char *what;
  std::string file;
  MetadataFault fault;
  std::vector<std::pair<std::string, std::string>> references; // name, version
  std::string targetFramework;
  tovrik::Framework framework;
  Unserved unserved;
  bool assemblyRow = true;
};

void PrintTo(const MetadataCase &c, std::ostream *out) {
  *out << Printable(c.what);
}

constexpr MetadataFault kNone = MetadataFault::None;
constexpr MetadataFault kDamaged = MetadataFault::Damaged;
using F = tovrik::Framework;
using U = Unserved;
const std::vector<std::pair<std::string, std::string>> kMscorlib = {{"mscorlib", "4.0.0.0"}};

const MetadataCase kMetadataCases[] = {
    // What each file is built for, most specific first.
    {.what = ".NET Framework, as mcs makes it",
     .file = AssemblyBytes({}),
     .fault = kNone,
     .references = kMscorlib,
     .targetFramework = "",
     .framework = F::NetFramework,
     .unserved = U::None},
    {.what = ".NET Framework by its attribute",
     .file = AssemblyBytes(
         With([](auto &f) { f.attributes = {Framework(".NETFramework,Version=v4.7.2")}; })),
     .fault = kNone,
     .references = kMscorlib,
     .targetFramework = ".NETFramework,Version=v4.7.2",
     .framework = F::NetFramework,
     .unserved = U::None},
    {.what = ".NET 8, as the SDK makes it",
     .file = AssemblyBytes(Net8Metadata()),
     .fault = kNone,
     .references = {{"mscorlib", "0.0.0.0"}, {"System.Runtime", "8.0.0.0"}},
     .targetFramework = ".NETCoreApp,Version=v8.0",
     .framework = F::NetCore,
     .unserved = U::NetCore},
    {.what = ".NET Core 3.1 by its attribute, whatever it references",
     .file = AssemblyBytes(
         With([](auto &f) { f.attributes = {Framework(".NETCoreApp,Version=v3.1")}; })),
     .fault = kNone,
     .references = kMscorlib,
     .targetFramework = ".NETCoreApp,Version=v3.1",
     .framework = F::NetCore,
     .unserved = U::NetCore},
    {.what = ".NET Standard by its attribute",
     .file = AssemblyBytes(NetStandardMetadata()),
     .fault = kNone,
     .references = {{"mscorlib", "0.0.0.0"}, {"netstandard", "2.0.0.0"}},
     .targetFramework = ".NETStandard,Version=v2.0",
     .framework = F::NetStandard,
     .unserved = U::None},
    {.what = "the framework's identifier in another case, with spaces",
     .file = AssemblyBytes(
         With([](auto &f) { f.attributes = {Framework(" .netcoreapp , Version=v6.0")}; })),
     .fault = kNone,
     .references = kMscorlib,
     .targetFramework = " .netcoreapp , Version=v6.0",
     .framework = F::NetCore,
     .unserved = U::NetCore},
    {.what = "another framework named: the references tell",
     .file = AssemblyBytes(With([](auto &f) {
       f.references = {kRuntime8};
       f.attributes = {Framework(".NETPortable,Version=v4.5,Profile=Profile7")};
     })),
     .fault = kNone,
     .references = {{"System.Runtime", "8.0.0.0"}},
     .targetFramework = ".NETPortable,Version=v4.5,Profile=Profile7",
     .framework = F::NetCore,
     .unserved = U::NetCore},
    {.what = "System.Private.CoreLib",
     .file = AssemblyBytes(CoreLibMetadata()),
     .fault = kNone,
     .references = {{"System.Private.CoreLib", "8.0.0.0"}, {"mscorlib", "0.0.0.0"}},
     .targetFramework = "",
     .framework = F::NetCore,
     .unserved = U::NetCore},
    {.what =
         "System.Private.CoreLib itself, by its attribute's constructor, a MethodDef of its own",
     .file = AssemblyBytes(OwnCoreLibMetadata()),
     .fault = kNone,
     .references = {},
     .targetFramework = ".NETCoreApp,Version=v8.0",
     .framework = F::NetCore,
     .unserved = U::NetCore},
    {.what = "System.Private.CoreLib itself, by its own name, in another case",
     .file = AssemblyBytes(With([](auto &f) {
       f.assemblyName = "system.private.corelib";
       f.references = {};
     })),
     .fault = kNone,
     .references = {},
     .targetFramework = "",
     .framework = F::NetCore,
     .unserved = U::NetCore},
    {.what = "an assembly of another name that references nothing",
     .file = AssemblyBytes(With([](auto &f) {
       f.assemblyName = "System.Private.CoreLib.Extra";
       f.references = {};
     })),
     .fault = kNone,
     .references = {},
     .targetFramework = "",
     .framework = F::Unnamed,
     .unserved = U::None},
    {.what = "System.Runtime 8.0 without the attribute",
     .file = AssemblyBytes(References({kIlasmMscorlib, kRuntime8})),
     .fault = kNone,
     .references = {{"mscorlib", "0.0.0.0"}, {"System.Runtime", "8.0.0.0"}},
     .targetFramework = "",
     .framework = F::NetCore,
     .unserved = U::NetCore},
    {.what = "System.Runtime 5.0, the first that only .NET ships",
     .file = AssemblyBytes(References({{"System.Runtime", {5, 0, 0, 0}}})),
     .fault = kNone,
     .references = {{"System.Runtime", "5.0.0.0"}},
     .targetFramework = "",
     .framework = F::NetCore,
     .unserved = U::NetCore},
    {.what = "System.Runtime 4.2.2, which ASP.NET Core 2 on .NET Framework references too",
     .file = AssemblyBytes(References({{"System.Runtime", {4, 2, 2, 0}}})),
     .fault = kNone,
     .references = {{"System.Runtime", "4.2.2.0"}},
     .targetFramework = "",
     .framework = F::Unnamed,
     .unserved = U::None},
    {.what = "a .NET Framework 4.5.1 facade's System.Runtime beside mscorlib",
     .file = AssemblyBytes(References({kMscorlib4, {"System.Runtime", {4, 0, 10, 0}}})),
     .fault = kNone,
     .references = {{"mscorlib", "4.0.0.0"}, {"System.Runtime", "4.0.10.0"}},
     .targetFramework = "",
     .framework = F::NetFramework,
     .unserved = U::None},
    {.what = "netstandard alone",
     .file = AssemblyBytes(References({{"netstandard", {2, 0, 0, 0}}})),
     .fault = kNone,
     .references = {{"netstandard", "2.0.0.0"}},
     .targetFramework = "",
     .framework = F::NetStandard,
     .unserved = U::None},

    // .NET Standard 2.1 and later: .NET Core 3.0 and later implement them, no .NET Framework does.
    {.what = ".NET Standard 2.1 by its attribute",
     .file = AssemblyBytes(NetStandard21Metadata()),
     .fault = kNone,
     .references = {{"netstandard", "2.1.0.0"}},
     .targetFramework = ".NETStandard,Version=v2.1",
     .framework = F::NetStandard21,
     .unserved = U::NetStandard21},
    {.what = "a later .NET Standard, its version's key spelled loosely",
     .file = AssemblyBytes(
         With([](auto &f) { f.attributes = {Framework(" .netstandard , version = V3.0")}; })),
     .fault = kNone,
     .references = kMscorlib,
     .targetFramework = " .netstandard , version = V3.0",
     .framework = F::NetStandard21,
     .unserved = U::NetStandard21},
    {.what =
         ".NET Standard 2.0.9 by its attribute goes where its kind goes: 2.1 and later stand apart",
     .file = AssemblyBytes(
         With([](auto &f) { f.attributes = {Framework(".NETStandard,Version=v2.0.9")}; })),
     .fault = kNone,
     .references = kMscorlib,
     .targetFramework = ".NETStandard,Version=v2.0.9",
     .framework = F::NetStandard,
     .unserved = U::None},
    {.what = ".NET Standard with a version of no number read",
     .file = AssemblyBytes(
         With([](auto &f) { f.attributes = {Framework(".NETStandard,Version=v99999.1")}; })),
     .fault = kNone,
     .references = kMscorlib,
     .targetFramework = ".NETStandard,Version=v99999.1",
     .framework = F::NetStandard,
     .unserved = U::None},
    {.what = "netstandard 2.1 alone",
     .file = AssemblyBytes(References({{"netstandard", {2, 1, 0, 0}}})),
     .fault = kNone,
     .references = {{"netstandard", "2.1.0.0"}},
     .targetFramework = "",
     .framework = F::NetStandard21,
     .unserved = U::NetStandard21},
    {.what = "netstandard 2.1 beside mscorlib: mscorlib decides",
     .file = AssemblyBytes(References({{"netstandard", {2, 1, 0, 0}}, kMscorlib4})),
     .fault = kNone,
     .references = {{"netstandard", "2.1.0.0"}, {"mscorlib", "4.0.0.0"}},
     .targetFramework = "",
     .framework = F::NetFramework,
     .unserved = U::None},
    {.what = "netstandard beside mscorlib: a .NET Framework program using a .NET Standard library",
     .file = AssemblyBytes(References({{"netstandard", {2, 0, 0, 0}}, kMscorlib4})),
     .fault = kNone,
     .references = {{"netstandard", "2.0.0.0"}, {"mscorlib", "4.0.0.0"}},
     .targetFramework = "",
     .framework = F::NetFramework,
     .unserved = U::None},
    {.what = "mscorlib 2.0",
     .file = AssemblyBytes(References({{"mscorlib", {2, 0, 0, 0}}})),
     .fault = kNone,
     .references = {{"mscorlib", "2.0.0.0"}},
     .targetFramework = "",
     .framework = F::NetFramework,
     .unserved = U::None},
    {.what = "mscorlib 0.0.0.0, which ilasm adds to everything, says nothing",
     .file = AssemblyBytes(References({kIlasmMscorlib})),
     .fault = kNone,
     .references = {{"mscorlib", "0.0.0.0"}},
     .targetFramework = "",
     .framework = F::Unnamed,
     .unserved = U::None},
    {.what = "mscorlib 1.0.5000 of .NET 1.1 says nothing either",
     .file = AssemblyBytes(References({{"mscorlib", {1, 0, 5000, 0}}})),
     .fault = kNone,
     .references = {{"mscorlib", "1.0.5000.0"}},
     .targetFramework = "",
     .framework = F::Unnamed,
     .unserved = U::None},
    {.what = "a core library's name in another case",
     .file = AssemblyBytes(References({{"system.private.corelib", {4, 0, 0, 0}}})),
     .fault = kNone,
     .references = {{"system.private.corelib", "4.0.0.0"}},
     .targetFramework = "",
     .framework = F::NetCore,
     .unserved = U::NetCore},
    {.what = "no references at all: mscorlib itself",
     .file = AssemblyBytes(References({})),
     .fault = kNone,
     .references = {},
     .targetFramework = "",
     .framework = F::Unnamed,
     .unserved = U::None},
    {.what = "a module: no Assembly row",
     .file = AssemblyBytes(ModuleMetadata()),
     .fault = kNone,
     .references = kMscorlib,
     .targetFramework = "",
     .framework = F::NetFramework,
     .unserved = U::Module,
     .assemblyRow = false},

    // Only TargetFrameworkAttribute names the framework.
    {.what = "an attribute of that name in another namespace",
     .file = AssemblyBytes(With([](auto &f) {
       f.attributes = {{"Polyfill", "TargetFrameworkAttribute", ".NETCoreApp,Version=v8.0"}};
     })),
     .fault = kNone,
     .references = kMscorlib,
     .targetFramework = "",
     .framework = F::NetFramework,
     .unserved = U::None},
    {.what = "another attribute whose text reads as a framework",
     .file = AssemblyBytes(With([](auto &f) {
       f.attributes = {
           {"System.Reflection", "AssemblyDescriptionAttribute", ".NETCoreApp,Version=v8.0"}};
     })),
     .fault = kNone,
     .references = kMscorlib,
     .targetFramework = "",
     .framework = F::NetFramework,
     .unserved = U::None},
    {.what = "the attribute among others, after the module's and before the types'",
     .file = AssemblyBytes(With([](auto &f) {
       f.attributesBefore = 3;
       f.attributesAfter = 4;
       f.attributes = {{"System.Reflection", "AssemblyTitleAttribute", "Fixture"},
                       {"System.Reflection", "AssemblyDescriptionAttribute", "x,Version=y"},
                       kNet8Attribute,
                       {"System.Reflection", "AssemblyCompanyAttribute", "Tovrik"}};
     })),
     .fault = kNone,
     .references = kMscorlib,
     .targetFramework = ".NETCoreApp,Version=v8.0",
     .framework = F::NetCore,
     .unserved = U::NetCore},
    {.what = "the assembly's attributes last in a table not sorted",
     .file = AssemblyBytes(With([](auto &f) {
       f.sorted = false;
       f.attributesAfter = 4;
       f.attributes = {kNet8Attribute};
     })),
     .fault = kNone,
     .references = kMscorlib,
     .targetFramework = ".NETCoreApp,Version=v8.0",
     .framework = F::NetCore,
     .unserved = U::NetCore},
    {.what = "the attribute's constructor a MemberRef of a type the file defines",
     .file = AssemblyBytes(With([](auto &f) {
       f.attributes = {{"System.Runtime.Versioning", "TargetFrameworkAttribute",
                        ".NETCoreApp,Version=v3.1", Constructor::OfTypeDef}};
     })),
     .fault = kNone,
     .references = kMscorlib,
     .targetFramework = ".NETCoreApp,Version=v3.1",
     .framework = F::NetCore,
     .unserved = U::NetCore},
    {.what = "a type the file defines of that name in another namespace",
     .file = AssemblyBytes(With([](auto &f) {
       f.attributes = {{"Polyfill", "TargetFrameworkAttribute", ".NETCoreApp,Version=v3.1",
                        Constructor::MethodDef}};
     })),
     .fault = kNone,
     .references = kMscorlib,
     .targetFramework = "",
     .framework = F::NetFramework,
     .unserved = U::None},
    {.what = "each constructor followed once: the same attribute twice, then the framework's",
     .file = AssemblyBytes(With([](auto &f) {
       f.attributes = {{"System.Reflection", "AssemblyMetadataAttribute", "a,Version=1"},
                       {"System.Reflection", "AssemblyMetadataAttribute", "b,Version=2"},
                       {"System.Runtime.Versioning", "TargetFrameworkAttribute",
                        ".NETFramework,Version=v4.8", Constructor::MethodDef}};
     })),
     .fault = kNone,
     .references = kMscorlib,
     .targetFramework = ".NETFramework,Version=v4.8",
     .framework = F::NetFramework,
     .unserved = U::None},
    {.what = "a module's attributes are none of an assembly's",
     .file = AssemblyBytes(With([](auto &f) {
       f.assemblyRow = false;
       f.attributes = {kNet8Attribute};
     })),
     .fault = kNone,
     .references = kMscorlib,
     .targetFramework = "",
     .framework = F::NetFramework,
     .unserved = U::Module,
     .assemblyRow = false},

    // Every layout the tables can have.
    {.what = "every table present",
     .file = AssemblyBytes(EveryTable(Net8Metadata())),
     .fault = kNone,
     .references = {{"mscorlib", "0.0.0.0"}, {"System.Runtime", "8.0.0.0"}},
     .targetFramework = ".NETCoreApp,Version=v8.0",
     .framework = F::NetCore,
     .unserved = U::NetCore},
    {.what = "every table present, uncompressed (#-)",
     .file = AssemblyBytes(EveryTable(With([](auto &f) {
       f.tablesName = "#-";
       f.attributes = {Framework(".NETStandard,Version=v2.0")};
     }))),
     .fault = kNone,
     .references = kMscorlib,
     .targetFramework = ".NETStandard,Version=v2.0",
     .framework = F::NetStandard,
     .unserved = U::None},
    {.what = "4-byte indexes into every heap",
     .file = AssemblyBytes(EveryTable(With([](auto &f) {
       f.heapSizes = 0x07;
       f.attributes = {kNet8Attribute};
     }))),
     .fault = kNone,
     .references = kMscorlib,
     .targetFramework = ".NETCoreApp,Version=v8.0",
     .framework = F::NetCore,
     .unserved = U::NetCore},
    {.what = "the attribute behind large TypeDef, MethodDef and MemberRef tables",
     .file = AssemblyBytes(With([](auto &f) {
       f.fillerRows = {{0x02, 6000}, {0x06, 40000}, {0x0A, 30000}, {0x08, 70000}};
       f.references = {kRuntime8};
       f.attributes = {kNet8Attribute};
     })),
     .fault = kNone,
     .references = {{"System.Runtime", "8.0.0.0"}},
     .targetFramework = ".NETCoreApp,Version=v8.0",
     .framework = F::NetCore,
     .unserved = U::NetCore},
    {.what = "a constructor of its own behind large TypeDef and MethodDef tables, found by halving",
     .file = AssemblyBytes(With([](auto &f) {
       f.fillerRows = {{0x02, 70000}, {0x06, 70000}};
       f.attributesBefore = 3;
       f.attributesAfter = 2;
       f.attributes = {{"System.Runtime.Versioning", "TargetFrameworkAttribute",
                        ".NETCoreApp,Version=v2.1", Constructor::MethodDef}};
     })),
     .fault = kNone,
     .references = kMscorlib,
     .targetFramework = ".NETCoreApp,Version=v2.1",
     .framework = F::NetCore,
     .unserved = U::NetCore},
    {.what = "the assembly's attributes behind thousands of the module's",
     .file = AssemblyBytes(With([](auto &f) {
       f.attributesBefore = 9000;
       f.attributesAfter = 9000;
       f.attributes = {kNet8Attribute};
     })),
     .fault = kNone,
     .references = kMscorlib,
     .targetFramework = ".NETCoreApp,Version=v8.0",
     .framework = F::NetCore,
     .unserved = U::NetCore},
    {.what = "tables past the known ones",
     .file = AssemblyBytes(With([](auto &f) {
       f.unknownTables = std::uint64_t{0x33} << 0x30;
       f.attributes = {kNet8Attribute};
     })),
     .fault = kNone,
     .references = kMscorlib,
     .targetFramework = ".NETCoreApp,Version=v8.0",
     .framework = F::NetCore,
     .unserved = U::NetCore},
};

const MetadataCase kWideCases[] = {
    // Each width at the row count that makes it 4 bytes, and one row below.
    {.what = "65,535 Param rows: MethodDef's ParamList stays 2 bytes",
     .file = AssemblyBytes(EveryTable(With([](auto &f) {
       f.fillerRows[0x08] = 0xFFFF;
       f.attributes = {kNet8Attribute};
     }))),
     .fault = kNone,
     .references = kMscorlib,
     .targetFramework = ".NETCoreApp,Version=v8.0",
     .framework = F::NetCore,
     .unserved = U::NetCore},
    {.what = "65,536 Param rows: 4 bytes",
     .file = AssemblyBytes(EveryTable(With([](auto &f) {
       f.fillerRows[0x08] = 0x10000;
       f.attributes = {kNet8Attribute};
     }))),
     .fault = kNone,
     .references = kMscorlib,
     .targetFramework = ".NETCoreApp,Version=v8.0",
     .framework = F::NetCore,
     .unserved = U::NetCore},
    {.what = "2,047 MethodSpec rows: HasCustomAttribute stays 2 bytes",
     .file = AssemblyBytes(EveryTable(With([](auto &f) {
       f.fillerRows[0x2B] = 2047;
       f.attributes = {kNet8Attribute};
     }))),
     .fault = kNone,
     .references = kMscorlib,
     .targetFramework = ".NETCoreApp,Version=v8.0",
     .framework = F::NetCore,
     .unserved = U::NetCore},
    {.what = "2,048 GenericParamConstraint rows: HasCustomAttribute takes 4",
     .file = AssemblyBytes(EveryTable(With([](auto &f) {
       f.fillerRows[0x2C] = 2048;
       f.attributes = {kNet8Attribute};
     }))),
     .fault = kNone,
     .references = kMscorlib,
     .targetFramework = ".NETCoreApp,Version=v8.0",
     .framework = F::NetCore,
     .unserved = U::NetCore},
    {.what = "8,192 TypeSpec rows: MemberRefParent and CustomAttributeType's MemberRef take 4",
     .file = AssemblyBytes(EveryTable(With([](auto &f) {
       f.fillerRows[0x1B] = 8192;
       f.fillerRows[0x0A] = 8192;
       f.attributes = {kNet8Attribute};
     }))),
     .fault = kNone,
     .references = kMscorlib,
     .targetFramework = ".NETCoreApp,Version=v8.0",
     .framework = F::NetCore,
     .unserved = U::NetCore},
    {.what = "16,384 ModuleRef rows: ResolutionScope takes 4",
     .file = AssemblyBytes(EveryTable(With([](auto &f) {
       f.fillerRows[0x1A] = 16384;
       f.attributes = {kNet8Attribute};
     }))),
     .fault = kNone,
     .references = kMscorlib,
     .targetFramework = ".NETCoreApp,Version=v8.0",
     .framework = F::NetCore,
     .unserved = U::NetCore},
    {.what = "32,768 Property rows: HasSemantics takes 4",
     .file = AssemblyBytes(EveryTable(With([](auto &f) {
       f.fillerRows[0x17] = 32768;
       f.attributes = {kNet8Attribute};
     }))),
     .fault = kNone,
     .references = kMscorlib,
     .targetFramework = ".NETCoreApp,Version=v8.0",
     .framework = F::NetCore,
     .unserved = U::NetCore},
};

const MetadataCase kDamagedCases[] = {
    {.what = "a bare root: no stream at all",
     .file = ImageBytes(),
     .fault = MetadataFault::NoTables,
     .references = {},
     .targetFramework = "",
     .framework = F::Unnamed,
     .unserved = U::None,
     .assemblyRow = false},
    {.what = "no #~ stream",
     .file =
         Damaged({}, [](std::string &b, const MetadataLayout &l) { b[l.streamHeaders + 9] = 'X'; }),
     .fault = MetadataFault::NoTables,
     .references = {},
     .targetFramework = "",
     .framework = F::Unnamed,
     .unserved = U::None,
     .assemblyRow = false},
    {.what = "a stream name longer than 32 bytes",
     .file = Damaged({},
                     [](std::string &b, const MetadataLayout &l) {
                       b.replace(l.streamHeaders + 8, 40, std::string(40, 'x'));
                     }),
     .fault = kDamaged,
     .references = {},
     .targetFramework = "",
     .framework = F::Unnamed,
     .unserved = U::None,
     .assemblyRow = false},
    {.what = "a #~ stream past the metadata's end",
     .file = Damaged({},
                     [](std::string &b, const MetadataLayout &l) {
                       Store32(b, l.streamHeaders + 4, static_cast<std::uint32_t>(b.size()));
                     }),
     .fault = kDamaged,
     .references = {},
     .targetFramework = "",
     .framework = F::Unnamed,
     .unserved = U::None,
     .assemblyRow = false},
    {.what = "a #~ stream too small for its header",
     .file = Damaged(
         {}, [](std::string &b, const MetadataLayout &l) { Store32(b, l.streamHeaders + 4, 20); }),
     .fault = kDamaged,
     .references = {},
     .targetFramework = "",
     .framework = F::Unnamed,
     .unserved = U::None,
     .assemblyRow = false},
    {.what = "heap size flags of a layout not defined",
     .file = Damaged({}, [](std::string &b, const MetadataLayout &l) { b[l.tables + 6] = 0x08; }),
     .fault = MetadataFault::UnknownLayout,
     .references = {},
     .targetFramework = "",
     .framework = F::Unnamed,
     .unserved = U::None,
     .assemblyRow = false},
    {.what = "more rows than the #~ stream holds",
     .file = Damaged({},
                     [](std::string &b, const MetadataLayout &l) {
                       Store32(b, l.tables + 24, 0x100000); // the Module table's count
                     }),
     .fault = kDamaged,
     .references = {},
     .targetFramework = "",
     .framework = F::Unnamed,
     .unserved = U::None,
     .assemblyRow = false},
    {.what = "a reference's name past #Strings",
     .file =
         Damaged({}, [](std::string &b,
                        const MetadataLayout &l) { Store16(b, l.tableStart[0x23] + 14, 0xFFF0); }),
     .fault = kDamaged,
     .references = {},
     .targetFramework = "",
     .framework = F::Unnamed,
     .unserved = U::None},
    {.what = "the last name without its NUL",
     .file = Damaged(References({{"mscorlibZ", {4, 0, 0, 0}}}),
                     [](std::string &b, const MetadataLayout &l) {
                       // Made the last name, by a #Strings stream that ends before its NUL.
                       const std::size_t name = b.find("mscorlibZ", l.strings);
                       Store32(b, l.streamHeaders + 16,
                               static_cast<std::uint32_t>(name + 9 - l.strings));
                     }),
     .fault = kDamaged,
     .references = {},
     .targetFramework = "",
     .framework = F::Unnamed,
     .unserved = U::None},
    {.what = "an attribute's value past #Blob",
     .file = Damaged(Net8Metadata(),
                     [](std::string &b, const MetadataLayout &l) {
                       Store16(b, l.tableStart[0x0C] + 4, 0x7FF0);
                     }),
     .fault = kDamaged,
     .references = {{"mscorlib", "0.0.0.0"}},
     .targetFramework = "",
     .framework = F::Unnamed,
     .unserved = U::None},
    {.what = "an attribute's value longer than #Blob",
     .file = Damaged(Net8Metadata(),
                     [](std::string &b, const MetadataLayout &l) {
                       const std::uint32_t value = Load16(b, l.tableStart[0x0C] + 4);
                       b[l.blobs + value] = '\x7F';
                     }),
     .fault = kDamaged,
     .references = {{"mscorlib", "0.0.0.0"}},
     .targetFramework = "",
     .framework = F::Unnamed,
     .unserved = U::None},
    {.what = "an attribute's constructor past MemberRef",
     .file = Damaged(Net8Metadata(),
                     [](std::string &b, const MetadataLayout &l) {
                       Store16(b, l.tableStart[0x0C] + 2, 2 << 3 | 3);
                     }),
     .fault = kDamaged,
     .references = {{"mscorlib", "0.0.0.0"}},
     .targetFramework = "",
     .framework = F::Unnamed,
     .unserved = U::None},
    {.what = "a constructor's class past TypeRef",
     .file = Damaged(Net8Metadata(),
                     [](std::string &b, const MetadataLayout &l) {
                       Store16(b, l.tableStart[0x0A], 5 << 3 | 1);
                     }),
     .fault = kDamaged,
     .references = {{"mscorlib", "0.0.0.0"}},
     .targetFramework = "",
     .framework = F::Unnamed,
     .unserved = U::None},
    {.what = "a constructor's class a type the file defines of another name: the references tell",
     .file = Damaged(With([](auto &f) {
                       f = Net8Metadata();
                       f.fillerRows = {{0x02, 1}};
                     }),
                     [](std::string &b, const MetadataLayout &l) {
                       Store16(b, l.tableStart[0x0A], 1 << 3 | 0); // TypeDef 1, unnamed
                     }),
     .fault = kNone,
     .references = {{"mscorlib", "0.0.0.0"}, {"System.Runtime", "8.0.0.0"}},
     .targetFramework = "",
     .framework = F::NetCore,
     .unserved = U::NetCore},
    {.what = "a constructor's class past TypeDef",
     .file = Damaged(Net8Metadata(),
                     [](std::string &b, const MetadataLayout &l) {
                       Store16(b, l.tableStart[0x0A], 1 << 3 | 0); // no TypeDef rows at all
                     }),
     .fault = kDamaged,
     .references = {{"mscorlib", "0.0.0.0"}},
     .targetFramework = "",
     .framework = F::Unnamed,
     .unserved = U::None},
    {.what = "a constructor past MethodDef",
     .file = Damaged(OwnCoreLibMetadata(),
                     [](std::string &b, const MetadataLayout &l) {
                       Store16(b, l.tableStart[0x0C] + 2, 7 << 3 | 2);
                     }),
     .fault = kDamaged,
     .references = {},
     .targetFramework = "",
     .framework = F::Unnamed,
     .unserved = U::None},
    {.what = "CoreLib's name past #Strings",
     .file = Damaged(OwnCoreLibMetadata(),
                     [](std::string &b, const MetadataLayout &l) {
                       Store16(b, l.tableStart[0x20] + 18, 0xFFF0);
                     }),
     .fault = kDamaged,
     .references = {},
     .targetFramework = "",
     .framework = F::Unnamed,
     .unserved = U::None},
    {.what = "a file cut inside its tables",
     .file =
         [] {
           const MetadataLayout layout = MakeMetadata(EveryTable({}));
           const ImageLayout image = MakeImage({kMagicPe32, kMachineI386, true, kCliIlOnly,
                                                "v4.0.30319", 0x80, 0x200, layout.bytes});
           return image.bytes.substr(0, image.metadata + layout.tableStart[0x23] + 2);
         }(),
     .fault = kDamaged,
     .references = {},
     .targetFramework = "",
     .framework = F::Unnamed,
     .unserved = U::None},
};

void Check(const MetadataCase &c) {
  Reads reads;
  const AssemblyImage image = ReadFrom(c.file, &reads);
  const Metadata &metadata = image.metadata;
  EXPECT_EQ(metadata.fault, c.fault);
  EXPECT_EQ(metadata.assemblyRow, c.assemblyRow);
  std::vector<std::pair<std::string, std::string>> references;
  for (const AssemblyReference &reference : metadata.references) {
    references.emplace_back(reference.name, std::to_string(reference.version[0]) + "." +
                                                std::to_string(reference.version[1]) + "." +
                                                std::to_string(reference.version[2]) + "." +
                                                std::to_string(reference.version[3]));
  }
  EXPECT_EQ(references, c.references);
  EXPECT_EQ(metadata.targetFramework, c.targetFramework);
  EXPECT_EQ(BuiltForOf(metadata).framework, c.framework);
  EXPECT_EQ(WhyUnserved(image.headers, metadata), c.unserved);
  EXPECT_TRUE(metadata.allRead);
  EXPECT_LE(reads.count, kMaxImageReads + kMaxMetadataReads);
  EXPECT_LE(reads.largest, kMaxImageRead);
}

class MetadataCases : public testing::TestWithParam<MetadataCase> {};

TEST_P(MetadataCases, ReadWhatTheFileIsFor) {
  Check(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Metadata, MetadataCases, testing::ValuesIn(kMetadataCases));
INSTANTIATE_TEST_SUITE_P(Wide, MetadataCases, testing::ValuesIn(kWideCases));
INSTANTIATE_TEST_SUITE_P(Damaged, MetadataCases, testing::ValuesIn(kDamagedCases));

// What told the framework, for the report.
TEST(Metadata, SayWhatToldTheFramework) {
  const auto told = [](const MetadataFields &fields) {
    const BuiltFor built = BuiltForOf(ReadFrom(AssemblyBytes(fields)).metadata);
    return std::make_pair(built.by == ToldBy::Attribute, built.told);
  };
  EXPECT_EQ(told(Net8Metadata()), std::make_pair(true, std::string(".NETCoreApp,Version=v8.0")));
  EXPECT_EQ(told(CoreLibMetadata()),
            std::make_pair(false, std::string("System.Private.CoreLib 8.0.0.0")));
  EXPECT_EQ(told(References({{"System.Runtime", {9, 1, 2, 3}}})),
            std::make_pair(false, std::string("System.Runtime 9.1.2.3")));
  EXPECT_EQ(told(References({kIlasmMscorlib})), std::make_pair(false, std::string()));
}

// ReadyToRun, by the CLI flag or by the header the ManagedNativeHeader points at; a module or an
// assembly of .NET whose metadata cannot be followed is neither.
TEST(Metadata, TellAReadyToRunImageByItsFlagOrItsHeader) {
  ImageFields x64 = {kMagicPe32Plus, kMachineAmd64};
  const std::pair<ImageFields, Unserved> rows[] = {
      {{kMagicPe32Plus, kMachineAmd64, true, kCliIlOnly | kCliIlLibrary}, Unserved::ReadyToRun},
      {[&] {
         ImageFields f = x64;
         f.nativeHeader = ReadyToRunHeader();
         return f;
       }(),
       Unserved::ReadyToRun},
      {[&] {
         ImageFields f = x64;
         f.nativeHeader = std::string(16, 'N'); // a header of another kind
         return f;
       }(),
       Unserved::None},
      {[&] {
         ImageFields f = x64;
         f.nativeHeader = ReadyToRunHeader().substr(0, 3); // too small to hold the signature
         return f;
       }(),
       Unserved::None},
  };
  for (const auto &[fields, unserved] : rows) {
    const AssemblyImage image = ReadFrom(AssemblyBytes({}, fields));
    EXPECT_EQ(WhyUnserved(image.headers, image.metadata), unserved);
  }
  // Damaged metadata: nothing it says is taken, not even that it has no Assembly row, whether
  // the fault comes before the row counts or after them.
  const std::string damagedModules[] = {
      Damaged(ModuleMetadata(), [](std::string &b, auto &l) { b[l.tables + 6] = 0x40; }),
      Damaged(ModuleMetadata(),
              [](std::string &b, auto &l) { Store16(b, l.tableStart[0x23] + 14, 0xFFF0); }),
  };
  for (const std::string &file : damagedModules) {
    const AssemblyImage damaged = ReadFrom(file);
    EXPECT_NE(damaged.metadata.fault, MetadataFault::None);
    EXPECT_EQ(WhyUnserved(damaged.headers, damaged.metadata), Unserved::None);
  }
}

// A small assembly is read whole by the headers' one read; a large one, whose tables and heaps
// lie far apart, in at most kMaxMetadataReads more, and what lies past that bound is not known.
TEST(Metadata, ReadASmallAssemblyInOneReadAndALargeOneInAFewPages) {
  Reads small;
  EXPECT_EQ(ReadFrom(AssemblyBytes(Net8Metadata()), &small).metadata.targetFramework,
            ".NETCoreApp,Version=v8.0");
  EXPECT_EQ(small.count, 1);

  // The references' names and the attribute's parts each in pages of their own.
  MetadataFields far = Net8Metadata();
  far.heapSizes = 0x01; // the names take more than 64 KiB
  far.fillerRows = {{0x06, 20000}, {0x02, 3000}, {0x0A, 4000}, {0x01, 3000}};
  for (int i = 0; i < 40; ++i) {
    far.references.push_back(
        {"Library" + std::to_string(i) + std::string(3000, 'x'), {1, 0, 0, 0}});
  }
  Reads large;
  const AssemblyImage image = ReadFrom(AssemblyBytes(far), &large);
  EXPECT_EQ(image.metadata.fault, MetadataFault::None);
  EXPECT_FALSE(image.metadata.allRead);
  EXPECT_EQ(image.metadata.targetFramework, ".NETCoreApp,Version=v8.0");
  EXPECT_EQ(image.metadata.referenceRows, 42u);
  EXPECT_LT(image.metadata.references.size(), 42u);
  EXPECT_EQ(image.metadata.references.at(1).name, "System.Runtime");
  EXPECT_LE(large.count, kMaxImageReads + kMaxMetadataReads);
  EXPECT_LE(large.largest, kMaxImageRead);
}

// A ReadyToRun image is decided before its metadata: by its flag with no read past the headers',
// by its header with the one read of it, however large or damaged the metadata behind it is.
TEST(Metadata, DecideAReadyToRunImageWithoutReadingItsMetadata) {
  ImageFields byFlag{kMagicPe32Plus, kMachineAmd64, true, kCliIlOnly | kCliIlLibrary};
  ImageFields byHeader{kMagicPe32Plus, kMachineAmd64};
  byHeader.nativeHeader = ReadyToRunHeader();
  MetadataFields large = EveryTable(Net8Metadata());
  large.fillerRows[0x06] = 40000;
  for (const ImageFields &fields : {byFlag, byHeader}) {
    for (const std::string &file :
         {AssemblyBytes(large, fields),
          Damaged(
              Net8Metadata(), [](std::string &b, auto &l) { b[l.tables + 6] = 0x40; }, fields)}) {
      int headerReads = 0;
      ReadImageHeaders([&](std::uint32_t offset, std::uint32_t size, std::string &bytes) {
        ++headerReads;
        bytes = offset < file.size() ? file.substr(offset, size) : std::string();
        return true;
      });
      Reads reads;
      const AssemblyImage image = ReadFrom(file, &reads);
      EXPECT_EQ(WhyUnserved(image.headers, image.metadata), Unserved::ReadyToRun);
      EXPECT_EQ(image.metadata.fault, MetadataFault::None);
      EXPECT_FALSE(image.metadata.tablesRead);
      // The header lies after the metadata: in the large file's last pages.
      const bool headerFar = !fields.nativeHeader.empty() && file.size() > kMaxImageRead;
      EXPECT_EQ(reads.count, headerReads + (headerFar ? 1 : 0));
    }
  }
}

TEST(Metadata, CallTheMetadataUnreadableWhereverAReadFails) {
  MetadataFields fields = EveryTable(Net8Metadata());
  fields.fillerRows[0x06] = 2000;
  const std::string file = AssemblyBytes(fields);
  Reads all;
  ReadFrom(file, &all);
  ASSERT_GT(all.count, 1);
  for (int failAt = 1; failAt < all.count; ++failAt) {
    const AssemblyImage image = ReadFrom(file, nullptr, failAt);
    EXPECT_EQ(image.metadata.fault, MetadataFault::Unreadable) << failAt;
    EXPECT_EQ(WhyUnserved(image.headers, image.metadata), Unserved::None) << failAt;
  }
}

// Through one open, by UTF-8 path, as the native image run reads each entry.
TEST(Metadata, ReadAFilesMetadataThroughItsOneOpen) {
  fake::Reset();
  fake::AddFile("D:\\Caf\xe9\\Net8.dll", AssemblyBytes(Net8Metadata()));
  const ImageFile image = ReadImageFile("D:\\Caf\xc3\xa9\\Net8.dll");
  EXPECT_EQ(image.metadata.targetFramework, ".NETCoreApp,Version=v8.0");
  EXPECT_EQ(fake::CallsOf("OpenInputFile").size(), 1u);
  EXPECT_EQ(fake::CallsOf("ReadInputFile").size(), 1u);
  EXPECT_EQ(fake::OpenInputFiles(), 0);
}

} // namespace
