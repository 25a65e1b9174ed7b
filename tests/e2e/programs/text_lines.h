#pragma once

// The lines of a stand-in's own files (orders, roots, its log), each without its line end.

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

inline std::vector<std::string> LinesOf(const std::string &content) {
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < content.size();) {
    std::size_t end = content.find('\n', start);
    end = end == std::string::npos ? content.size() : end;
    std::string line = content.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}
