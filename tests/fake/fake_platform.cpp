#include "fake_platform.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <set>

namespace fake {

namespace {

constexpr std::size_t kMaxPath = 260; // the ANSI calls take at most 259 bytes and a NUL

struct Node {
  std::string name;       // the real name
  std::string listedName; // what the listing shows instead, if anything
  std::string alternateName;
  std::uint32_t attributes = 0;
  bool directory = false;
  bool caseSensitive = false;
  bool readOnly = false;
  bool listingFails = false;
  int failAfter = -1;
  bool isLink = false;
  std::string linkTarget;
  std::string contents;
  std::uint64_t id = 0;
  Node *parent = nullptr;
  std::vector<std::unique_ptr<Node>> children;
};

struct ListingState {
  std::string pattern;
  std::vector<tovrik::platform::ListingEntry> entries;
  std::size_t next = 1;
  int failAfter = -1;
};

struct ScriptState {
  std::string path;
  Node *file = nullptr;
};

struct World {
  Settings settings;
  std::vector<std::string> calls;
  std::map<std::string, std::unique_ptr<Node>> drives; // "c:" -> root
  std::map<std::uintptr_t, ListingState> listings;
  std::map<std::uintptr_t, ScriptState> scripts;
  std::set<std::uintptr_t> processHandles; // process and thread handles not yet closed
  std::vector<std::string> identityFails;  // paths whose identity cannot be read, as given
  std::uintptr_t nextHandle = 0x1000;
  std::uint64_t nextId = 1;
  int processes = 0;
};

World &TheWorld() {
  static World world;
  return world;
}

void Record(std::string_view operation, std::string arguments = {}) {
  World &world = TheWorld();
  if (world.settings.beforeCall) {
    world.settings.beforeCall(operation);
  }
  std::string call(operation);
  if (!arguments.empty()) {
    call += ' ';
    call += arguments;
  }
  world.calls.push_back(std::move(call));
}

char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

bool SameName(std::string_view a, std::string_view b, bool caseSensitive) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (caseSensitive ? a[i] != b[i] : Lower(a[i]) != Lower(b[i])) {
      return false;
    }
  }
  return true;
}

// A Windows path as a drive and its components, resolved lexically as Win32 does before the file
// system sees it: separators of either kind, repeated ones collapsed, "." and ".." taken out, and
// trailing dots and spaces dropped from each name.
struct ParsedPath {
  std::string drive;
  std::vector<std::string> components;
  bool valid = false;
};

ParsedPath ParsePath(std::string path) {
  ParsedPath parsed;
  std::replace(path.begin(), path.end(), '/', '\\');
  std::string rest;
  if (path.size() >= 2 && path[1] == ':') {
    parsed.drive = {Lower(path[0]), ':'};
    rest = path.substr(2);
  } else if (path.rfind("\\\\", 0) == 0) {
    return parsed; // no shares here
  } else if (!path.empty() && path[0] == '\\') {
    const std::string &current = TheWorld().settings.currentDirectory;
    parsed.drive = {Lower(current[0]), ':'};
    rest = path;
  } else {
    const std::string &current = TheWorld().settings.currentDirectory;
    parsed.drive = {Lower(current[0]), ':'};
    rest = current.substr(2) + "\\" + path;
  }
  std::size_t start = 0;
  while (start <= rest.size()) {
    std::size_t end = rest.find('\\', start);
    if (end == std::string::npos) {
      end = rest.size();
    }
    std::string name = rest.substr(start, end - start);
    start = end + 1;
    if (name.empty() || name == ".") {
      continue;
    }
    if (name == "..") {
      if (!parsed.components.empty()) {
        parsed.components.pop_back();
      }
      continue;
    }
    while (!name.empty() && (name.back() == '.' || name.back() == ' ')) {
      name.pop_back();
    }
    if (name.empty()) {
      continue;
    }
    parsed.components.push_back(std::move(name));
  }
  parsed.valid = true;
  return parsed;
}

Node *FindChild(Node *directory, std::string_view name) {
  for (auto &child : directory->children) {
    if (SameName(child->name, name, directory->caseSensitive) ||
        (!child->alternateName.empty() && SameName(child->alternateName, name, false))) {
      return child.get();
    }
  }
  return nullptr;
}

Node *Resolve(const std::string &path, int depth = 0);

Node *FollowLinks(Node *node, int depth) {
  while (node != nullptr && node->isLink) {
    if (depth > 32) {
      return nullptr;
    }
    node = Resolve(node->linkTarget, ++depth);
  }
  return node;
}

