#include "check/check_words.h"
#include "run/report_words.h"

#include <gtest/gtest.h>

using namespace tovrik;

namespace {

TEST(ReportWords, SayWhyTheScriptHasNoLine) {
  const std::pair<LeftOut, std::string> cases[] = {
      {{LeftOut::Reason::Unquotable, '"'},
       "it holds a double quote, which would end its argument in the batch line"},
      {{LeftOut::Reason::Unquotable, '\r'},
       "it holds the control byte 0x0D, which cannot stand in a batch line"},
      {{LeftOut::Reason::NoConsoleForm, 0},
       "it has no form in the console code page 437, and no short path that has one"},
      {{LeftOut::Reason::TooLong, 0},
       "its line would pass the 8191 characters that cmd reads of a batch line"},
  };
  for (const auto &[leftOut, text] : cases) {
    EXPECT_EQ(words::LeftOutOfScript(leftOut, 437), text);
  }
}

// The native image run hands a path on in a command line, not a batch line: the same reason,
// said of where it would stand.
TEST(ReportWords, SayWhereAnUnquotablePathWouldStand) {
  EXPECT_EQ(words::Unquotable('"', words::Carrier::CommandLine),
            "it holds a double quote, which would end its argument");
  EXPECT_EQ(words::Unquotable('\x1f', words::Carrier::CommandLine),
            "it holds the control byte 0x1F, which cannot stand in a command line");
  EXPECT_EQ(words::LeftOutBecause("", "why"), "left out: why");
  EXPECT_EQ(words::LeftOutBecause("D:\\a.dll", "why"), "found as D:\\a.dll, but left out: why");
}

TEST(ReportWords, CountTheDirectoriesOfANameFoundNowhere) {
  EXPECT_EQ(words::NotFound(0), "not found: there is no directory to search");
  EXPECT_EQ(words::NotFound(1), "not found in any of 1 directory");
  EXPECT_EQ(words::NotFound(12), "not found in any of 12 directories");
}

} // namespace
