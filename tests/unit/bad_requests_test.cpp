// The one table of bad requests (tests/tables/bad_requests.tsv) through every way in: each refuses
// the line with the same sentence, where its host reads the report, and starts nothing.

#include "check/check_words.h"
#include "check/run_check.h"
#include "common/text.h"
#include "dll/installer_exports.h"
#include "dll/msi_actions.h"
#include "dll/msi_schedule.h"
#include "dll/nsis_plugin.h"
#include "dll/nsis_stack.h"
#include "run/report_words.h"

#include "native_run.h"
#include "pe_image.h"
#include "platform/fake.h"
#include "platform/fake_nsis.h"

#include <gtest/gtest.h>

#include <array>
#include <fstream>

using namespace tovrik;
using namespace tovrik::test_support;

namespace {

struct BadRequest {
  std::string what;
  std::u16string line; // the arguments after the way in's --log
  std::string why;
};

constexpr char kList[] = "D:\\App\\assemblies.txt";
constexpr char kRoot[] = "D:\\App";
constexpr char kLog[] = "D:\\Logs\\run.log";

// The table's text with {list} and {root} in place: quoted in a line, as they are in a sentence.
std::string Expanded(const std::string &text, bool quoted) {
  std::string expanded;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char *path = text.compare(at, 6, "{list}") == 0   ? kList
                       : text.compare(at, 6, "{root}") == 0 ? kRoot
                                                            : nullptr;
    if (path == nullptr) {
      expanded += text[at];
      continue;
    }
    const char *quote = quoted ? "\"" : "";
    expanded.append(quote).append(path).append(quote);
    at += 5;
  }
  return expanded;
}

// An ASCII line in UTF-16, each <U+XXXX> the one unit it names.
std::u16string Units(const std::string &line) {
  std::u16string units;
  for (std::size_t at = 0; at < line.size(); ++at) {
    if (line.compare(at, 3, "<U+") == 0) {
      units += static_cast<char16_t>(std::stoul(line.substr(at + 3, 4), nullptr, 16));
      at += 7;
    } else {
      units += static_cast<char16_t>(line[at]);
    }
  }
  return units;
}

std::vector<BadRequest> ReadTable() {
  std::ifstream file(TOVRIK_BAD_REQUESTS);
  EXPECT_TRUE(file) << TOVRIK_BAD_REQUESTS;
  std::vector<BadRequest> rows;
  for (std::string row; std::getline(file, row);) {
    if (row.empty() || row[0] == '#') {
      continue;
    }
    const std::size_t first = row.find('\t');
    const std::size_t second = row.find('\t', first + 1);
    rows.push_back({row.substr(0, first),
                    Units(Expanded(row.substr(first + 1, second - first - 1), true)),
                    Expanded(row.substr(second + 1), false)});
  }
  return rows;
}

