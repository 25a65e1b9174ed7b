// Plays the installer: loads the DLL by path, lays out the root list in the MSVC
// std::vector<std::string> release layout of its own bitness by hand (addresses, lengths and
// capacities 4 bytes wide in the 32-bit build, 8 in the 64-bit ones, x64 and ARM64), calls
// ProcessFiles through a cdecl pointer, and checks afterwards that not a byte of the list changed.
//
//   host.exe [--roots FILE] [--heap] [--overlong] [--calls N] [--cd DIR] [--handles] [--measure]
//            [--pause DIR] DLL [ROOT...]
//
// --roots takes roots from a file, one per LF-ended line, bytes as they stand (the wine command
// line would re-encode them). --heap puts every text on the heap with capacity above its length.
// --overlong makes the last root claim a length no string can have (its text on the heap), which
// ends the run by an exception inside the DLL. --handles prints the process's open handles before
// and after the calls; --measure prints the calls' time in microseconds and the growth of the peak
// working set in bytes. --pause makes a file DIR\returned-I once call I has returned and waits for
// DIR\resume-I before the next call, so that a test can look and change things between calls.

#include <windows.h>
// CommandLineToArgvW.
#include <shellapi.h>
// psapi.h needs windows.h before it.
#include <psapi.h>

#include "own_handles.h"
#include "roots_file.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// 16 bytes of inline text or the text's address, then the length and the capacity.
constexpr std::size_t kWidth = sizeof(void *);
struct Element {
  unsigned char bytes[16 + 2 * kWidth];
};

struct ListRecord {
  Element *first;
  Element *last;
  Element *end;
};

void Store(unsigned char *out, std::uintptr_t value) {
  std::memcpy(out, &value, kWidth);
}

// The caller's list: its record, its elements and its texts, in one region taken from the top of
// the address space, above 4 GiB in a 64-bit process, so that an address cut to 32 bits would
// miss it. A copy of the region's bytes is compared with it after the calls.
struct CallerList {
  unsigned char *region = nullptr;
  std::size_t used = 0;
  ListRecord *record = nullptr;
  std::vector<unsigned char> snapshot;

  void *Take(std::size_t size) {
    used = (used + 15) / 16 * 16;
    void *at = region + used;
    used += size;
    return at;
  }

  static std::size_t Capacity(std::size_t length, bool heap) {
    if (!heap && length < 16) {
      return 15;
    }
    return length < 16 ? 16 + length : length + length / 2 + 1;
  }

  bool Build(const std::vector<std::string> &roots, bool heap, bool overlong) {
    std::size_t size = 16 + sizeof(ListRecord) + 16 + roots.size() * sizeof(Element);
    for (const std::string &root : roots) {
      size += 16 + Capacity(root.size(), heap) + 1;
    }
    region = static_cast<unsigned char *>(
        VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT | MEM_TOP_DOWN, PAGE_READWRITE));
    if (region == nullptr) {
      return false;
    }
    record = static_cast<ListRecord *>(Take(sizeof(ListRecord)));
    auto *elements = static_cast<Element *>(Take(roots.size() * sizeof(Element)));
    for (std::size_t i = 0; i < roots.size(); ++i) {
      unsigned char *e = elements[i].bytes;
      std::memset(e, 0xCD, sizeof elements[i].bytes);
      const std::size_t length = roots[i].size();
      const std::size_t capacity = Capacity(length, heap);
      if (capacity < 16) {
        std::memcpy(e, roots[i].data(), length);
        e[length] = 0;
      } else {
        auto *text = static_cast<char *>(Take(capacity + 1));
        std::memcpy(text, roots[i].data(), length);
        Store(e, reinterpret_cast<std::uintptr_t>(text));
      }
      Store(e + 16, length);
      Store(e + 16 + kWidth, capacity);
    }
    if (overlong && !roots.empty()) {
      Store(elements[roots.size() - 1].bytes + 16, SIZE_MAX - 16);
    }
    // An empty list holds two null addresses, as a default-constructed vector does.
    if (!roots.empty()) {
      record->first = elements;
      record->last = elements + roots.size();
      record->end = record->last;
    }
    snapshot = Bytes();
    return true;
  }

  std::vector<unsigned char> Bytes() const { return {region, region + used}; }
};

