#include "locate/search_directories.h"

#include "common/text.h"
#include "platform/paths.h"
#include "platform/platform.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <tuple>
#include <vector>

namespace tovrik {

namespace {

// A directory on the way from the root down to the one being listed. Its identity is asked for
// only once a link is met below it, and then only once.
struct PathStep {
  const std::string &directory;
  bool identityAsked = false;
  std::optional<platform::FileIdentity> identity;
};

struct Walk {
  SearchDirectories &searchDirectories;
  ListedNames &listed; // where the listings' answers go
  platform::Encoding encoding;
  bool keepAll;
  std::vector<PathStep> path;
  WalkCounts counts;
  bool noting; // whoever explains the run asked for the names passed over
};

// A wanted name an item of the listing at hand goes by, with its long name where that is not the
// name given first for it (spelt false), or no long name in the encoding.
struct ItemSpelling {
  std::uint32_t wanted;
  bool spelt; // as given first
  std::optional<std::string> name;
};

// Whether a directory link may lead back onto the path. One whose identity cannot be read might,
// so it counts; an ancestor whose identity cannot be read is simply not compared, and the next link
// round the loop is cut instead.
bool LeadsOntoPath(const std::string &link, Walk &walk) {
  platform::FileIdentity target;
  if (!platform::QueryFileIdentity(link, walk.encoding, target)) {
    return true;
  }
  for (PathStep &step : walk.path) {
    if (!step.identityAsked) {
      step.identityAsked = true;
      platform::FileIdentity identity;
      if (platform::QueryFileIdentity(step.directory, walk.encoding, identity)) {
        step.identity = identity;
      }
    }
    if (step.identity && *step.identity == target) {
      return true;
    }
  }
  return false;
}

// A name the walk may join to its directory: one name, not a way out of it. The file system holds
// none with a separator, a wildcard or a control character, and Win32 reads a name of only dots as
// the directory itself or its parent; a listing can still show one (a share from another system,
// a file system driver of its own).
bool IsJoinableName(std::string_view name, platform::Encoding encoding) {
  if (name.find_first_not_of('.') == std::string_view::npos) {
    return false;
  }
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto byte = static_cast<unsigned char>(name[i]);
    if (LeadBytesOf(encoding)(byte)) {
      ++i; // its trail byte may be 0x5C and still no backslash
    } else if (NoFileNameHolds(byte)) {
      return false;
    }
  }
  return true;
}

// The name by which the walk joins an item: its own, else its 8.3 name; nullopt, noted, where it
// has neither in the run's encoding or what it has is no name.
std::optional<std::string> JoinedName(const platform::ListingItem &item,
                                      const std::string &directory, Walk &walk) {
  const std::optional<std::string> &name = item.name ? item.name : item.alternateName;
  const bool joinable = name && IsJoinableName(*name, walk.encoding);
  if (joinable) {
    return name;
  }
  if (walk.noting) {
    UnnamedItem unnamed;
    unnamed.directory = directory;
    unnamed.shown = item.name ? *item.name : item.shown;
    unnamed.isDirectory = (item.attributes & platform::kAttributeDirectory) != 0;
    unnamed.why = name ? UnnamedItem::Why::NoName : UnnamedItem::Why::NoForm;
    walk.counts.unnamed.push_back(std::move(unnamed));
  }
  return std::nullopt;
}

// Notes the directory as a holder of each wanted name that the item goes by, and where spellings
// are kept, how the item spells it; true where it is a holder.
bool RecordItem(const platform::ListingItem &item, std::size_t position, Walk &walk,
                std::vector<ItemSpelling> &spellings) {
  bool holds = false;
  for (const std::string *folded : {&item.folded, &item.foldedAlternate}) {
    if (folded->empty()) {
      continue;
    }
    if (const auto wanted = FindWantedName(walk.listed, *folded)) {
      const auto at = static_cast<std::uint32_t>(*wanted);
      std::vector<ListedNames::Holder> &holders = walk.listed.holders;
      if (holders.empty() || holders.back() != ListedNames::Holder(at, position)) {
        holders.emplace_back(at, position);
      }
      holds = true;
      if (walk.listed.spellingsKept) {
        const std::string &first = *walk.listed.asked[walk.listed.firstAsked[at]];
        const bool spelt = item.name && *item.name == first;
        spellings.push_back(ItemSpelling{at, spelt, spelt ? std::nullopt : item.name});
      }
    }
  }
  return holds;
}

// Keeps the spellings of a listing for each wanted name that it spells otherwise than as given
// first: then every long name it has for it, since on a case-sensitive directory there may be
// more than one.
void KeepSpellings(std::vector<ItemSpelling> &spellings, std::size_t position, Walk &walk) {
  std::stable_sort(
      spellings.begin(), spellings.end(),
      [](const ItemSpelling &a, const ItemSpelling &b) { return a.wanted < b.wanted; });
  ListedNames &listed = walk.listed;
  for (auto group = spellings.begin(); group != spellings.end();) {
    const auto end = std::find_if(group, spellings.end(), [&group](const ItemSpelling &s) {
      return s.wanted != group->wanted;
    });
    if (std::any_of(group, end, [](const ItemSpelling &s) { return !s.spelt; })) {
      const std::string &first = *listed.asked[listed.firstAsked[group->wanted]];
      for (auto s = group; s != end; ++s) {
        listed.spellings.push_back(ListedNames::Spelling{
            s->wanted, position,
            s->spelt ? std::optional<std::string>(first) : std::move(s->name)});
      }
    }
    group = end;
  }
}

void Keep(std::size_t position, std::string directory, Walk &walk) {
  walk.searchDirectories.kept.emplace_back(position, std::move(directory));
}

// Why a listing did not open, for whoever explains the run: a drive's root with nothing in it
// lists nothing, which is no failure.
void NoteUnlisted(const std::string &directory, bool root, std::uint32_t error, Walk &walk) {
  const platform::FileKind kind = error == platform::kErrorPathTooLong
                                      ? platform::FileKind::Missing
                                      : platform::QueryFileKind(directory, walk.encoding);
  if (kind == platform::FileKind::Directory && error == platform::kErrorFileNotFound) {
    return;
  }
  ++walk.counts.unlistable;
  if (!root) {
    return;
  }
  RootProblem problem;
  problem.root = directory;
  problem.error = error;
  problem.why = error == platform::kErrorPathTooLong    ? RootProblem::Why::TooLong
                : kind == platform::FileKind::Missing   ? RootProblem::Why::Missing
                : kind == platform::FileKind::Directory ? RootProblem::Why::Unlistable
                                                        : RootProblem::Why::NotADirectory;
  walk.counts.roots.push_back(std::move(problem));
}

void AddDirectoryTree(const std::string &directory, Walk &walk, bool root = false) {
  const std::size_t position = walk.searchDirectories.count++;
  platform::ListingItem item;
  std::uint32_t error = 0;
  const platform::Listing listing =
      platform::OpenListing(directory + "\\*", walk.encoding, item, &error);
  if (!listing) {
    if (walk.noting) {
      NoteUnlisted(directory, root, error, walk);
    }
    walk.listed.unlisted.push_back(position);
    Keep(position, directory, walk);
    return;
  }
  walk.path.push_back(PathStep{directory, false, std::nullopt});
  bool holds = false;
  std::vector<ItemSpelling> spellings;
  platform::ListingStep step = platform::ListingStep::Item;
  do {
    if ((item.attributes & platform::kAttributeDirectory) == 0) {
      // A file is probed by the list's name, never joined by its own; a file whose own name has
      // no form in the encoding still answers for a name the file system takes for it.
      if (walk.noting) {
        JoinedName(item, directory, walk);
      }
      holds = RecordItem(item, position, walk, spellings) || holds;
      continue;
    }
    if (item.name && (*item.name == "." || *item.name == "..")) {
      continue;
    }
    const std::optional<std::string> name = JoinedName(item, directory, walk);
    if (!name) {
      continue;
    }
    std::string child = directory + "\\" + *name;
    if ((item.attributes & platform::kAttributeReparsePoint) != 0 && LeadsOntoPath(child, walk)) {
      const std::size_t cut = walk.searchDirectories.count++;
      walk.listed.unlisted.push_back(cut);
      Keep(cut, std::move(child), walk);
      ++walk.counts.linksCut;
      continue;
    }
    AddDirectoryTree(child, walk);
  } while ((step = platform::NextListingItem(listing, walk.encoding, item)) ==
           platform::ListingStep::Item);
  // Cut short, the listing may lack a name that is there.
  if (step == platform::ListingStep::Failed) {
    walk.listed.unlisted.push_back(position);
    walk.counts.unlistable += walk.noting ? 1 : 0;
  }
  walk.path.pop_back();
  if (!spellings.empty()) {
    KeepSpellings(spellings, position, walk);
  }
  if (walk.keepAll || holds || step == platform::ListingStep::Failed) {
    Keep(position, directory, walk);
  }
}

// A root as the walk starts from it. A caller may hand over a string sized to its buffer: every
// file-system call sees the text only up to its first NUL, so a walk that kept the rest would
// list that text again at every level, its own path growing without end. Then only a real
// backslash goes, not the trail byte of a double-byte character.
std::string RootDirectory(const std::string &root, platform::Encoding encoding) {
  std::string directory = root.substr(0, root.find('\0'));
  if (!directory.empty() &&
      FindLastBackslash(directory, LeadBytesOf(encoding)) == directory.size() - 1) {
    directory.pop_back();
  }
  return directory;
}

template <typename T> void SortUnique(std::vector<T> &values) {
  std::sort(values.begin(), values.end());
  values.erase(std::unique(values.begin(), values.end()), values.end());
}

} // namespace

