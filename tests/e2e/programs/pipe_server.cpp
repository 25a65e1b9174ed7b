// Serves a named pipe for a while and says whether anyone connected to it, so that a test can
// show that a caller's path that names a pipe is never opened.
//
//   pipe_server.exe NAME STOP-FILE REPORT-FILE
//
// Creates \\.\pipe\NAME, then writes "ready" into REPORT-FILE; waits for a client until
// STOP-FILE exists (at most ten minutes), and writes "connected" (after sending the client a
// list's line) or "not connected". The test says when to stop, so that no slow machine can make
// the server give up before the call it watches was made.

#include <windows.h>

#include <cstdio>
#include <string>

namespace {

void Report(const char *path, const char *text) {
  FILE *file = std::fopen(path, "wb");
  if (file != nullptr) {
    std::fputs(text, file);
    std::fclose(file);
  }
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: pipe_server.exe NAME STOP-FILE REPORT-FILE\n");
    return 2;
  }
  const std::string name = std::string("\\\\.\\pipe\\") + argv[1];
  HANDLE pipe = CreateNamedPipeA(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                 PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
  if (pipe == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "pipe_server: cannot create %s, error %lu\n", name.c_str(),
                 GetLastError());
    return 1;
  }
  OVERLAPPED overlapped{};
  overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  bool connected = false;
  if (!ConnectNamedPipe(pipe, &overlapped)) {
    const DWORD error = GetLastError();
    connected = error == ERROR_PIPE_CONNECTED;
    Report(argv[3], "ready");
    const ULONGLONG deadline = GetTickCount64() + 10 * 60 * 1000;
    while (error == ERROR_IO_PENDING && !connected &&
           GetFileAttributesA(argv[2]) == INVALID_FILE_ATTRIBUTES && GetTickCount64() < deadline) {
      connected = WaitForSingleObject(overlapped.hEvent, 50) == WAIT_OBJECT_0;
    }
  } else {
    connected = true;
  }
  if (connected) {
    const char line[] = "Path C:\\served.dll\r\n";
    DWORD written = 0;
    WriteFile(pipe, line, sizeof line - 1, &written, nullptr);
    FlushFileBuffers(pipe);
  }
  Report(argv[3], connected ? "connected" : "not connected");
  CloseHandle(pipe);
  return 0;
}
