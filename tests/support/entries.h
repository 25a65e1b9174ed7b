#pragma once

// The lists that tests hold the stages' entries to: the names, the explicit paths and the found
// paths of a list of entries, in file order, and entries made from names.

#include "common/entry.h"
#include "locate/resolve_assembly_paths.h"
#include "worklist/assembly_list.h"

#include <string>
#include <vector>

namespace tovrik::test_support {

// The run's texts of the entries of a kind that have one.
inline StringList TextsOf(const std::vector<Entry> &entries, EntryKind kind) {
  StringList texts;
  for (const Entry &entry : entries) {
    if (const std::string *text = entry.kind == kind ? RunText(entry) : nullptr) {
      texts.push_back(*text);
    }
  }
  return texts;
}

inline StringList NamesOf(const std::vector<Entry> &entries) {
  return TextsOf(entries, EntryKind::Assembly);
}

inline StringList ExplicitPathsOf(const std::vector<Entry> &entries) {
  return TextsOf(entries, EntryKind::Explicit);
}

// The found paths of the names that were found, in file order.
inline StringList FoundOf(const std::vector<Entry> &entries) {
  StringList found;
  for (const Entry &entry : entries) {
    if (entry.kind == EntryKind::Assembly && !entry.found.empty()) {
      found.push_back(entry.found);
    }
  }
  return found;
}

// An Assembly entry for each name, its text as the run has it.
inline std::vector<Entry> EntriesNamed(const StringList &names) {
  std::vector<Entry> entries;
  for (const std::string &name : names) {
    Entry entry;
    entry.line = static_cast<std::uint32_t>(entries.size() + 1);
    entry.kind = EntryKind::Assembly;
    entry.value = name;
    entries.push_back(std::move(entry));
  }
  return entries;
}

// The names as the walk is given them: the texts themselves, which must outlive its answers.
inline std::vector<const std::string *> TextsIn(const StringList &names) {
  std::vector<const std::string *> texts;
  for (const std::string &name : names) {
    texts.push_back(&name);
  }
  return texts;
}

// The resolution over names: each name replaced by its found path and the names found nowhere
// dropped, in order, as the lists of names were read before the entries held them. entries, where
// given, gets the resolved entries themselves.
inline void ResolveNames(StringList &names, const SearchDirectories &directories,
                         const ListedNames &listed, platform::Encoding encoding,
                         std::vector<Entry> *entries = nullptr, bool findOtherCopies = false,
                         char separator = '/') {
  std::vector<Entry> resolved = EntriesNamed(names);
  ResolveAssemblyPaths(resolved, directories, listed, separator, FileKindProbe(encoding),
                       findOtherCopies);
  names = FoundOf(resolved);
  if (entries != nullptr) {
    *entries = std::move(resolved);
  }
}

// The list file's entries as a stage reads them from the fake's disk: its bytes, then the list's
// reader. False where the file cannot be opened, with the system's error.
inline bool ReadListFile(const std::string &listFile, platform::Encoding encoding,
                         std::vector<Entry> &entries, ListEncoding *listEncoding = nullptr,
                         std::uint32_t *openError = nullptr) {
  std::string bytes;
  std::uint32_t error = 0;
  if (!platform::ReadFileBytes(listFile, encoding, bytes, &error)) {
    if (openError != nullptr) {
      *openError = error;
    }
    return false;
  }
  ReadAssemblyListBytes(std::move(bytes), encoding, entries, listEncoding);
  return true;
}

// Every directory of the list kept, in its order: the search directories of a fixed list.
inline SearchDirectories KeepAll(const StringList &directories) {
  SearchDirectories all;
  for (const std::string &directory : directories) {
    all.kept.emplace_back(all.count++, directory);
  }
  return all;
}

} // namespace tovrik::test_support