const std::string &DirectoryAt(const SearchDirectories &directories, std::size_t position) {
  const auto found = std::lower_bound(directories.kept.begin(), directories.kept.end(), position,
                                      [](const std::pair<std::size_t, std::string> &kept,
                                         std::size_t at) { return kept.first < at; });
  return found->second;
}

void CollectSearchDirectories(SearchDirectories &searchDirectories, const StringList &roots,
                              std::vector<const std::string *> wantedNames,
                              platform::Encoding encoding, ListedNames &listed, WalkCounts *counts,
                              bool keepSpellings) {
  searchDirectories = SearchDirectories();
  listed = ListedNames();
  // With no name given, or one no listing answers, every name may be probed in every directory.
  bool keepAll = wantedNames.empty();
  // Each name's key; then the keys sorted in place and kept once each, as wanted, and each name's
  // place in asked leads to its key's there. No key is copied on the way.
  listed.asked = std::move(wantedNames);
  listed.askedWanted.reserve(listed.asked.size());
  StringList &keys = listed.wanted;
  for (const std::string *name : listed.asked) {
    std::optional<std::string> key = ListingKey(*name, encoding);
    listed.askedWanted.push_back(key ? static_cast<std::uint32_t>(keys.size())
                                     : ListedNames::kNotWanted);
    if (key) {
      keys.push_back(std::move(*key));
    } else {
      keepAll = true;
    }
  }
  {
    std::vector<std::uint32_t> order(keys.size()); // sorted place to the key's place as given
    for (std::uint32_t i = 0; i < order.size(); ++i) {
      order[i] = i;
    }
    std::stable_sort(order.begin(), order.end(),
                     [&keys](std::uint32_t a, std::uint32_t b) { return keys[a] < keys[b]; });
    std::vector<std::uint32_t> rank(keys.size()); // the key's place as given to its place kept
    for (std::uint32_t sorted = 0; sorted < order.size(); ++sorted) {
      rank[order[sorted]] = sorted;
    }
    // The keys moved into their sorted places, one cycle of the order at a time.
    for (std::uint32_t start = 0; start < order.size(); ++start) {
      if (order[start] == start) {
        continue;
      }
      std::string held = std::move(keys[start]);
      std::uint32_t at = start;
      while (order[at] != start) {
        keys[at] = std::move(keys[order[at]]);
        const std::uint32_t next = order[at];
        order[at] = at;
        at = next;
      }
      keys[at] = std::move(held);
      order[at] = at;
    }
    // Once each: order now serves as each sorted place's place kept.
    std::uint32_t kept = 0;
    for (std::uint32_t sorted = 0; sorted < keys.size(); ++sorted) {
      if (kept == 0 || keys[kept - 1] != keys[sorted]) {
        if (kept != sorted) {
          keys[kept] = std::move(keys[sorted]);
        }
        ++kept;
      }
      order[sorted] = kept - 1;
    }
    keys.resize(kept);
    for (std::uint32_t &wanted : listed.askedWanted) {
      if (wanted != ListedNames::kNotWanted) {
        wanted = order[rank[wanted]];
      }
    }
  }
  listed.spellingsKept = keepSpellings;
  if (keepSpellings) {
    listed.firstAsked.assign(listed.wanted.size(), ListedNames::kNotWanted);
    for (std::size_t i = 0; i < listed.askedWanted.size(); ++i) {
      const std::uint32_t wanted = listed.askedWanted[i];
      if (wanted != ListedNames::kNotWanted &&
          listed.firstAsked[wanted] == ListedNames::kNotWanted) {
        listed.firstAsked[wanted] = static_cast<std::uint32_t>(i);
      }
    }
  }
  Walk walk{searchDirectories, listed, encoding, keepAll, {}, {}, counts != nullptr};
  for (const std::string &root : roots) {
    AddDirectoryTree(RootDirectory(root, encoding), walk, true);
  }
  // A directory's own items may come after those of the directories below it, and so may its
  // place among the kept ones.
  SortUnique(listed.holders);
  SortUnique(listed.unlisted);
  std::sort(searchDirectories.kept.begin(), searchDirectories.kept.end());
  std::stable_sort(listed.spellings.begin(), listed.spellings.end(),
                   [](const ListedNames::Spelling &a, const ListedNames::Spelling &b) {
                     return std::tie(a.wanted, a.position) < std::tie(b.wanted, b.position);
                   });
  if (counts != nullptr) {
    counts->linksCut += walk.counts.linksCut;
    counts->unlistable += walk.counts.unlistable;
    for (RootProblem &problem : walk.counts.roots) {
      counts->roots.push_back(std::move(problem));
    }
    for (UnnamedItem &unnamed : walk.counts.unnamed) {
      counts->unnamed.push_back(std::move(unnamed));
    }
  }
}

