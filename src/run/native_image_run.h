#pragma once

#include "common/string_list.h"
#include "locate/package_files.h"
#include "ngen/native_images.h"
#include "platform/platform.h"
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
//
// Each way in (the stdcall exports, the MSI actions, the NSIS plug-in, tovrik-check) decodes its
// own form into one request and one host, and the run ends through one finish.

// What a way in asks for.
struct Request {
  ParsedOptions parsed; // as ReadArgumentLine read the line: the options, or why it is refused
  // The list where --list names none: the one beside the library, or tovrik-check's in its
  // current directory; none where it cannot be known.
  std::optional<std::string> defaultListFile = std::nullopt;
  // Windows Installer's word on the package's files, from its scheduling action; null elsewhere.
  const PackageSchedule *schedule = nullptr;
  bool startNgen = true; // false: each ngen is only said, not started (tovrik-check without --run)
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

// Takes each line of the report, UTF-8 without a line end, as soon as its fact is known.
using ReportSink = std::function<void(const std::string &line)>;

// Asked before each ngen starts, with what it is about to do.
using ProceedAsk = std::function<bool(const std::string &step)>;

// What the way in does with what the run tells it.
struct Host {
  // Where the report goes. Empty: nothing reads it but --log, and its lines are made only there.
  ReportSink report = nullptr;
  // Whether to go on, before each ngen starts (the installer's window names the step): false
  // stops the run there, since the installer's user cancelled. Empty: always go on.
  ProceedAsk proceed = nullptr;
  // Told once each ngen has ended (the installer's progress bar moves by a run's share): false
  // stops the run there too. Empty: nothing is told.
  std::function<bool()> progress = nullptr;
  // Asked between the waits of a run that may take minutes (the start-up compile), about twice a
  // second: false ends that ngen and stops the run, since the installer's user cancelled. Empty:
  // it runs to its end or its limit.
  std::function<bool()> goOn = nullptr;
  // The Windows Installer phase the run is in; none outside an installer's session.
  std::optional<platform::InstallerPhase> phase = std::nullopt;
};

// What the request asks for, from its list to the last ngen, with --log the report appended to
// that file too. Nothing is started, and one line says why (also in --log where it can be
// appended to), when the line was refused, the log cannot be opened or is refused (a link, a file
// of more than one name), no list is named and there is no default one, or this Windows is older
// than Vista. Where the options say so (an MSI export's) the list must lie below one of the roots
// on disk; with a schedule, the entries it speaks for are settled by it (SettleByPackage). Each
// ngen is waited for without a time limit, but for the start-up compile, which is waited for up to
// --startup-limit. A run that ends early on an exception says so in the
// report, the log included, and gives 1: nothing escapes.
int RunNativeImages(const Request &request, const Host &host) noexcept;

} // namespace tovrik
