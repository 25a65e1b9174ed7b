// Times one call of a DLL's InstallNativeImagesW, as a setup program makes it: the argument line
// from a UTF-8 file, the call's microseconds, how far it raised the process's peak working set,
// and the machine's performance counter at its start and end.
//
//   time_export.exe DLL ARGUMENTS-FILE

#include <windows.h>

#include <psapi.h>

#include <cstdio>
#include <string>

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: time_export.exe DLL ARGUMENTS-FILE\n");
    return 2;
  }
  HMODULE module = LoadLibraryA(argv[1]);
  using Export = int(__stdcall *)(const wchar_t *);
  const auto install = module == nullptr ? nullptr
                                         : reinterpret_cast<Export>(reinterpret_cast<void *>(
                                               GetProcAddress(module, "InstallNativeImagesW")));
  FILE *file = std::fopen(argv[2], "rb");
  if (install == nullptr || file == nullptr) {
    std::fprintf(stderr, "time_export: cannot load %s or read %s\n", argv[1], argv[2]);
    return 2;
  }
  std::string utf8;
  char chunk[4096];
  for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, file)) > 0;) {
    utf8.append(chunk, got);
  }
  std::fclose(file);
  std::wstring arguments(utf8.size(), L'\0');
  arguments.resize(static_cast<std::size_t>(
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), arguments.data(),
                          static_cast<int>(arguments.size()))));

  PROCESS_MEMORY_COUNTERS before{};
  GetProcessMemoryInfo(GetCurrentProcess(), &before, sizeof before);
  LARGE_INTEGER frequency, start, stop;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  const int result = install(arguments.c_str());
  QueryPerformanceCounter(&stop);
  PROCESS_MEMORY_COUNTERS after{};
  GetProcessMemoryInfo(GetCurrentProcess(), &after, sizeof after);
  std::printf("result %d\n", result);
  std::printf("microseconds %lld\n",
              (stop.QuadPart - start.QuadPart) * 1000000LL / frequency.QuadPart);
  std::printf("peak-growth %lu\n",
              static_cast<unsigned long>(after.PeakWorkingSetSize - before.PeakWorkingSetSize));
  // The machine's counter at the call's start and end, which the stand-in ngen logs too: a part
  // of the call (what the runs asked after the installs) is timed against the same clock.
  std::printf("counter-start %lld\ncounter-end %lld\ncounter-frequency %lld\n", start.QuadPart,
              stop.QuadPart, frequency.QuadPart);
  return 0;
}
