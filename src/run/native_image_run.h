#pragma once

#include "common/string_list.h"
#include "locate/package_files.h"
#include "ngen/native_images.h"
#include "run/options.h"

#include <functional>
#include <optional>
#include <string>

namespace tovrik {

// A run that installs or uninstalls native images through the framework's own ngen: the entries
// planned as ProcessFiles plans them, found paths joined with a backslash, each file's headers
// read, and each handed in turn to the ngen of each chosen platform that can serve it. Every text
// is UTF-8, from the argument line to ngen's command line: the callers hand over UTF-16, ngen takes
// it, and nothing between needs ANSI.
struct NativeImageRequest {
  const Options &options;      // as the line was parsed, read where they are
  const std::string &listFile; // the one the options name, or the default one
  // Windows Installer's word on the package's files, from its scheduling action; null elsewhere.
  const PackageSchedule *schedule = nullptr;
};

// The most a list file may hold. A list names a product's assemblies, a few kilobytes; a caller's
// list that holds more (a link to a device that never ends, a sparse file of gigabytes) is not
// read, and the run starts nothing (2).
inline constexpr std::size_t kListFileLimit = 1024 * 1024;

// The run's outcome, as the exports and tovrik-check's exit code say it.
inline constexpr int kAllDone = 0;        // every entry done as meant
inline constexpr int kSomeNotDone = 1;    // some not: found nowhere, left out, no ngen, ngen failed
inline constexpr int kNothingStarted = 2; // bad arguments or an unreadable list file
inline constexpr int kCancelled = 3;      // the installer's user cancelled (the MSI exports only)

// Takes each line of the report, UTF-8 without a line end, as soon as its fact is known. An empty
// one: nothing reads the report, and its lines are not made.
using ReportSink = std::function<void(const std::string &line)>;

// Asked before each ngen starts, with what it is about to do; false stops the run there, since
// the installer's user cancelled. An empty one always goes on.
using ProceedAsk = std::function<bool(const std::string &step)>;

// Plans the request's run and starts each ngen, one at a time, each waited for without a time
// limit; with startNgen false it only says what it would start. Yields the outcome.
// beforeNgen, where given, is called just before each ngen starts, once its line is reported.
int RunRequest(const NativeImageRequest &request, bool startNgen, const ReportSink &report,
               const ProceedAsk &proceed = {}, const std::function<void()> &beforeNgen = {});

// What a parsed line asks for, from the request to the last ngen, with --log the report appended
// to that file too. Nothing is started, and one line says why (also in --log where it can be
// appended to), when the line was refused, the log cannot be opened or is refused (a link, a file
// of more than one name), no list is named and
// there is no default one (nullopt), or this Windows is older than Vista.
// A run that ends early on an exception says so in the report, the log included, and gives 1.
// Where the options say so (an MSI export's) the list must lie below one of the roots on disk.
// With a schedule, the entries it speaks for are settled by it (SettleByPackage).
int RunOptions(const ParsedOptions &parsed, const std::optional<std::string> &defaultListFile,
               bool startNgen, const ReportSink &report, const ProceedAsk &proceed = {},
               const PackageSchedule *schedule = nullptr);

} // namespace tovrik
