// Asks the Win32 half of the platform layer what the fake half believes, so that a test can hold
// the two side by side, and drives its clean-up where an allocation fails after a successful open.
//
//   platform_probe.exe kind PATHS-FILE     each path's FileKind, one per line
//   platform_probe.exe list PATTERN-FILE   each listing item of the pattern, or "cannot be opened"
//   platform_probe.exe names PATTERN-FILE  each item's names in the encoding: "name|short|folded"
//   platform_probe.exe fold PATHS-FILE     each text as the file system compares names
//   platform_probe.exe read LINES-FILE     per line "OFFSET SIZE PATH" (a UTF-8 path): the bytes
//                                          read there, in hex, or why the file did not open
//   platform_probe.exe bytes PATHS-FILE    each file read whole as ProcessFiles reads its list:
//                                          "N bytes", or "error N" where it does not open
//   platform_probe.exe module NAME         the folder of the module of that file name as
//                                          ProcessFiles names it in the ANSI code page: "exact",
//                                          "short" or "none", its length and, in UTF-8, its text
//   platform_probe.exe cleanup DIRECTORY   open handles around a failed copy or read, before/after
//   platform_probe.exe log PATHS-FILE      opens each path (UTF-8) as a run's log, and appends a
//                                          line where it opened: "opened", or why not
//   platform_probe.exe named PATHS-FILE    reads each path (UTF-8) as a caller's list is read,
//                                          up to 64 bytes: "read N bytes at FINAL", or why not
//   platform_probe.exe final PATHS-FILE    where each path (UTF-8) lies on disk, or "error N"
//   platform_probe.exe fail CALL LINE      points the layer's entry for the system call CALL at a
//                                          stand-in that fails as its row says, then runs the
//                                          install export's run on the argument line LINE
//                                          (UTF-8): its report on standard output, the stand-in's
//                                          calls, then "result N". "ReadFile-pipe" fails only
//                                          reads of a pipe; "CreateFileW-watched" and
//                                          "WideCharToMultiByte-as-windows" pass each call on and
//                                          count those not as they must be
//   platform_probe.exe calls               the Win32 name of each call a stand-in can fail, one
//                                          per line, from the layer's table
//   platform_probe.exe msi                 looks up msi.dll's functions, as an installer export
//                                          does, with no installer to have it loaded: "looked up"
//
// With TOVRIK_PROBE_STAND_IN=CALL in the environment, any other command runs with that stand-in.
//
// Paths and patterns come in files, one per LF-ended line, bytes as they stand, in the ANSI code
// page; kind8, names8 and fold8 take them in UTF-8, as the installer exports' runs do. The names
// command prints in UTF-8 whatever the encoding; a name with no form in it prints as "-", its
// UTF-8 after it in brackets.

#include "dll/installer_exports.h"
#include "own_handles.h"
#include "platform/paths.h"
#include "platform/platform.h"
#include "platform/win32.h"
#include "roots_file.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

namespace {

// Allocations from now on that succeed before one fails; negative: none fails.
long allocationsBeforeFailure = -1;

const char *KindName(tovrik::platform::FileKind kind) {
  switch (kind) {
  case tovrik::platform::FileKind::Missing:
    return "missing";
  case tovrik::platform::FileKind::RegularFile:
    return "file";
  case tovrik::platform::FileKind::Directory:
    return "directory";
  case tovrik::platform::FileKind::BeyondPathLimit:
    return "beyond the path limit";
  case tovrik::platform::FileKind::Other:
    break;
  }
  return "other";
}

const char *LogRefusalName(tovrik::platform::LogRefusal refusal) {
  using tovrik::platform::LogRefusal;
  switch (refusal) {
  case LogRefusal::None:
    return "opened";
  case LogRefusal::LinkOnPath:
    return "link on path";
  case LogRefusal::ReparsePoint:
    return "reparse point";
  case LogRefusal::HardLinked:
    return "hard linked";
  case LogRefusal::NotOnDisk:
    return "not on disk";
  case LogRefusal::Elsewhere:
    return "elsewhere";
  case LogRefusal::NoFinalPath:
    return "no final path";
  case LogRefusal::CannotOpen:
    break;
  }
  return "cannot open";
}

// Calls of a stand-in that passes the call on, and those of them that were not as they must be.
int standInCalls = 0;
int standInFaults = 0;

// Each CALL row's failing stand-in, from the row: it gives the row's failure with its error (a
// clean-up that returns nothing is left undone), counted.
template <typename Row, typename Function> struct Failing;
template <typename Row, typename Result, typename... Arguments>
struct Failing<Row, Result(WINAPI *)(Arguments...)> {
  static Result WINAPI Call(Arguments...) {
    ++standInCalls;
    SetLastError(Row::kError);
    return static_cast<Result>(Row::Failure());
  }
};
#define TOVRIK_FAILURE(module, name, failure, error)                                               \
  struct name##Fails {                                                                             \
    static constexpr DWORD kError = error;                                                         \
    static auto Failure() { return failure; }                                                      \
  };