std::optional<std::size_t> FindWantedName(const ListedNames &listed, const std::string &folded) {
  const auto found = std::lower_bound(listed.wanted.begin(), listed.wanted.end(), folded);
  if (found == listed.wanted.end() || *found != folded) {
    return std::nullopt;
  }
  return static_cast<std::size_t>(found - listed.wanted.begin());
}

std::optional<HolderRange> HoldersOf(const ListedNames &listed, std::size_t asked,
                                     std::string_view name) {
  if (asked >= listed.asked.size() || *listed.asked[asked] != name ||
      listed.askedWanted[asked] == ListedNames::kNotWanted) {
    return std::nullopt;
  }
  const std::uint32_t wanted = listed.askedWanted[asked];
  const auto [first, last] = std::equal_range(
      listed.holders.begin(), listed.holders.end(), ListedNames::Holder(wanted, 0),
      [](const ListedNames::Holder &a, const ListedNames::Holder &b) { return a.first < b.first; });
  return HolderRange{listed.holders.data() + (first - listed.holders.begin()),
                     listed.holders.data() + (last - listed.holders.begin())};
}

std::optional<std::string_view> ListedSpelling(const ListedNames &listed, std::size_t asked,
                                               std::size_t position) {
  if (!listed.spellingsKept || asked >= listed.asked.size() ||
      listed.askedWanted[asked] == ListedNames::kNotWanted) {
    return std::nullopt;
  }
  const std::string &name = *listed.asked[asked];
  const std::uint32_t wanted = listed.askedWanted[asked];
  const auto from = std::lower_bound(
      listed.spellings.begin(), listed.spellings.end(), std::make_pair(wanted, position),
      [](const ListedNames::Spelling &spelling, const std::pair<std::uint32_t, std::size_t> &key) {
        return std::make_pair(spelling.wanted, spelling.position) < key;
      });
  const auto to = std::find_if(from, listed.spellings.end(), [&](const auto &spelling) {
    return spelling.wanted != wanted || spelling.position != position;
  });
  if (from == to) {
    return std::string_view(*listed.asked[listed.firstAsked[wanted]]);
  }
  for (auto spelling = from; spelling != to; ++spelling) {
    if (spelling->name && *spelling->name == name) {
      return std::string_view(name);
    }
  }
  for (auto spelling = from; spelling != to; ++spelling) {
    if (spelling->name) {
      return std::string_view(*spelling->name);
    }
  }
  return std::nullopt;
}

std::optional<std::string> ListingKey(std::string_view name, platform::Encoding encoding) {
  for (char c : name) {
    if (NoFileNameHolds(static_cast<unsigned char>(c))) {
      return std::nullopt;
    }
  }
  if (!name.empty() && (name.back() == '.' || name.back() == ' ')) {
    return std::nullopt;
  }
  return platform::FoldName(name, encoding);
}

} // namespace tovrik
