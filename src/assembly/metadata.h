#pragma once

#include "assembly/image_headers.h"

#include <cstdint>
#include <string>
#include <vector>

// What a .NET image's metadata says it is for, from the few parts of it that tell (ECMA-335
// II.24, the metadata's physical layout, and II.22, its tables): whether it is an assembly or a
// module (an Assembly row, or none), which assemblies it references (AssemblyRef), the framework
// its TargetFrameworkAttribute names, and whether it was precompiled (ReadyToRun). ngen serves
// .NET Framework assemblies alone, so this decides which files no ngen can serve, whatever their
// machine.

namespace tovrik {

inline constexpr std::uint32_t kReadyToRunSignature = 0x00525452; // "RTR"

// The largest number of reads ReadMetadata makes, each of at most kMaxImageRead bytes at a
// multiple of it (a page of the file), each page read once: the metadata root, the tables'
// header, and only the rows, names and values it needs, each found from the table sizes wherever
// it lies, however large the tables and heaps are. The file's first page comes from the header
// reader. A ReadyToRun image is decided before any of it: by its CLI flag with no read, by its
// header with the one read of it.
inline constexpr int kMaxMetadataReads = 24;

// The first thing wrong with the metadata, in the order it is read. Whatever the fault, nothing
// the metadata says is taken: the file is what its headers say.
enum class MetadataFault {
  None,
  Unreadable,    // a read failed
  NoTables,      // no stream header, or no #~ (or #-) stream
  UnknownLayout, // heap size flags that change the tables' layout in a way not defined
  Damaged,       // a stream, a table, a row, a name or a value outside the bytes that hold it
};

struct AssemblyReference {
  std::string name;
  std::uint16_t version[4] = {}; // major, minor, build, revision
};

// A ReadyToRun image's metadata is not read (its CLI flag ILLIBRARY, or readyToRunHeader): what
// it says could not change that no ngen serves it.
struct Metadata {
  MetadataFault fault = MetadataFault::None;
  bool readyToRunHeader = false; // the ManagedNativeHeader starts with kReadyToRunSignature
  bool tablesRead = false;       // the row counts were read, so assemblyRow tells
  bool assemblyRow = false;      // an assembly; without one, a module
  std::string assemblyName;      // the Assembly row's name, where it was read
  std::uint32_t referenceRows = 0;
  // The AssemblyRef rows, in table order, as far as they were read.
  std::vector<AssemblyReference> references;
  // The text a TargetFrameworkAttribute of the assembly names (".NETCoreApp,Version=v8.0"), its
  // constructor a MemberRef or a MethodDef of that type; empty where none was found.
  std::string targetFramework;
  // False where kMaxMetadataReads was reached before all of the above was read: what was read
  // holds, the rest is not known.
  bool allRead = true;
};

// Reads the metadata where the headers found it (nothing where they have a fault). firstBytes:
// the file's first kMaxImageRead bytes (all of a shorter file) as the header reader read them.
Metadata ReadMetadata(const ReadFileAt &read, const ImageHeaders &headers,
                      const std::string &firstBytes);

// A file's headers and its metadata, over one reader: at most kMaxImageReads + kMaxMetadataReads
// reads, each of at most kMaxImageRead bytes.
struct AssemblyImage {
  ImageHeaders headers;
  Metadata metadata;
};
AssemblyImage ReadAssemblyImage(const ReadFileAt &read);

// What an assembly is built for, most specific first: the framework its TargetFrameworkAttribute
// names (.NETFramework, .NETStandard, .NETCoreApp: .NET Core and .NET 5 and later); else its own
// name, where it is System.Private.CoreLib; else the core library it references. Any other
// attribute text, and a reference that says nothing certain (mscorlib 0.0.0.0, which ilasm adds
// to everything; the System.Runtime 4.x facades that .NET Framework programs reference too),
// leave it to the next rule, and at the end unnamed. .NET Standard 2.1 and later stand apart:
// .NET Core 3.0 and later implement them, no .NET Framework does.
enum class Framework { Unnamed, NetFramework, NetStandard, NetStandard21, NetCore };
enum class ToldBy { Nothing, Attribute, OwnName, Reference };
struct BuiltFor {
  Framework framework = Framework::Unnamed;
  ToldBy by = ToldBy::Nothing;
  // What told it: the attribute's text, the assembly's own name, or the reference by name and
  // version ("System.Runtime 8.0.0.0"); empty when unnamed.
  std::string told;
};
BuiltFor BuiltForOf(const Metadata &metadata);

// Why no ngen of any platform serves a .NET image, whatever its machine; the first that holds.
enum class Unserved {
  None,
  ReadyToRun,    // precompiled when it was built: the CLI flag ILLIBRARY or a ReadyToRun header
  Module,        // metadata without an Assembly row: no assembly to install
  NetCore,       // built for .NET Core or .NET 5 and later, whose runtime ngen does not load
  NetStandard21, // built for .NET Standard 2.1 or later, which no .NET Framework implements
};
Unserved WhyUnserved(const ImageHeaders &headers, const Metadata &metadata);

} // namespace tovrik
