// The table of options against everything else that names an option: the README's table of the
// exports' options and its usage of tovrik-check (read from the source tree), and tovrik-check's
// help, which is laid out from the table; the table of tovrik-check's warnings likewise.

#include "check/report.h"
#include "check/run_check.h"
#include "run/options.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace tovrik;

namespace {

using Lines = std::vector<std::string>;

Lines LinesOf(std::istream &in) {
  Lines lines;
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

Lines ReadmeLines() {
  std::ifstream readme(TOVRIK_README);
  EXPECT_TRUE(readme) << TOVRIK_README;
  return LinesOf(readme);
}

Lines HelpLines() {
  std::istringstream help(check::HelpText());
  return LinesOf(help);
}

// The lines after the first one that is first, up to the first one that stop says ends them.
template <typename Stop> Lines After(const Lines &lines, const std::string &first, Stop stop) {
  auto at = std::find(lines.begin(), lines.end(), first);
  EXPECT_NE(at, lines.end()) << first;
  Lines found;
  for (at = at == lines.end() ? at : at + 1; at != lines.end() && !stop(*at); ++at) {
    found.push_back(*at);
  }
  return found;
}

std::string Label(const OptionRow &row) {
  std::string label(row.word);
  if (*row.shown != '\0') {
    label.append(" ").append(row.shown);
  }
  return label;
}

// A Markdown table's cell holds a pipe escaped.
std::string Cell(const std::string &text) {
  std::string cell;
  for (const char c : text) {
    cell += c == '|' ? std::string("\\|") : std::string(1, c);
  }
  return cell;
}

TEST(OptionTable, IsTheReadmesTableOfTheExportsOptions) {
  const Lines rows = After(ReadmeLines(), "| option | meaning |",
                           [](const std::string &line) { return line.rfind('|', 0) != 0; });
  Lines expected = {"|---|---|"};
  for (const OptionRow &row : kOptionTable) {
    if (row.takers == Takers::CheckAndExports) {
      expected.push_back("| `" + Cell(Label(row)) + "` | " + row.readme + " |");
    }
  }
  EXPECT_EQ(rows, expected);
}

TEST(OptionTable, IsTheReadmesUsageOfTovrikCheck) {
  const Lines section = After(ReadmeLines(), "## Checking a product before it ships",
                              [](const std::string &line) { return line.rfind("## ", 0) == 0; });
  const Lines block = After(section, "```", [](const std::string &line) { return line == "```"; });
  std::string usage;
  for (const std::string &line : block) {
    usage += line + "\n";
  }
  EXPECT_EQ(usage, check::UsageLines());
}

// Each option's line in the help: its word and value, then its text, laid out over further lines
// indented deeper.
TEST(OptionTable, IsTheHelpsOptionLines) {
  std::vector<std::pair<std::string, std::string>> lines;
  bool open = false; // the last line was an option's
  for (const std::string &line : HelpLines()) {
    EXPECT_LE(line.size(), 100u) << line;
    if (line.rfind("  --", 0) == 0) {
      const std::size_t gap = line.find("  ", 2);
      ASSERT_NE(gap, std::string::npos) << line;
      lines.emplace_back(line.substr(2, gap - 2), line.substr(line.find_first_not_of(' ', gap)));
      open = true;
    } else if (open && line.rfind("    ", 0) == 0) {
      lines.back().second.append(" ").append(line, line.find_first_not_of(' '));
    } else {
      open = false;
    }
  }
  std::vector<std::pair<std::string, std::string>> expected;
  for (const OptionRow &row : kOptionTable) {
    expected.emplace_back(Label(row), row.help);
  }
  EXPECT_EQ(lines, expected);
}

// Each form of the command line names the options of its run, and the help says which options
// ask for the native image run.
TEST(OptionTable, IsTheHelpsUsageAndItsNativeImageRun) {
  const std::string usage = check::UsageLines();
  std::vector<std::string> forms;
  std::istringstream in(usage);
  for (const std::string &line : LinesOf(in)) {
    if (line.rfind("tovrik-check ", 0) == 0 || forms.empty()) {
      forms.push_back(line);
    } else {
      forms.back() += line;
    }
  }
  ASSERT_EQ(forms.size(), 3u) << usage;
  std::string nativeRun;
  for (const OptionRow &row : kOptionTable) {
    const std::string item = std::string("[").append(Label(row)).append("]");
    const bool script = row.run == CheckRun::Script || row.run == CheckRun::Either;
    const bool native = row.run == CheckRun::NativeImages || row.run == CheckRun::Either;
    EXPECT_EQ(forms[0].find(item) != std::string::npos, script) << item;
    EXPECT_EQ(forms[1].find(item) != std::string::npos, native) << item;
    EXPECT_EQ(forms[2].find(std::string(" ").append(Label(row))) != std::string::npos,
              row.run == CheckRun::Alone)
        << item;
    if (row.run == CheckRun::NativeImages) {
      nativeRun += (nativeRun.empty() ? "" : ", ") + std::string(row.word);
    }
  }
  const std::size_t last = nativeRun.rfind(", ");
  nativeRun.replace(last, 2, " or ");
  std::string help;
  for (const std::string &line : HelpLines()) {
    help += line + " ";
  }
  EXPECT_NE(help.find("With " + nativeRun + " it shows"), std::string::npos) << nativeRun;
}

TEST(WarningTable, IsTheReadmesTableOfWarnings) {
  const Lines rows = After(ReadmeLines(), "| code | warns of |",
                           [](const std::string &line) { return line.rfind('|', 0) != 0; });
  Lines expected = {"|---|---|"};
  for (const check::WarningRow &row : check::kWarningTable) {
    expected.push_back("| `" + std::string(row.code) + "` | " + Cell(row.readme) + " |");
  }
  EXPECT_EQ(rows, expected);
}

// The help's item of warnings names each one, in the table's order.
TEST(WarningTable, IsTheHelpsListOfWarnings) {
  std::string item;
  bool in = false;
  for (const std::string &line : HelpLines()) {
    in = line.rfind("  - ", 0) == 0 ? line.rfind("  - warnings: ", 0) == 0
                                    : in && line.rfind("    ", 0) == 0;
    if (in) {
      item += line.substr(line.find_first_not_of(' ')) + " ";
    }
  }
  std::size_t at = 0;
  for (const check::WarningRow &row : check::kWarningTable) {
    at = item.find(row.help, at);
    ASSERT_NE(at, std::string::npos) << row.code << ": " << item;
  }
}

} // namespace
