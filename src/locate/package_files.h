#pragma once

#include "common/entry.h"
#include "common/string_list.h"
#include "platform/paths.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What Windows Installer's scheduling action tells the deferred actions of the package's own
// files: which of them this action is for (their components arrive, or leave), which it is not,
// and whether it takes the names that no file of the package holds. It travels in the action's
// CustomActionData, one fact a line, after the argument line the package's author wrote.

namespace tovrik {

struct PackageFile {
  std::string path; // full, UTF-8: the directory's target path and the file's long name
  bool inSet = false;
};

struct PackageSchedule {
  std::string argumentLine;
  std::uint32_t ticks = 0; // what the scheduling action added to the progress bar's total for it
  bool others = true;      // the names no file of the package holds are looked for below the roots
  // The list on disk is another product's now (a later version's, which holds the list's
  // component as the old one's removal runs): the assemblies in the set that it no longer names
  // are this action's too.
  bool unlisted = false;
  std::vector<PackageFile> files; // in the File table's order
  // Not in the data: the deferred action's own word that its set is what leaves (the removal, or
  // the rollback that puts back what it took), which needs no list on disk to be known.
  bool setLeaves = false;
};

// What one ngen run moves the installer's progress bar by: about what copying half a megabyte
// does, since a queued install returns within a second. The scheduling action adds this much for
// each run it expects; each deferred action steps it once a run, within what was added for it.
inline constexpr std::uint32_t kTicksPerNgenRun = 500000;
// The installer reads a record's integer field as an int.
inline constexpr std::uint32_t kMostTicks = 0x7FFFFFFF;

// The data's first line: an argument line never is this, so the hand-written form still reads.
inline constexpr std::string_view kScheduleMark = "tovrik schedule 1";

// A .dll or an .exe: what ngen may take, and what the progress bar expects a run for.
bool MayBeAssembly(std::string_view fileName);

std::string FormatPackageSchedule(const PackageSchedule &schedule);

// What an action's data is: the schedule, an argument line of the hand-written form (not marked),
// or marked data that is not what FormatPackageSchedule writes.
enum class ActionDataForm { ArgumentLine, Schedule, Damaged };
ActionDataForm ReadPackageSchedule(std::string_view data, PackageSchedule &schedule);

// The argument line a damaged schedule holds (its first line that is the line's fact), so that its
// --strict is still known; empty where there is none.
std::string ArgumentLineOfDamaged(std::string_view data);

// Why a file of the package cannot stand in the schedule: the path rule's fault (FaultOfPath), or,
// with None, that it lies below none of the roots (compared as text: the files need not be on disk
// yet); nullopt where it can. The installer's directories come from properties that whoever starts
// it may set, and the data can be written by hand, so the rule holds where the schedule is
// written and where it is read.
std::optional<PathFault> FaultOfPackageFile(std::string_view path, const StringList &roots);

// Takes out of the schedule each file that FaultOfPackageFile refuses, so that its name is as one
// no file of the package holds; yields them, with their faults, in the schedule's order.
struct RefusedPackageFile {
  std::string path;
  PathFault fault = PathFault::None; // None: below none of the roots
};
std::vector<RefusedPackageFile> LeaveOutRefusedFiles(PackageSchedule &schedule,
                                                     const StringList &roots);

// Gives each Assembly entry whose name is a file of the package (compared as the file system
// compares names) the package's word: the first file of that name in the set is its found path,
// and it is not looked for below the roots; one whose files are all outside the set is left
// alone. Without others, every other entry, an explicit one too, is left alone. With unlisted,
// each assembly of the set whose name no entry holds becomes an entry of its own, after the
// list's (line 0).
void SettleByPackage(std::vector<Entry> &entries, const PackageSchedule &schedule);

} // namespace tovrik
