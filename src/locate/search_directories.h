#pragma once

#include "common/string_list.h"
#include "platform/platform.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovrik {

// A listed name the walk cannot name in the run's encoding, and so passes over: a directory of
// that name is not descended, a file of that name is no candidate.
struct UnnamedItem {
  enum class Why {
    NoForm, // neither its name nor its 8.3 name has an exact form in the encoding
    NoName, // what it is listed as is no name to join: a separator, a wildcard, only dots
  };
  std::string directory; // where it is listed, in the run's encoding
  std::string shown;     // its long name, in UTF-8 where it has no form in the encoding
  bool isDirectory = false;
  Why why = Why::NoForm;
};

// A root the walk could not take, and why.
struct RootProblem {
  enum class Why { Missing, NotADirectory, Unlistable, TooLong };
  std::string root; // as the walk starts from it
  Why why = Why::Missing;
  std::uint32_t error = 0; // the system's, for one that could not be listed
};

// What a walk met that its list of directories does not show.
struct WalkCounts {
  std::size_t linksCut = 0;         // directory links listed but not descended: they may lead back
  std::size_t unlistable = 0;       // listings that failed to open or failed part way
  std::vector<UnnamedItem> unnamed; // each item the walk could not name, in listing order
  std::vector<RootProblem> roots;   // each root it could not take, in order
};

// The directories a walk met, in search order, by position: all of them counted, and the text of
// those a name may be probed in. That is every one when some name is probed everywhere; else
// only those whose listing holds a wanted name and those no listing covers, since a call over a
// large tree must not keep the path of every directory it passed.
struct SearchDirectories {
  std::size_t count = 0;
  std::vector<std::pair<std::size_t, std::string>> kept; // ascending by position
};

// The text of the directory at a position, which must be kept.
const std::string &DirectoryAt(const SearchDirectories &directories, std::size_t position);

// What a walk's listings showed of the names a list asks for, by position in the search
// directories: enough to answer those names without a status query in every directory.
struct ListedNames {
  // The names that a listing can answer, once each, as the file system compares names
  // (platform::FoldName), sorted. Only these are looked for, so no other listed name outlives
  // its listing.
  StringList wanted;
  // Each directory whose listing holds an item of a wanted name (its long or 8.3 name) without the
  // directory bit, as the name's place in wanted and the directory's position, ascending, once
  // each: a name that no listing holds costs nothing here.
  using Holder = std::pair<std::uint32_t, std::size_t>;
  std::vector<Holder> holders;
  // Ascending: the directories whose listing could not be opened, ended on an error, or was never
  // made (a link cut short). A listing cannot say what is missing there.
  std::vector<std::size_t> unlisted;
  // Each name the walk was given, in that order, as the caller's text (which must outlive these),
  // and its place in wanted, or kNotWanted where no listing answers it. The resolution takes the
  // entries in the same order, so that a name is looked up by its place, not searched for.
  static constexpr std::uint32_t kNotWanted = 0xFFFFFFFF;
  std::vector<const std::string *> asked;
  std::vector<std::uint32_t> askedWanted;

  // Where the walk keeps spellings: for each wanted name, the place in asked of the first name
  // given for it; and, for a directory whose listing spells that name otherwise (another case, the
  // long name of an 8.3 one), every long name it lists for it (nullopt: none in the encoding),
  // ascending by wanted name and directory. A directory the name is not in there spells it as
  // given first.
  bool spellingsKept = false;
  std::vector<std::uint32_t> firstAsked;
  struct Spelling {
    std::uint32_t wanted = 0;
    std::size_t position = 0;
    std::optional<std::string> name;
  };
  std::vector<Spelling> spellings;
};

// Position in listed.wanted of a name as the file system compares names, or none.
std::optional<std::size_t> FindWantedName(const ListedNames &listed, const std::string &folded);

// The holders of one wanted name, ascending by position.
struct HolderRange {
  const ListedNames::Holder *first = nullptr;
  const ListedNames::Holder *last = nullptr;
};

// The holders of the name given at a place in asked, which must be that name; nullopt where the
// walk's listings do not answer for it (it was not asked for there, or no listing can answer for
// it).
std::optional<HolderRange> HoldersOf(const ListedNames &listed, std::size_t asked,
                                     std::string_view name);

// The name the listing of the directory at a position has for the name given at a place in asked,
// which that listing holds, where the walk kept spellings; nullopt where it has none in the
// encoding, or kept none.
std::optional<std::string_view> ListedSpelling(const ListedNames &listed, std::size_t asked,
                                               std::size_t position);

// The name as the listing answers for it: its folded form, or nullopt where no listing can answer
// for it (it is no plain file name: a separator, a drive colon, a wildcard or a character that no
// file name holds, a trailing dot or space, which the platform strips; or no text at all).
std::optional<std::string> ListingKey(std::string_view name, platform::Encoding encoding);

// Every root, cut at its first NUL (all that a file-system call sees of it) and less one trailing
// backslash, and every directory below it, depth first, each before those below it, siblings in
// listing order, all in the run's encoding. A listed name is joined only in its exact form in
// that encoding, else by its 8.3 name, else not at all (counts says which). A directory link that
// leads back to the directory or one of its ancestors is listed but not descended. listed records
// what the listings show of the wanted names (all of them, or none: then every name is probed
// everywhere, and every directory is kept). The wanted names are the caller's texts, not copied:
// they must outlive listed. With keepSpellings, listed keeps how the listings spell the names that
// they show in another form than the one given.
void CollectSearchDirectories(SearchDirectories &searchDirectories, const StringList &roots,
                              std::vector<const std::string *> wantedNames,
                              platform::Encoding encoding, ListedNames &listed,
                              WalkCounts *counts = nullptr, bool keepSpellings = false);

} // namespace tovrik