std::vector<std::string> LinesOf(const std::string &text) {
  std::vector<std::string> lines;
  for (std::size_t start = 0, end; (end = text.find("\r\n", start)) != std::string::npos;
       start = end + 2) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

class BadRequests : public ProductTest {
protected:
  void SetUp() override {
    ProductTest::SetUp();
    fake::nsis::Reset();
    fake::AddDirectory("D:\\Logs");
    fake::AddFile(kList, "Assembly Core.dll\r\n");
  }
  void TearDown() override { fake::nsis::Reset(); }

  // What the log the line names holds, once the way in is done; and that nothing started.
  std::vector<std::string> Logged() const {
    EXPECT_TRUE(Started().empty());
    return LinesOf(fake::Appended(kLog));
  }

  static std::u16string WithLog(const std::u16string &line) {
    return u"--log \"D:\\Logs\\run.log\" " + line;
  }

  const std::vector<BadRequest> rows = ReadTable();
};

TEST_F(BadRequests, AreRefusedByTheStdcallExportsInTheirLog) {
  for (const BadRequest &row : rows) {
    SetUp();
    EXPECT_EQ(RunStdcallExport(NgenAction::Install, WithLog(row.line)), kNothingStarted)
        << row.what;
    EXPECT_EQ(Logged(), Lines{words::NothingStarted(row.why)}) << row.what;
  }
}

TEST_F(BadRequests, AreRefusedByTheNsisPluginInItsDetails) {
  constexpr int kStringSize = 1024;
  constexpr nsis::Layout kLayout =
      sizeof(void *) == 8 ? nsis::Layout::Bits64 : nsis::Layout::Bits32;
  for (const BadRequest &row : rows) {
    SetUp();
    std::array<std::int32_t, nsis::kFlagCount> flags{};
    std::array<std::uintptr_t, 4> extra{reinterpret_cast<std::uintptr_t>(flags.data())};
    char window = 0;
    void *top =
        fake::nsis::Block(nsis::EncodeStackEntry(0, WithLog(row.line), kLayout, kStringSize));
    RunNsisPlugin(NgenAction::Install, &window, kStringSize, &top, extra.data());
    const std::optional<nsis::StackEntry> result =
        nsis::DecodeStackEntry(std::string_view(static_cast<const char *>(top),
                                                nsis::StackEntryReadSize(kLayout, kStringSize)),
                               kLayout, kStringSize);
    EXPECT_EQ(result->text, u"2") << row.what;
    EXPECT_EQ(fake::nsis::State().list, Lines{words::NothingStarted(row.why)}) << row.what;
    EXPECT_EQ(Logged(), fake::nsis::State().list) << row.what;
  }
}

// The installer's log holds the refusal after the phase's line; so does the --log, where the data
// can be read as text at all.
TEST_F(BadRequests, AreRefusedByTheMsiActionsInTheInstallersLog) {
  for (const BadRequest &row : rows) {
    SetUp();
    // As the installer gives CustomActionData: UTF-8, where a lone surrogate has no form.
    fake::Configure().installerProperties["CustomActionData"] =
        *Utf8FromUtf16(WithLog(row.line), LoneSurrogate::Keep);
    // --strict is known whatever else is wrong, and fails the install that started nothing.
    const bool strict = row.line.find(u"--strict") != std::u16string::npos;
    EXPECT_EQ(RunMsiExport(NgenAction::Install, 42), strict ? 1603u : 0u) << row.what;
    EXPECT_EQ(fake::InstallerLog(),
              (Lines{words::InstallerPhaseLine(platform::InstallerPhase::Scheduled),
                     words::NothingStarted(row.why)}))
        << row.what;
    const std::vector<std::string> logged = Logged();
    if (Utf8FromUtf16(row.line)) {
      EXPECT_EQ(logged, Lines{words::NothingStarted(row.why)}) << row.what;
    }
  }
}

// The same line as a package's author writes it in TovrikNativeImages: the scheduling action
// schedules it (nothing of a line is its to refuse), and the install's deferred action refuses it;
// what the template cannot be read as (an unclosed quote, a lone surrogate) the scheduling action
// says itself, in the same sentence.
TEST_F(BadRequests, AreRefusedOnTheWayThroughAPackagesSchedule) {
  for (const BadRequest &row : rows) {
    SetUp();
    fake::Configure().installerProperties[kScheduleProperty] =
        *Utf8FromUtf16(WithLog(row.line), LoneSurrogate::Keep);
    RunMsiSchedule(42);
    auto &properties = fake::Configure().installerProperties;
    if (const auto data = properties.find(kInstallAction); data != properties.end()) {
      properties["CustomActionData"] = data->second;
      RunMsiExport(NgenAction::Install, 42);
      EXPECT_EQ(fake::InstallerLog().back(), words::NothingStarted(row.why)) << row.what;
    } else {
      const std::string &said = fake::InstallerLog().back();
      EXPECT_EQ(said.substr(said.size() - std::min(said.size(), row.why.size())), row.why)
          << row.what << ": " << said;
    }
    EXPECT_TRUE(Started().empty()) << row.what;
  }
}

// tovrik-check says it as bad usage, on its error output, and --log puts it in the native image
// run, whose rules the exports keep.
TEST_F(BadRequests, AreRefusedByTovrikCheckAsBadUsage) {
  for (const BadRequest &row : rows) {
    SetUp();
    std::string out;
    std::string err;
    EXPECT_EQ(check::RunCheck(
                  u"tovrik-check.exe " + WithLog(row.line),
                  [&out](std::string_view bytes) { out += bytes; },
                  [&err](std::string_view bytes) { err += bytes; }),
              kNothingStarted)
        << row.what;
    EXPECT_EQ(err, words::CheckBadUsage(row.why) + "\n") << row.what;
    EXPECT_EQ(out, "") << row.what;
    EXPECT_TRUE(Started().empty()) << row.what;
  }
}

} // namespace