// Between two calls: says that call number returned, and waits until told to go on.
void PauseAfter(const char *directory, int call) {
  const std::string returned = std::string(directory) + "\\returned-" + std::to_string(call);
  const std::string resume = std::string(directory) + "\\resume-" + std::to_string(call);
  CloseHandle(CreateFileA(returned.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
  while (GetFileAttributesA(resume.c_str()) == INVALID_FILE_ATTRIBUTES) {
    Sleep(20);
  }
}

} // namespace

int main(int argc, char **argv) {
  std::vector<std::string> roots;
  bool heap = false;
  bool overlong = false;
  bool handles = false;
  bool measure = false;
  int calls = 1;
  const char *dll = nullptr;
  int dllAt = 0; // its place among the arguments, for its name in UTF-16
  const char *directory = nullptr;
  const char *pause = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--roots" && i + 1 < argc) {
      if (!ReadRootsFile(argv[++i], roots)) {
        std::fprintf(stderr, "host: cannot read %s\n", argv[i]);
        return 2;
      }
    } else if (arg == "--heap") {
      heap = true;
    } else if (arg == "--overlong") {
      overlong = true;
      heap = true;
    } else if (arg == "--handles") {
      handles = true;
    } else if (arg == "--measure") {
      measure = true;
    } else if (arg == "--calls" && i + 1 < argc) {
      calls = std::atoi(argv[++i]);
    } else if (arg == "--cd" && i + 1 < argc) {
      directory = argv[++i];
    } else if (arg == "--pause" && i + 1 < argc) {
      pause = argv[++i];
    } else if (dll == nullptr) {
      dll = argv[i];
      dllAt = i;
    } else {
      roots.push_back(arg);
    }
  }
  if (dll == nullptr) {
    std::fprintf(stderr, "usage: host.exe [options] DLL [ROOT...]\n");
    return 2;
  }
  if (directory != nullptr && !SetCurrentDirectoryA(directory)) {
    std::fprintf(stderr, "host: cannot change to %s\n", directory);
    return 2;
  }
  // By its name in UTF-16, as an installer loads it: its ANSI form may be a best-fit stand-in.
  int wideCount = 0;
  wchar_t **wide = CommandLineToArgvW(GetCommandLineW(), &wideCount);
  HMODULE module = wide != nullptr && dllAt < wideCount ? LoadLibraryW(wide[dllAt]) : nullptr;
  if (module == nullptr) {
    std::fprintf(stderr, "host: cannot load %s (%lu)\n", dll, GetLastError());
    return 2;
  }
  using ProcessFilesFn = void(__cdecl *)(const void *);
  auto processFiles = reinterpret_cast<ProcessFilesFn>(
      reinterpret_cast<void *>(GetProcAddress(module, "ProcessFiles")));
  if (processFiles == nullptr) {
    std::fprintf(stderr, "host: no ProcessFiles export\n");
    return 2;
  }

  CallerList list;
  if (!list.Build(roots, heap, overlong)) {
    std::fprintf(stderr, "host: no memory for the list (%lu)\n", GetLastError());
    return 2;
  }
  const unsigned long handlesBefore = handles ? CountOwnHandles() : 0;
  PROCESS_MEMORY_COUNTERS before{};
  GetProcessMemoryInfo(GetCurrentProcess(), &before, sizeof before);
  LARGE_INTEGER frequency, start, stop;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  for (int i = 0; i < calls; ++i) {
    processFiles(list.record);
    if (pause != nullptr && i + 1 < calls) {
      PauseAfter(pause, i + 1);
    }
  }
  QueryPerformanceCounter(&stop);
  PROCESS_MEMORY_COUNTERS after{};
  GetProcessMemoryInfo(GetCurrentProcess(), &after, sizeof after);

  if (measure) {
    std::printf("microseconds %lld\n",
                (stop.QuadPart - start.QuadPart) * 1000000LL / frequency.QuadPart);
    std::printf("peak-growth %lu\n",
                static_cast<unsigned long>(after.PeakWorkingSetSize - before.PeakWorkingSetSize));
  }
  if (handles) {
    std::printf("handles %lu %lu\n", handlesBefore, CountOwnHandles());
  }
  if (list.Bytes() != list.snapshot) {
    std::printf("list changed\n");
    return 3;
  }
  std::printf("list unchanged, at 0x%llx\n",
              static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(list.record)));
  return 0;
}
