#pragma once

#include "common/entry.h"
#include "locate/search_directories.h"
#include "platform/platform.h"

#include <functional>
#include <string>
#include <vector>

namespace tovrik {

// Whether a candidate (a directory, the separator, the entry's name) is the file the entry's name
// wants, asked of each in search order: ProcessFiles asks the platform what the path names (a
// regular file wins, a directory of that name is no hit); the native image run reads the file's
// headers there, in the one open that it makes of each file it finds.
using CandidateProbe =
    std::function<platform::FileKind(Entry &entry, const std::string &candidate)>;

// The kind of what a candidate names, as the platform says: ProcessFiles' probe.
CandidateProbe FileKindProbe(platform::Encoding encoding);

// The name an entry is looked for by below the roots: an Assembly entry's text in the run's
// encoding, where the package's schedule said nothing of it; else null. The walk is given these
// names in the entries' order, and the resolution takes them in the same order.
const std::string *SoughtName(const Entry &entry);

// Sets the found path of each Assembly entry without a package's word to its first location
// (directory, separator, name) that the probe takes for its file, in the order of the search
// directories; an entry found nowhere keeps an empty path. An entry whose name holds a character
// no file name can hold is found nowhere without a probe. With findOtherCopies, the later copies
// that lose are noted in the entry's details; a candidate past the path limit where a listing
// shows the name is always noted there.
//
// The walk's listings answer for the names it was asked for: such a name is probed only in the
// directories whose listing holds it, names compared as the file system compares them (one status
// query confirms each, since a listing can show a name that the file system will not open as a
// regular file: case-sensitive directories, dangling links, paths past the limit) and in those
// left unlisted. Every other name is probed in every directory; the answers are the same either
// way. Names and directories are in the run's encoding. Where the walk kept spellings, a found
// path ends in the name as the directory's listing spells it (the case it was made in, the long
// name for an 8.3 one); only where no listing shows it is the platform asked (NameOnDisk).
void ResolveAssemblyPaths(std::vector<Entry> &entries, const SearchDirectories &searchDirectories,
                          const ListedNames &listed, char separator, const CandidateProbe &probe,
                          bool findOtherCopies = false);

} // namespace tovrik
