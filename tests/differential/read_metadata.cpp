// The metadata reader on real files: for each path on the command line, one line of JSON with what
// ReadAssemblyImage made of the file and how many reads it took. The reads go to the file on this
// machine's own file system, not through the platform layer.
//
//   read_metadata FILE...

#include "assembly/metadata.h"

#include <cstdio>
#include <fstream>
#include <string>

using namespace tovrik;

namespace {

// A JSON string: every byte outside printable ASCII as \u00XX, so that any bytes come through.
std::string Json(const std::string &text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte >= 0x7F || c == '"' || c == '\\') {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04X", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

const char *FaultName(MetadataFault fault) {
  switch (fault) {
  case MetadataFault::None:
    return "none";
  case MetadataFault::Unreadable:
    return "unreadable";
  case MetadataFault::NoTables:
    return "no tables";
  case MetadataFault::UnknownLayout:
    return "unknown layout";
  case MetadataFault::Damaged:
    break;
  }
  return "damaged";
}

const char *FrameworkName(Framework framework) {
  switch (framework) {
  case Framework::NetFramework:
    return "framework";
  case Framework::NetStandard:
    return "standard";
  case Framework::NetStandard21:
    return "standard 2.1";
  case Framework::NetCore:
    return "core";
  case Framework::Unnamed:
    break;
  }
  return "unnamed";
}

std::string Describe(const std::string &path) {
  std::ifstream file(path, std::ios::binary);
  int reads = 0;
  const AssemblyImage image =
      ReadAssemblyImage([&](std::uint32_t offset, std::uint32_t size, std::string &bytes) {
        ++reads;
        bytes.assign(size, '\0');
        file.clear();
        file.seekg(offset);
        file.read(bytes.data(), size);
        bytes.resize(static_cast<std::size_t>(file.gcount()));
        return static_cast<bool>(file) || file.eof();
      });
  const Metadata &metadata = image.metadata;
  const BuiltFor built = BuiltForOf(metadata);
  std::string references = "[";
  for (const AssemblyReference &reference : metadata.references) {
    references +=
        (references.size() > 1 ? ", [" : "[") + Json(reference.name) + ", \"" +
        std::to_string(reference.version[0]) + "." + std::to_string(reference.version[1]) + "." +
        std::to_string(reference.version[2]) + "." + std::to_string(reference.version[3]) + "\"]";
  }
  return "{\"path\": " + Json(path) +
         ", \"headersFault\": " + std::to_string(static_cast<int>(image.headers.fault)) +
         ", \"fault\": \"" + FaultName(metadata.fault) +
         "\", \"tablesRead\": " + (metadata.tablesRead ? "true" : "false") +
         ", \"assembly\": " + (metadata.assemblyRow ? "true" : "false") +
         ", \"assemblyName\": " + Json(metadata.assemblyName) +
         ", \"referenceRows\": " + std::to_string(metadata.referenceRows) +
         ", \"references\": " + references + "]" +
         ", \"targetFramework\": " + Json(metadata.targetFramework) + ", \"framework\": \"" +
         FrameworkName(built.framework) + "\", \"told\": " + Json(built.told) + ", \"unserved\": " +
         std::to_string(static_cast<int>(WhyUnserved(image.headers, metadata))) +
         ", \"allRead\": " + (metadata.allRead ? "true" : "false") +
         ", \"reads\": " + std::to_string(reads) + "}";
}

} // namespace

int main(int argc, char **argv) {
  for (int i = 1; i < argc; ++i) {
    std::printf("%s\n", Describe(argv[i]).c_str());
  }
  return 0;
}