Node *Resolve(const std::string &path, int depth) {
  const ParsedPath parsed = ParsePath(path);
  if (!parsed.valid) {
    return nullptr;
  }
  auto drive = TheWorld().drives.find(parsed.drive);
  if (drive == TheWorld().drives.end()) {
    return nullptr;
  }
  Node *node = drive->second.get();
  for (const std::string &name : parsed.components) {
    node = FollowLinks(node, depth);
    if (node == nullptr || !node->directory) {
      return nullptr;
    }
    node = FindChild(node, name);
    if (node == nullptr) {
      return nullptr;
    }
  }
  return FollowLinks(node, depth);
}

// Finds or makes the node at a path, making parent directories on the way (links not followed).
Node *Make(const std::string &path, bool directory) {
  World &world = TheWorld();
  const ParsedPath parsed = ParsePath(path);
  auto &root = world.drives[parsed.drive];
  if (!root) {
    root = std::make_unique<Node>();
    root->name = parsed.drive;
    root->directory = true;
    root->attributes = tovrik::platform::kAttributeDirectory;
    root->id = world.nextId++;
  }
  Node *node = root.get();
  for (std::size_t i = 0; i < parsed.components.size(); ++i) {
    const bool last = i + 1 == parsed.components.size();
    Node *child = FindChild(node, parsed.components[i]);
    if (child == nullptr) {
      auto made = std::make_unique<Node>();
      made->name = parsed.components[i];
      made->directory = !last || directory;
      made->attributes = made->directory ? tovrik::platform::kAttributeDirectory : 0x20;
      made->id = world.nextId++;
      made->parent = node;
      child = made.get();
      node->children.push_back(std::move(made));
    }
    node = child;
  }
  return node;
}

Node *MakeLink(const std::string &path, const std::string &target, std::uint32_t attributes) {
  Node *link = Make(path, false);
  link->directory = false;
  link->isLink = true;
  link->linkTarget = target;
  link->attributes = attributes;
  return link;
}

void Remove(Node *node) {
  Node *parent = node->parent;
  if (parent == nullptr) {
    return;
  }
  auto &siblings = parent->children;
  siblings.erase(std::remove_if(siblings.begin(), siblings.end(),
                                [node](const auto &child) { return child.get() == node; }),
                 siblings.end());
}

void *NewHandle() {
  return reinterpret_cast<void *>(TheWorld().nextHandle++);
}

std::string HandleName(void *handle) {
  const auto value = reinterpret_cast<std::uintptr_t>(handle);
  return value % 2 == 0 ? "process" : "thread";
}

// ---- Code pages: enough of each table to tell exact conversions from failing ones ----------

const std::map<unsigned char, char16_t> &HighTable(unsigned codePage) {
  static const std::map<unsigned char, char16_t> cp1252 = [] {
    std::map<unsigned char, char16_t> table{{0x80, 0x20AC}, {0x95, 0x2022}, {0x96, 0x2013}};
    for (int byte = 0xA0; byte <= 0xFF; ++byte) {
      table[static_cast<unsigned char>(byte)] = static_cast<char16_t>(byte);
    }
    return table;
  }();
  static const std::map<unsigned char, char16_t> cp437{
      {0x80, 0xC7}, {0x81, 0xFC}, {0x82, 0xE9}, {0x83, 0xE2}, {0x84, 0xE4}, {0x85, 0xE0},
      {0x87, 0xE7}, {0x88, 0xEA}, {0x8A, 0xE8}, {0x8E, 0xC4}, {0x90, 0xC9}, {0x94, 0xF6},
      {0x99, 0xD6}, {0x9A, 0xDC}, {0xA4, 0xF1}, {0xE1, 0xDF}};
  static const std::map<unsigned char, char16_t> none;
  return codePage == 1252 ? cp1252 : codePage == 437 ? cp437 : none;
}

std::optional<std::u16string> Decode(std::string_view text, unsigned codePage) {
  std::u16string wide;
  if (codePage == tovrik::platform::kCodePageUtf8) {
    for (std::size_t i = 0; i < text.size();) {
      const auto byte = static_cast<unsigned char>(text[i]);
      const int extra = byte < 0x80             ? 0
                        : (byte & 0xE0) == 0xC0 ? 1
                        : (byte & 0xF0) == 0xE0 ? 2
                                                : -1;
      if (extra < 0 || i + static_cast<std::size_t>(extra) >= text.size() + (extra == 0 ? 1 : 0)) {
        return std::nullopt;
      }
      char32_t c = extra == 0 ? byte : extra == 1 ? (byte & 0x1F) : (byte & 0x0F);
      for (int k = 1; k <= extra; ++k) {
        const auto next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0) != 0x80) {
          return std::nullopt;
        }
        c = (c << 6) | (next & 0x3F);
      }
      wide.push_back(static_cast<char16_t>(c));
      i += static_cast<std::size_t>(extra) + 1;
    }
    return wide;
  }
  const auto &table = HighTable(codePage);
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      wide.push_back(byte);
      continue;
    }
    auto found = table.find(byte);
    if (found == table.end()) {
      return std::nullopt;
    }
    wide.push_back(found->second);
  }
  return wide;
}

