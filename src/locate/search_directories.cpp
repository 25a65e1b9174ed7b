#include "locate/search_directories.h"

#include "common/platform.h"
#include "common/text.h"

#include <optional>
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
  StringList &searchDirectories;
  std::vector<PathStep> path;
  WalkCounts counts;
};

struct ListingCloser {
  platform::Listing listing;
  ~ListingCloser() { platform::CloseListing(listing); }
};

// Whether a directory link may lead back onto the path. One whose identity cannot be read might,
// so it counts; an ancestor whose identity cannot be read is simply not compared, and the next link
// round the loop is cut instead.
bool LeadsOntoPath(const std::string &link, std::vector<PathStep> &path) {
  platform::FileIdentity target;
  if (!platform::QueryFileIdentity(link, target)) {
    return true;
  }
  for (PathStep &step : path) {
    if (!step.identityAsked) {
      step.identityAsked = true;
      platform::FileIdentity identity;
      if (platform::QueryFileIdentity(step.directory, identity)) {
        step.identity = identity;
      }
    }
    if (step.identity && *step.identity == target) {
      return true;
    }
  }
  return false;
}

void AddTree(const std::string &directory, Walk &walk) {
  walk.searchDirectories.push_back(directory);
  platform::ListingEntry entry;
  const platform::Listing listing = platform::OpenListing(directory + "\\*", entry);
  if (listing == nullptr) {
    return;
  }
  const ListingCloser closer{listing};
  walk.path.push_back(PathStep{directory, false, std::nullopt});
  do {
    if ((entry.attributes & platform::kAttributeDirectory) == 0 || entry.name == "." ||
        entry.name == "..") {
      continue;
    }
    std::string child = directory + "\\" + entry.name;
    if ((entry.attributes & platform::kAttributeReparsePoint) != 0 &&
        LeadsOntoPath(child, walk.path)) {
      walk.searchDirectories.push_back(std::move(child));
      ++walk.counts.linksCut;
      continue;
    }
    AddTree(child, walk);
  } while (platform::NextListingEntry(listing, entry) == platform::ListingStep::Entry);
  walk.path.pop_back();
}

} // namespace

void AddDirectoryTree(const std::string &directory, StringList &searchDirectories,
                      WalkCounts *counts) {
  Walk walk{searchDirectories, {}, {}};
  AddTree(directory, walk);
  if (counts != nullptr) {
    counts->linksCut += walk.counts.linksCut;
  }
}

void CollectSearchDirectories(StringList &searchDirectories, const StringList &roots,
                              WalkCounts *counts) {
  searchDirectories.clear();
  for (const std::string &root : roots) {
    std::string directory = root;
    // Only a real backslash goes, not the trail byte of a double-byte character.
    if (!directory.empty() &&
        FindLastBackslash(directory, platform::IsAnsiLeadByte) == directory.size() - 1) {
      directory.pop_back();
    }
    AddDirectoryTree(directory, searchDirectories, counts);
  }
}

} // namespace tovrik
