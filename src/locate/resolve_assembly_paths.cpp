#include "locate/resolve_assembly_paths.h"

#include "common/text.h"
#include "platform/paths.h"
#include "platform/platform.h"

#include <algorithm>
#include <string_view>

namespace tovrik {

namespace {

// Whether a name below a directory can name a file: its separators part its folders, and no
// other character that no file name holds is in it (a colon neither: a name has no drive).
bool CanNameAFile(std::string_view name) {
  for (char c : name) {
    if (c != '\\' && c != '/' && NoFileNameHolds(static_cast<unsigned char>(c))) {
      return false;
    }
  }
  return true;
}

// The candidate in one directory, where the probe takes it for the name's file. A candidate whose
// path passes the limit is none, and is told where asked.
std::optional<std::string> Probe(Entry &entry, const std::string &directory,
                                 const std::string &name, char separator,
                                 const CandidateProbe &probe, std::string *beyondPathLimit) {
  std::string candidate = directory;
  candidate += separator;
  candidate += name;
  const platform::FileKind kind = probe(entry, candidate);
  if (kind == platform::FileKind::BeyondPathLimit && beyondPathLimit != nullptr) {
    *beyondPathLimit = std::move(candidate);
    return std::nullopt;
  }
  if (kind != platform::FileKind::RegularFile) {
    return std::nullopt;
  }
  return candidate;
}

// The directories that may hold a name, in search order, from a given position on: every one kept
// for a name no listing answers (every one there is, where the walk kept them all); else those
// whose listing shows it and those no listing covers, merged, a directory that is both visited
// once. Either way only directories the walk kept.
class Candidates {
public:
  Candidates(std::optional<HolderRange> holders, const ListedNames &listed,
             const SearchDirectories &directories)
      : holders_(holders), unlisted_(listed.unlisted), directories_(directories) {}

  // Whether the walk listed the directory and its listing shows the name.
  bool Shows(std::size_t at) const {
    if (!holders_) {
      return false;
    }
    const ListedNames::Holder *holder = FirstHolderFrom(at);
    return holder != holders_->last && holder->second == at;
  }

  // The next directory at or after from, or the count of directories when there is none.
  std::size_t NextFrom(std::size_t from) const {
    if (!holders_) {
      const auto kept = std::lower_bound(directories_.kept.begin(), directories_.kept.end(), from,
                                         [](const std::pair<std::size_t, std::string> &k,
                                            std::size_t at) { return k.first < at; });
      return kept == directories_.kept.end() ? directories_.count : kept->first;
    }
    const ListedNames::Holder *holder = FirstHolderFrom(from);
    const auto gap = std::lower_bound(unlisted_.begin(), unlisted_.end(), from);
    std::size_t next = directories_.count;
    if (holder != holders_->last) {
      next = std::min(next, holder->second);
    }
    if (gap != unlisted_.end()) {
      next = std::min(next, *gap);
    }
    return next;
  }

private:
  const ListedNames::Holder *FirstHolderFrom(std::size_t from) const {
    return std::lower_bound(
        holders_->first, holders_->last, from,
        [](const ListedNames::Holder &holder, std::size_t at) { return holder.second < at; });
  }

  std::optional<HolderRange> holders_;
  const std::vector<std::size_t> &unlisted_;
  const SearchDirectories &directories_;
};

// The copies after the winner's directory; the same path again (a root given twice, or one inside
// another) is no copy.
StringList FindOtherCopies(Entry &entry, const std::string &name, std::size_t winnerAt,
                           const Candidates &candidates, const SearchDirectories &searchDirectories,
                           char separator, const CandidateProbe &probe) {
  StringList copies;
  for (std::size_t at = candidates.NextFrom(winnerAt + 1); at < searchDirectories.count;
       at = candidates.NextFrom(at + 1)) {
    auto copy = Probe(entry, DirectoryAt(searchDirectories, at), name, separator, probe, nullptr);
    if (copy && *copy != entry.found &&
        std::find(copies.begin(), copies.end(), *copy) == copies.end()) {
      copies.push_back(std::move(*copy));
    }
  }
  return copies;
}

// The found path with the name as the directory's listing spells it. Where no listing shows it
// (a directory left unlisted, a name no listing answers), the platform is asked.
void SpellAsOnDisk(Entry &entry, const std::string &name, const ListedNames &listed,
                   std::size_t asked, bool shown) {
  if (shown) {
    const std::optional<std::string_view> spelt = ListedSpelling(listed, asked, entry.foundIn);
    if (spelt && *spelt != name) {
      entry.found.replace(entry.found.size() - name.size(), name.size(), *spelt);
    }
  } else if (const std::optional<std::string> onDisk = platform::NameOnDisk(entry.found)) {
    entry.found = DirectoryOf(entry.found, platform::Encoding::Utf8) + *onDisk;
  }
}

} // namespace

CandidateProbe FileKindProbe(platform::Encoding encoding) {
  return [encoding](Entry &, const std::string &candidate) {
    return platform::QueryFileKind(candidate, encoding);
  };
}

const std::string *SoughtName(const Entry &entry) {
  const bool wanted = entry.kind == EntryKind::Assembly && entry.package == PackageWord::None;
  return wanted ? RunText(entry) : nullptr;
}

void ResolveAssemblyPaths(std::vector<Entry> &entries, const SearchDirectories &searchDirectories,
                          const ListedNames &listed, char separator, const CandidateProbe &probe,
                          bool findOtherCopies) {
  std::size_t asked = 0; // the entry's place among the names the walk was given
  for (Entry &entry : entries) {
    const std::string *name = SoughtName(entry);
    if (name == nullptr) {
      continue;
    }
    const std::size_t place = asked++;
    if (!CanNameAFile(*name)) {
      continue;
    }
    const Candidates candidates(HoldersOf(listed, place, *name), listed, searchDirectories);
    for (std::size_t at = candidates.NextFrom(0); at < searchDirectories.count;
         at = candidates.NextFrom(at + 1)) {
      // Only a listing that shows the name says that it is there, past the limit.
      std::string beyond;
      auto found = Probe(entry, DirectoryAt(searchDirectories, at), *name, separator, probe,
                         candidates.Shows(at) ? &beyond : nullptr);
      if (!beyond.empty() && (!entry.details || entry.details->beyondPathLimit.empty())) {
        DetailsOf(entry).beyondPathLimit = std::move(beyond);
      }
      if (found) {
        entry.found = std::move(*found);
        entry.foundIn = at;
        if (findOtherCopies) {
          StringList copies =
              FindOtherCopies(entry, *name, at, candidates, searchDirectories, separator, probe);
          if (!copies.empty()) {
            DetailsOf(entry).otherCopies = std::move(copies);
          }
        }
        if (listed.spellingsKept) {
          SpellAsOnDisk(entry, *name, listed, place, candidates.Shows(at));
        }
        break;
      }
    }
  }
}

} // namespace tovrik
