// Times the hand-written peer: runs a batch file hidden through the system's cmd.exe, as an
// installer's own step would, waits for it, and prints the microseconds from start to end.
//
//   time_script.exe SCRIPT

#include <windows.h>

#include <cstdio>
#include <string>

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: time_script.exe SCRIPT\n");
    return 2;
  }
  std::string commandLine = std::string("cmd.exe /Q /S /C \"\"") + argv[1] + "\"\"";
  STARTUPINFOA startup;
  ZeroMemory(&startup, sizeof startup);
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process;
  ZeroMemory(&process, sizeof process);
  LARGE_INTEGER frequency, start, stop;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  if (!CreateProcessA(nullptr, &commandLine[0], nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                      nullptr, &startup, &process)) {
    std::fprintf(stderr, "time_script: cannot start cmd.exe (%lu)\n", GetLastError());
    return 2;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  QueryPerformanceCounter(&stop);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  std::printf("microseconds %lld\n",
              (stop.QuadPart - start.QuadPart) * 1000000LL / frequency.QuadPart);
  return 0;
}