#define TOVRIK_NO_FAILURE(module, name, type)
TOVRIK_SYSTEM_CALLS(TOVRIK_FAILURE, TOVRIK_NO_FAILURE)
#undef TOVRIK_FAILURE
#undef TOVRIK_NO_FAILURE

// A failing read of a pipe only: every other read is passed on.
BOOL WINAPI FailingPipeRead(HANDLE file, LPVOID buffer, DWORD size, LPDWORD read,
                            LPOVERLAPPED overlapped) {
  if (GetFileType(file) != FILE_TYPE_PIPE) {
    return ReadFile(file, buffer, size, read, overlapped);
  }
  SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return FALSE;
}

// Every open, passed on; those without identification-only SQOS counted: where a name leads to a
// pipe, its server could act as the caller.
HANDLE WINAPI WatchingCreateFileW(LPCWSTR name, DWORD access, DWORD share,
                                  LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                                  HANDLE model) {
  ++standInCalls;
  if ((flags & (SECURITY_SQOS_PRESENT | SECURITY_VALID_SQOS_FLAGS)) !=
      (SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION)) {
    ++standInFaults;
  }
  return CreateFileW(name, access, share, security, disposition, flags, model);
}

// WideCharToMultiByte as Windows documents it, where Wine is kinder: for UTF-8 (65001) and
// GB18030 (54936) the flags must be 0 or WC_ERR_INVALID_CHARS, and lpDefaultChar and
// lpUsedDefaultChar must be NULL ("WideCharToMultiByte", dwFlags and lpUsedDefaultChar), else
// ERROR_INVALID_FLAGS or ERROR_INVALID_PARAMETER.
int WINAPI WindowsWideCharToMultiByte(UINT codePage, DWORD flags, LPCWCH wide, int units,
                                      LPSTR bytes, int size, LPCCH defaultChar,
                                      LPBOOL usedDefault) {
  ++standInCalls;
  const UINT real = codePage == CP_ACP ? GetACP() : codePage == CP_OEMCP ? GetOEMCP() : codePage;
  if (real == CP_UTF8 || real == 54936) {
    if ((flags & ~static_cast<DWORD>(WC_ERR_INVALID_CHARS)) != 0) {
      ++standInFaults;
      SetLastError(ERROR_INVALID_FLAGS);
      return 0;
    }
    if (defaultChar != nullptr || usedDefault != nullptr) {
      ++standInFaults;
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
  }
  return WideCharToMultiByte(codePage, flags, wide, units, bytes, size, defaultChar, usedDefault);
}

// Points the named call at its stand-in: a CALL row's name at its failing one, and the variants
// named after a row at theirs; false where there is none.
bool PointAtStandIn(const std::string &call) {
  namespace win32 = tovrik::platform::win32;
  const std::pair<const char *, void *> variants[] = {
      {"ReadFile-pipe", reinterpret_cast<void *>(&FailingPipeRead)},
      {"CreateFileW-watched", reinterpret_cast<void *>(&WatchingCreateFileW)},
      {"WideCharToMultiByte-as-windows", reinterpret_cast<void *>(&WindowsWideCharToMultiByte)},
  };
  for (const auto &[name, standIn] : variants) {
    if (call == name) {
      return win32::PointCallAt(call.substr(0, call.find('-')).c_str(), standIn);
    }
  }
#define TOVRIK_POINT(module, name, failure, error)                                                 \
  if (call == #name) {                                                                             \
    return win32::PointCallAt(                                                                     \
        #name, reinterpret_cast<void *>(&Failing<name##Fails, decltype(&::name)>::Call));          \
  }
#define TOVRIK_NO_POINT(module, name, type)
  TOVRIK_SYSTEM_CALLS(TOVRIK_POINT, TOVRIK_NO_POINT)
#undef TOVRIK_POINT
#undef TOVRIK_NO_POINT
  return false;
}

// Handles held before and after a call that fails to allocate on its first allocation. The call
// runs once whole first: Wine keeps a handle or two open after the first use of some calls.
template <typename Call> void CountAroundFailure(const char *what, Call call) {
  call();
  const unsigned long before = CountOwnHandles();
  bool threw = false;
  allocationsBeforeFailure = 0;
  try {
    call();
  } catch (const std::bad_alloc &) {
    threw = true;
  }
  allocationsBeforeFailure = -1;
  std::printf("%s: %s, handles %lu %lu\n", what, threw ? "threw" : "did not throw", before,
              CountOwnHandles());
}

} // namespace

void *operator new(std::size_t size) {
  if (allocationsBeforeFailure == 0) {
    allocationsBeforeFailure = -1;
    throw std::bad_alloc();
  }
  if (allocationsBeforeFailure > 0) {
    --allocationsBeforeFailure;
  }
  if (void *memory = std::malloc(size == 0 ? 1 : size)) {
    return memory;
  }
  throw std::bad_alloc();
}

void operator delete(void *memory) noexcept {
  std::free(memory);
}

void operator delete(void *memory, std::size_t) noexcept {
  std::free(memory);
}

int main(int argc, char **argv) {
  namespace platform = tovrik::platform;
  if (argc == 4 && std::strcmp(argv[1], "fail") == 0) {
    if (!PointAtStandIn(argv[2])) {
      std::fprintf(stderr, "platform_probe: no stand-in for %s\n", argv[2]);
      return 2;
    }
    tovrik::Host host;
    host.report = [](const std::string &line) { std::printf("%s\n", line.c_str()); };
    const int result = tovrik::RunNativeImages(
        tovrik::ExportRequest(tovrik::NgenAction::Install, std::string_view(argv[3])), host);
    std::printf("stand-in calls %d, not as they must be %d\n", standInCalls, standInFaults);
    std::printf("result %d\n", result);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "calls") == 0) {
#define TOVRIK_NAME(module, name, failure, error) std::printf("%s\n", #name);
#define TOVRIK_NO_NAME(module, name, type)
    TOVRIK_SYSTEM_CALLS(TOVRIK_NAME, TOVRIK_NO_NAME)
#undef TOVRIK_NAME
#undef TOVRIK_NO_NAME
    return 0;
  }
  // Any other command with a stand-in in place: TOVRIK_PROBE_STAND_IN names it.
  if (const char *standIn = std::getenv("TOVRIK_PROBE_STAND_IN")) {
    if (!PointAtStandIn(standIn)) {
      std::fprintf(stderr, "platform_probe: no stand-in for %s\n", standIn);
      return 2;
    }
  }
  if (argc != 3 && !(argc == 2 && std::strcmp(argv[1], "msi") == 0)) {
    std::fprintf(stderr, "usage: platform_probe.exe kind|list|read|module|cleanup|log|named|final "
                         "ARGUMENT, fail CALL LINE, calls, or msi\n");
    return 2;
  }
  std::string command = argv[1];
  platform::Encoding encoding = platform::Encoding::Ansi;
  if (!command.empty() && command.back() == '8') {
    encoding = platform::Encoding::Utf8;
    command.pop_back();
  }
  std::vector<std::string> lines;
  const bool fromFile = command == "kind" || command == "list" || command == "names" ||
                        command == "fold" || command == "read" || command == "bytes" ||
                        command == "log" || command == "named" || command == "final";
  if (fromFile && !ReadRootsFile(argv[2], lines)) {
    std::fprintf(stderr, "platform_probe: cannot read %s\n", argv[2]);
    return 2;
  }
  // Every line in UTF-8, so that one test reads both runs' answers alike.
  const auto shown = [encoding](const std::optional<std::string> &name, const std::string &utf8) {
    if (!name) {
      return "-[" + utf8 + "]";
    }
    return encoding == platform::Encoding::Utf8
               ? *name
               : platform::ConvertCodePage(*name, platform::AnsiCodePage(), platform::kCodePageUtf8)
                     .value_or("?");
  };
  if (command == "kind") {
    for (const std::string &path : lines) {
      std::printf("%s\n", KindName(platform::QueryFileKind(path, encoding)));
    }
  } else if (command == "list" || command == "names") {
    for (const std::string &pattern : lines) {
      platform::ListingItem item;
      const platform::Listing listing = platform::OpenListing(pattern, encoding, item);
      if (!listing) {
        std::printf("cannot be opened\n");
        continue;
      }
      do {
        const char *kind = (item.attributes & platform::kAttributeDirectory) != 0 ? "d" : "f";
        if (command == "list") {
          std::printf("%s %s\n", kind, shown(item.name, item.shown).c_str());
        } else {
          std::printf("%s %s|%s|%s\n", kind, shown(item.name, item.shown).c_str(),
                      item.alternateName ? shown(item.alternateName, "").c_str() : "",
                      item.folded.c_str());
        }
      } while (platform::NextListingItem(listing, encoding, item) == platform::ListingStep::Item);
    }
  } else if (command == "fold") {
    for (const std::string &text : lines) {
      std::printf("%s\n", platform::FoldName(text, encoding).value_or("-").c_str());
    }
  } else if (command == "bytes") {
    for (const std::string &path : lines) {
      std::string bytes;
      std::uint32_t error = 0;
      if (platform::ReadFileBytes(path, encoding, bytes, &error)) {
        std::printf("%u bytes\n", static_cast<unsigned>(bytes.size()));
      } else {
        std::printf("error %u\n", static_cast<unsigned>(error));
      }
    }
  } else if (command == "read") {
    for (const std::string &line : lines) {
      const std::size_t first = line.find(' ');
      const std::size_t second = line.find(' ', first + 1);
      const auto offset = static_cast<std::uint32_t>(std::stoul(line.substr(0, first)));
      const auto size = static_cast<std::uint32_t>(std::stoul(line.substr(first + 1, second)));
      std::uint32_t error = 0;
      const platform::InputFile file = platform::OpenInputFile(line.substr(second + 1), error);
      std::string bytes;
      if (!file) {
        std::printf(error == 0 ? "no file on a disk\n" : "error %u\n",
                    static_cast<unsigned>(error));
      } else if (!platform::ReadInputFile(file, offset, size, bytes)) {
        std::printf("read failed\n");
      } else {
        std::printf("%u bytes", static_cast<unsigned>(bytes.size()));
        for (const char c : bytes) {
          std::printf(" %02x", static_cast<unsigned>(static_cast<unsigned char>(c)));
        }
        std::printf("\n");
      }
    }
  } else if (command == "module") {
    const std::optional<std::string> name = platform::ModuleFileNameUtf8(argv[2]);
    const std::size_t backslash = name ? name->rfind('\\') : std::string::npos;
    if (backslash == std::string::npos) {
      std::printf("no name\n");
      return 0;
    }
    const tovrik::AnsiFolder folder = tovrik::AnsiFormOfFolder(name->substr(0, backslash + 1));
    const char *form = folder.form == tovrik::AnsiForm::Exact   ? "exact"
                       : folder.form == tovrik::AnsiForm::Short ? "short"
                                                                : "none";
    std::printf(
        "%s %u %s\n", form, static_cast<unsigned>(folder.text.size()),
        platform::ConvertCodePage(folder.text, platform::AnsiCodePage(), platform::kCodePageUtf8)
            .value_or("?")
            .c_str());
  } else if (command == "log") {
    for (const std::string &path : lines) {
      platform::LogOpening opening;
      const platform::LogFile log = platform::OpenLogFile(path, opening);
      if (log) {
        platform::AppendToLogFile(log, "appended\r\n");
      }
      std::printf("%s %u\n", LogRefusalName(opening.refusal), static_cast<unsigned>(opening.error));
    }
  } else if (command == "named") {
    for (const std::string &path : lines) {
      const platform::NamedFileBytes read = platform::ReadNamedFile(path, 64);
      switch (read.refusal) {
      case platform::NamedFileRefusal::None:
        std::printf("read %u bytes at %s\n", static_cast<unsigned>(read.bytes.size()),
                    read.finalPath.value_or("?").c_str());
        break;
      case platform::NamedFileRefusal::NotOnDisk:
        std::printf("not on disk\n");
        break;
      case platform::NamedFileRefusal::TooLarge:
        std::printf("too large\n");
        break;
      default:
        std::printf("error %u\n", static_cast<unsigned>(read.error));
        break;
      }
    }
  } else if (command == "final") {
    for (const std::string &path : lines) {
      std::uint32_t error = 0;
      const std::optional<std::string> final = platform::FinalPathOf(path, error);
      if (final) {
        std::printf("%s\n", final->c_str());
      } else {
        std::printf("error %u\n", static_cast<unsigned>(error));
      }
    }
  } else if (command == "msi") {
    platform::QueryInstallerPhase(0);
    std::printf("looked up\n");
  } else if (command == "cleanup") {
    // The first exception thrown in a process leaves a handle open under Wine, whoever throws it.
    try {
      throw std::bad_alloc();
    } catch (const std::bad_alloc &) {
    }
    // The pattern matches one item, whose name is too long to be stored without an allocation;
    // with a wildcard, Wine keeps the directory open while the listing is.
    const std::string path = std::string(argv[2]) + "\\a-name-longer-than-fifteen.txt";
    const std::string pattern = path.substr(0, path.size() - 1) + "*";
    std::string bytes;
    CountAroundFailure("a listing whose first item cannot be copied", [&] {
      platform::ListingItem item; // empty, so that copying the name must allocate
      const platform::Listing listing =
          platform::OpenListing(pattern, platform::Encoding::Ansi, item);
    });
    CountAroundFailure("a file whose read cannot allocate",
                       [&] { platform::ReadFileBytes(path, platform::Encoding::Ansi, bytes); });
  } else {
    std::fprintf(stderr, "platform_probe: unknown command %s\n", argv[1]);
    return 2;
  }
  return 0;
}
