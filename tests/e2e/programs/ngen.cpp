// Stands in for the .NET native image generator: appends its whole command line, as it was
// asked, to the log that TOVRIK_NGEN_LOG names. TOVRIK_NGEN_SLEEP_MS makes it wait first;
// TOVRIK_NGEN_HOLD makes it wait until that file exists, so a test decides when it ends;
// TOVRIK_NGEN_STARTED names a file it makes as soon as it runs, so a test knows it is running.
// Its display answers in ngen's published forms (display_answer.h) from the installs its log
// holds, each root queued, as the native image service leaves a root until it has compiled it.

#include <windows.h>

#include "display_answer.h"
#include "text_lines.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

static bool Exists(const char *path) {
  return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
}

// The word after the program's name on a command line, and what follows it.
static std::string ActionOf(const std::string &line, std::string &rest) {
  std::size_t at = line[0] == '"' ? line.find('"', 1) + 1 : line.find(' ');
  at = line.find_first_not_of(' ', at == std::string::npos ? line.size() : at);
  if (at == std::string::npos) {
    return std::string();
  }
  const std::size_t end = line.find(' ', at);
  rest = end == std::string::npos ? std::string() : line.substr(end + 1);
  return line.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// The first quoted word of text.
static std::string Quoted(const std::string &text) {
  const std::size_t open = text.find('"');
  const std::size_t close = open == std::string::npos ? open : text.find('"', open + 1);
  return close == std::string::npos ? std::string() : text.substr(open + 1, close - open - 1);
}

// The roots its log's installs left: each install adds its path, each uninstall takes it out.
static std::vector<HeldRoot> RootsOfLog(const char *log) {
  std::vector<HeldRoot> roots;
  HANDLE file = CreateFileA(log, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return roots;
  }
  std::string content;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    content.append(buffer, got);
  }
  CloseHandle(file);
  for (const std::string &line : LinesOf(content)) {
    std::string rest;
    const std::string action = ActionOf(line, rest);
    const std::string path = Quoted(rest);
    if (path.empty() || (action != "install" && action != "uninstall")) {
      continue;
    }
    for (std::size_t i = 0; i < roots.size(); ++i) {
      if (roots[i].path == path) {
        roots.erase(roots.begin() + static_cast<std::ptrdiff_t>(i));
        break;
      }
    }
    if (action == "install") {
      const std::size_t queue = rest.find("/queue:");
      roots.push_back({path, queue == std::string::npos ? 3 : rest[queue + 7] - '0', false});
    }
  }
  return roots;
}

int main() {
  char value[MAX_PATH];
  if (GetEnvironmentVariableA("TOVRIK_NGEN_STARTED", value, sizeof value) > 0) {
    CloseHandle(CreateFileA(value, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
  }
  if (GetEnvironmentVariableA("TOVRIK_NGEN_SLEEP_MS", value, sizeof value) > 0) {
    Sleep(static_cast<DWORD>(std::atoi(value)));
  }
  if (GetEnvironmentVariableA("TOVRIK_NGEN_HOLD", value, sizeof value) > 0) {
    while (!Exists(value)) {
      Sleep(20);
    }
  }
  char log[MAX_PATH];
  if (GetEnvironmentVariableA("TOVRIK_NGEN_LOG", log, sizeof log) == 0) {
    return 1;
  }
  // Several runs may append at once; retry while another holds the log.
  HANDLE file = INVALID_HANDLE_VALUE;
  for (int tries = 0; tries < 500 && file == INVALID_HANDLE_VALUE; ++tries) {
    file = CreateFileA(log, FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      Sleep(10);
    }
  }
  if (file == INVALID_HANDLE_VALUE) {
    return 1;
  }
  const char *line = GetCommandLineA();
  DWORD written = 0;
  std::string rest;
  int code = 0;
  if (ActionOf(line, rest) == "display") {
    std::string answer;
    code = AnswerDisplay(RootsOfLog(log), Quoted(rest), false, answer);
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), answer.data(), static_cast<DWORD>(answer.size()),
              &written, nullptr);
  }
  WriteFile(file, line, static_cast<DWORD>(std::strlen(line)), &written, nullptr);
  WriteFile(file, "\n", 1, &written, nullptr);
  CloseHandle(file);
  return code;
}