std::optional<std::string> Encode(const std::u16string &wide, unsigned codePage) {
  std::string text;
  if (codePage == tovrik::platform::kCodePageUtf8) {
    for (char16_t c : wide) {
      if (c < 0x80) {
        text.push_back(static_cast<char>(c));
      } else if (c < 0x800) {
        text.push_back(static_cast<char>(0xC0 | (c >> 6)));
        text.push_back(static_cast<char>(0x80 | (c & 0x3F)));
      } else {
        text.push_back(static_cast<char>(0xE0 | (c >> 12)));
        text.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        text.push_back(static_cast<char>(0x80 | (c & 0x3F)));
      }
    }
    return text;
  }
  const auto &table = HighTable(codePage);
  for (char16_t c : wide) {
    if (c < 0x80) {
      text.push_back(static_cast<char>(c));
      continue;
    }
    auto found = std::find_if(table.begin(), table.end(),
                              [c](const auto &entry) { return entry.second == c; });
    if (found == table.end()) {
      return std::nullopt;
    }
    text.push_back(static_cast<char>(found->first));
  }
  return text;
}

} // namespace

Settings &Configure() {
  return TheWorld().settings;
}

void Reset() {
  TheWorld() = World();
}

const std::vector<std::string> &Calls() {
  return TheWorld().calls;
}

std::vector<std::string> CallsOf(std::string_view operation) {
  std::vector<std::string> found;
  for (const std::string &call : TheWorld().calls) {
    if (call.compare(0, operation.size(), operation) == 0 &&
        (call.size() == operation.size() || call[operation.size()] == ' ')) {
      found.push_back(call.size() == operation.size() ? std::string()
                                                      : call.substr(operation.size() + 1));
    }
  }
  return found;
}

std::vector<std::string> Operations() {
  std::vector<std::string> names;
  for (const std::string &call : TheWorld().calls) {
    names.push_back(call.substr(0, call.find(' ')));
  }
  return names;
}

void AddDirectory(const std::string &path, std::uint32_t extraAttributes) {
  Make(path, true)->attributes |= extraAttributes;
}

void AddFile(const std::string &path, std::string contents, std::string alternateName) {
  Node *file = Make(path, false);
  file->contents = std::move(contents);
  file->alternateName = std::move(alternateName);
}

void AddDirectoryLink(const std::string &path, const std::string &target) {
  MakeLink(path, target,
           tovrik::platform::kAttributeDirectory | tovrik::platform::kAttributeReparsePoint);
}

void AddFileLink(const std::string &path, const std::string &target) {
  MakeLink(path, target, 0x20 | tovrik::platform::kAttributeReparsePoint);
}

void SetAlternateName(const std::string &path, std::string alternateName) {
  Make(path, false)->alternateName = std::move(alternateName);
}

void SetCaseSensitive(const std::string &directory) {
  Make(directory, true)->caseSensitive = true;
}

void FailListing(const std::string &directory) {
  Make(directory, true)->listingFails = true;
}

void FailListingAfter(const std::string &directory, int entries) {
  Make(directory, true)->failAfter = entries;
}

void FailIdentity(const std::string &path) {
  TheWorld().identityFails.push_back(path);
}

void SetListedName(const std::string &path, std::string listedName) {
  Make(path, false)->listedName = std::move(listedName);
}

void SetReadOnly(const std::string &path) {
  Make(path, false)->readOnly = true;
}

bool Exists(const std::string &path) {
  return Resolve(path) != nullptr;
}

bool IsDirectory(const std::string &path) {
  Node *node = Resolve(path);
  return node != nullptr && node->directory;
}

std::string Contents(const std::string &path) {
  Node *node = Resolve(path);
  return node == nullptr ? std::string() : node->contents;
}

int OpenListings() {
  return static_cast<int>(TheWorld().listings.size());
}

int OpenScriptFiles() {
  return static_cast<int>(TheWorld().scripts.size());
}

int OpenProcessHandles() {
  return static_cast<int>(TheWorld().processHandles.size());
}

} // namespace fake

// ---- The platform layer's operations over the fake world ----------------------------------

namespace tovrik::platform {

using fake::Record;
using fake::TheWorld;

std::uint32_t ModuleFileName(const char *moduleName, char *buffer, std::uint32_t size) {
  Record("ModuleFileName", std::string(moduleName) + " | " + std::to_string(size));
  const fake::Settings &settings = TheWorld().settings;
  if (settings.moduleFileNameFails || size == 0) {
    return 0;
  }
  const std::string &name = settings.moduleFileName;
  // As Windows does: a path that does not fit is cut, NUL-terminated, and the size is returned.
  if (name.size() + 1 > size) {
    std::memcpy(buffer, name.data(), size - 1);
    buffer[size - 1] = '\0';
    return size;
  }
  std::memcpy(buffer, name.c_str(), name.size() + 1);
  return static_cast<std::uint32_t>(name.size());
}

bool IsAnsiLeadByte(unsigned char byte) {
  // Not recorded: it is asked once per byte of a path.
  return TheWorld().settings.ansiCodePage == 932 &&
         ((byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC));
}

std::string CommandLine() {
  Record("CommandLine");
  return TheWorld().settings.commandLine;
}

std::string CurrentDirectory() {
  Record("CurrentDirectory");
  return TheWorld().settings.currentDirectory;
}

std::optional<std::string> EnvironmentVariable(const std::string &name) {
  Record("EnvironmentVariable", name);
  for (const auto &[setName, value] : TheWorld().settings.environment) {
    if (fake::SameName(setName, name, false)) {
      return value;
    }
  }
  return std::nullopt;
}

bool ReadFileBytes(const std::string &path, std::string &bytes) {
  Record("ReadFileBytes", path);
  fake::Node *node = path.size() < fake::kMaxPath ? fake::Resolve(path) : nullptr;
  if (node == nullptr || node->directory) {
    return false;
  }
  bytes = node->contents;
  return true;
}

FileKind QueryFileKind(const std::string &path) {
  Record("QueryFileKind", path);
  if (path.empty() || path.size() >= fake::kMaxPath ||
      path.find_first_of("*?") != std::string::npos) {
    return FileKind::Missing;
  }
  fake::Node *node = fake::Resolve(path);
  if (node == nullptr) {
    return FileKind::Missing;
  }
  // The runtime's _stat32 fails on a trailing separator unless the path is a drive's root.
  const char last = path.back();
  if ((last == '/' || last == '\\') && node->parent != nullptr) {
    return FileKind::Missing;
  }
  return node->directory ? FileKind::Directory : FileKind::RegularFile;
}

ScriptFile CreateScriptFile(const std::string &path) {
  Record("CreateScriptFile", path);
  if (path.size() >= fake::kMaxPath) {
    return nullptr;
  }
  fake::Node *node = fake::Resolve(path);
  if (node != nullptr && (node->directory || node->readOnly)) {
    return nullptr;
  }
  if (node == nullptr) {
    const std::size_t slash = path.find_last_of("\\/");
    if (slash != std::string::npos && !fake::Exists(path.substr(0, slash + 1))) {
      return nullptr;
    }
    node = fake::Make(path, false);
  }
  node->contents.clear();
  void *handle = fake::NewHandle();
  TheWorld().scripts[reinterpret_cast<std::uintptr_t>(handle)] = {path, node};
  return handle;
}

void WriteScriptFile(ScriptFile file, std::string_view bytes) {
  auto &script = TheWorld().scripts.at(reinterpret_cast<std::uintptr_t>(file));
  Record("WriteScriptFile", script.path);
  const std::size_t room = TheWorld().settings.scriptWriteLimit - script.file->contents.size();
  script.file->contents.append(bytes.substr(0, std::min(room, bytes.size())));
}

void CloseScriptFile(ScriptFile file) {
  auto found = TheWorld().scripts.find(reinterpret_cast<std::uintptr_t>(file));
  if (found == TheWorld().scripts.end()) {
    Record("CloseScriptFile", "<not open>");
    return;
  }
  Record("CloseScriptFile", found->second.path);
  TheWorld().scripts.erase(found);
}

void RemoveFile(const std::string &path) {
  Record("RemoveFile", path);
  if (fake::Node *node = fake::Resolve(path);
      node != nullptr && !node->directory && !node->readOnly) {
    fake::Remove(node);
  }
}

Listing OpenListing(const std::string &pattern, ListingEntry &entry) {
  Record("OpenListing", pattern);
  if (pattern.size() >= fake::kMaxPath || pattern.size() < 2 ||
      pattern.compare(pattern.size() - 2, 2, "\\*") != 0) {
    return nullptr;
  }
  std::string directory = pattern.substr(0, pattern.size() - 1);
  fake::Node *node = fake::Resolve(directory);
  if (node == nullptr || !node->directory || node->listingFails) {
    return nullptr;
  }
  fake::ListingState state;
  state.pattern = pattern;
  state.failAfter = node->failAfter;
  if (node->parent != nullptr) { // a drive's root lists no dot entries
    state.entries.push_back({kAttributeDirectory, ".", ""});
    state.entries.push_back({kAttributeDirectory, "..", ""});
  }
  for (const auto &child : node->children) {
    state.entries.push_back({child->attributes,
                             child->listedName.empty() ? child->name : child->listedName,
                             child->alternateName});
  }
  if (state.entries.empty()) {
    return nullptr; // FindFirstFileA fails on a listing with no entry at all
  }
  entry = state.entries[0];
  void *handle = fake::NewHandle();
  TheWorld().listings[reinterpret_cast<std::uintptr_t>(handle)] = std::move(state);
  return handle;
}

ListingStep NextListingEntry(Listing listing, ListingEntry &entry) {
  auto &state = TheWorld().listings.at(reinterpret_cast<std::uintptr_t>(listing));
  Record("NextListingEntry", state.pattern);
  if (state.failAfter >= 0 && state.next >= static_cast<std::size_t>(state.failAfter)) {
    return ListingStep::Failed;
  }
  if (state.next >= state.entries.size()) {
    return ListingStep::End;
  }
  entry = state.entries[state.next++];
  return ListingStep::Entry;
}

void CloseListing(Listing listing) {
  auto found = TheWorld().listings.find(reinterpret_cast<std::uintptr_t>(listing));
  if (found == TheWorld().listings.end()) {
    Record("CloseListing", "<not open>");
    return;
  }
  Record("CloseListing", found->second.pattern);
  TheWorld().listings.erase(found);
}

bool QueryFileIdentity(const std::string &path, FileIdentity &identity) {
  Record("QueryFileIdentity", path);
  fake::Node *node = path.size() < fake::kMaxPath ? fake::Resolve(path) : nullptr;
  const auto &fails = TheWorld().identityFails;
  if (node == nullptr || std::find(fails.begin(), fails.end(), path) != fails.end()) {
    return false;
  }
  identity.volumeSerial = 0x1234;
  identity.fileIndex = node->id;
  return true;
}

bool SystemDirectory(std::string &directory) {
  Record("SystemDirectory");
  if (TheWorld().settings.systemDirectoryFails) {
    return false;
  }
  directory = TheWorld().settings.systemDirectory;
  return true;
}

bool StartHiddenProcess(const std::string &application, std::string &commandLine,
                        ProcessHandles &handles) {
  Record("StartHiddenProcess", application + " | " + commandLine);
  if (TheWorld().settings.startFails) {
    return false;
  }
  if (TheWorld().settings.onStart) {
    TheWorld().settings.onStart(commandLine);
  }
  TheWorld().nextHandle += TheWorld().nextHandle % 2; // process handles are even
  handles.process = fake::NewHandle();
  handles.thread = fake::NewHandle();
  TheWorld().processHandles.insert(reinterpret_cast<std::uintptr_t>(handles.process));
  TheWorld().processHandles.insert(reinterpret_cast<std::uintptr_t>(handles.thread));
  return true;
}

void WaitForProcess(void *process) {
  Record("WaitForProcess", fake::HandleName(process));
}

void CloseProcessHandle(void *handle) {
  if (TheWorld().processHandles.erase(reinterpret_cast<std::uintptr_t>(handle)) == 0) {
    Record("CloseProcessHandle", "<not open>");
    return;
  }
  Record("CloseProcessHandle", fake::HandleName(handle));
}

unsigned AnsiCodePage() {
  return TheWorld().settings.ansiCodePage;
}

unsigned OemCodePage() {
  return TheWorld().settings.oemCodePage;
}

std::optional<std::string> ConvertCodePage(std::string_view text, unsigned from, unsigned to) {
  Record("ConvertCodePage",
         std::string(text) + " | " + std::to_string(from) + " | " + std::to_string(to));
  auto wide = fake::Decode(text, from);
  if (!wide) {
    return std::nullopt;
  }
  return fake::Encode(*wide, to);
}

std::optional<std::string> ShortPathName(const std::string &path) {
  Record("ShortPathName", path);
  const auto &shortPaths = TheWorld().settings.shortPaths;
  auto found = shortPaths.find(path);
  if (found == shortPaths.end()) {
    return std::nullopt;
  }
  return found->second;
}

} // namespace tovrik::platform
