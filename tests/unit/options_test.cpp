#include "run/options.h"

#include "printable.h"

#include <gtest/gtest.h>

#include <tuple>

using namespace tovrik;

namespace {

constexpr Reader kCheck = Reader::Check;
constexpr Reader kInstall = Reader::InstallExport;
constexpr Reader kUninstall = Reader::UninstallExport;
constexpr Reader kMsiInstall = Reader::MsiInstallExport;
constexpr Reader kMsiUninstall = Reader::MsiUninstallExport;

// One row of kSplitCases: Case(what).Splits(line).Into(words).
struct SplitCase {
  const char *what;
  std::string commandLine;
  StringList words;

  SplitCase Splits(std::string line) const {
    SplitCase row = *this;
    row.commandLine = std::move(line);
    return row;
  }
  SplitCase Into(StringList expected) const {
    SplitCase row = *this;
    row.words = std::move(expected);
    return row;
  }
};

SplitCase Case(const char *what) {
  return SplitCase{what, "", {}};
}

void PrintTo(const SplitCase &c, std::ostream *out) {
  *out << tovrik::test_support::Printable(c.what);
}

const SplitCase kSplitCases[] = {
    Case("words apart by spaces and tabs").Splits("check.exe  a\tb ").Into({"check.exe", "a", "b"}),
    Case("a quoted root with a trailing backslash is what was typed")
        .Splits("check.exe \"C:\\Demo\\\"")
        .Into({"check.exe", "C:\\Demo\\"}),
    Case("a trailing backslash doubled by C runtime quoting counts once")
        .Splits("check.exe \"C:\\x y\\\\\" next")
        .Into({"check.exe", "C:\\x y\\", "next"}),
    Case("three backslashes before a quote are two").Splits("p \"a\\\\\\\"").Into({"p", "a\\\\"}),
    Case("backslashes elsewhere stand as they are")
        .Splits("p \\\\server\\share\\ C:\\\\x")
        .Into({"p", "\\\\server\\share\\", "C:\\\\x"}),
    Case("a quoted program path and spaces inside quotes")
        .Splits("\"C:\\Program Files\\t.exe\" \"C:\\Program Files\\Demo\\\"")
        .Into({"C:\\Program Files\\t.exe", "C:\\Program Files\\Demo\\"}),
    Case("quotes may stand inside a word")
        .Splits("p C:\\Program\" \"Files")
        .Into({"p", "C:\\Program Files"}),
    Case("a pair of quotes is an empty word").Splits("p \"\" x").Into({"p", "", "x"}),
    Case("an unclosed quote runs to the end").Splits("p \"a b").Into({"p", "a b"}),
    Case("nothing at all").Splits("").Into({}),
};

class SplitCases : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitCases, GiveTheWordsAsTyped) {
  EXPECT_EQ(SplitCommandLine(GetParam().commandLine, NoLeadBytes), GetParam().words)
      << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(ArgumentLine, SplitCases, testing::ValuesIn(kSplitCases));

TEST(ArgumentLine, TakesNoTrailByteForABackslash) {
  const LeadByteTest shiftJis = [](unsigned char b) {
    return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
  };
  // U+30BD is 0x83 0x5C: the typed backslash after it is the only one before the quote.
  EXPECT_EQ(SplitCommandLine("p \"C:\\\x83\x5c\\\" \"D:\\\x83\x5c\\\\\" \x83\x5c\"", shiftJis),
            (StringList{"p", "C:\\\x83\x5c\\", "D:\\\x83\x5c\\", "\x83\x5c"}));
  // A lead byte at the very end stands alone.
  EXPECT_EQ(SplitCommandLine("p \x83", shiftJis), (StringList{"p", "\x83"}));
}

TEST(ArgumentLine, SaysWhenAQuoteIsNotClosed) {
  for (const auto &[line, unclosed] : {std::pair{"p \"a b", true}, std::pair{"p \"a\" \"\"", false},
                                       std::pair{"p a\\\"", true}, std::pair{"p", false}}) {
    bool flagged = !unclosed;
    SplitCommandLine(line, NoLeadBytes, &flagged);
    EXPECT_EQ(flagged, unclosed) << line;
  }
}

ParsedOptions Check(const StringList &words) {
  return ParseOptions(words, Reader::Check);
}

TEST(Options, TakeTheListFileTheSwitchesAndTheRoots) {
  const ParsedOptions parsed =
      Check({"--json", "--list", "D:\\l.txt", "--run", "C:\\a\\", "", "B"});
  EXPECT_EQ(parsed.refusal, "");
  EXPECT_EQ(parsed.options.listFile, "D:\\l.txt");
  EXPECT_EQ(parsed.options.roots, (StringList{"C:\\a\\", "", "B"}));
  EXPECT_TRUE(parsed.options.jsonReport);
  EXPECT_TRUE(parsed.options.carryOut);
  EXPECT_FALSE(parsed.options.showHelp);
  EXPECT_EQ(parsed.options.mode, RunMode::Script);

  const ParsedOptions plain = Check({});
  EXPECT_EQ(plain.refusal, "");
  EXPECT_EQ(plain.options.listFile, "");
  EXPECT_TRUE(plain.options.roots.empty());
  EXPECT_FALSE(plain.options.jsonReport || plain.options.carryOut || plain.options.showHelp ||
               plain.options.showVersion);
  EXPECT_TRUE(Check({"--help"}).options.showHelp);
  EXPECT_TRUE(Check({"--version"}).options.showVersion);
}

TEST(Options, TakeTheNgenOptions) {
  const ParsedOptions parsed = Check({"--platform", "64", "--framework", "v2.0.50727", "--priority",
                                      "3", "--log", "C:\\l.log", "--strict", "--exe-config",
                                      "C:\\App\\a.exe", "--app-base", "C:\\App\\", "C:\\R"});
  EXPECT_EQ(parsed.refusal, "");
  EXPECT_EQ(parsed.options.platforms, PlatformChoice::Only64);
  EXPECT_EQ(parsed.options.framework, "v2.0.50727");
  EXPECT_EQ(parsed.options.priority, 3);
  EXPECT_EQ(parsed.options.logFile, "C:\\l.log");
  EXPECT_TRUE(parsed.options.strict);
  EXPECT_EQ(parsed.options.context.exeConfig, "C:\\App\\a.exe");
  EXPECT_EQ(parsed.options.context.appBase, "C:\\App\\");
  EXPECT_EQ(parsed.options.roots, (StringList{"C:\\R"}));
  EXPECT_EQ(parsed.options.mode, RunMode::NativeImages);
  EXPECT_EQ(Check({"--uninstall"}).options.mode, RunMode::NativeImages);
  EXPECT_EQ(Check({"--app-base", "C:\\App"}).options.mode, RunMode::NativeImages);
  EXPECT_EQ(Check({"--update"}).options.mode, RunMode::NativeImages);
  EXPECT_EQ(Check({"--platform", "all"}).options.platforms, PlatformChoice::All);
  EXPECT_EQ(Check({"--platform", "32"}).options.platforms, PlatformChoice::Only32);
}

TEST(Options, OfAnExportAreAlwaysTheNativeImageRunWithItsAction) {
  for (const auto &[reader, uninstall, listBelowRoots] :
       {std::tuple{kInstall, false, false}, std::tuple{kUninstall, true, false},
        std::tuple{kMsiInstall, false, true}, std::tuple{kMsiUninstall, true, true}}) {
    const Options options = ParseOptions({"--list", "C:\\l.txt", "C:\\R"}, reader).options;
    EXPECT_EQ(options.mode, RunMode::NativeImages);
    EXPECT_EQ(options.uninstall, uninstall);
    EXPECT_EQ(options.listBelowRoots, listBelowRoots);
  }
  EXPECT_FALSE(Check({"--list", "C:\\l.txt"}).options.listBelowRoots);
}

// The run's choices where the options leave them to it.
TEST(Options, LeaveThePlatformsAndTheFrameworkToTheRun) {
  const Options plain = ParseOptions({"C:\\R"}, kInstall).options;
  EXPECT_EQ(PlatformsOf(plain), PlatformChoice::All);
  EXPECT_EQ(FrameworkOf(plain), "v4.0.30319");
  EXPECT_EQ(ActionOf(plain), NgenAction::Install);
  const Options chosen =
      ParseOptions({"--platform", "64", "--framework", "v2.0.50727", "C:\\R"}, kUninstall).options;
  EXPECT_EQ(PlatformsOf(chosen), PlatformChoice::Only64);
  EXPECT_EQ(FrameworkOf(chosen), "v2.0.50727");
  EXPECT_EQ(ActionOf(chosen), NgenAction::Uninstall);
}

// A log whose path is refused is never opened, so that no refusal is written through it.
TEST(Options, DropALogWhosePathIsRefused) {
  const ParsedOptions relative = ParseOptions({"--log", "l.log", "C:\\R"}, kInstall);
  EXPECT_NE(relative.refusal, "");
  EXPECT_EQ(relative.options.logFile, std::nullopt);
  EXPECT_EQ(Check({"--log", "l.log", "C:\\R"}).options.logFile, "l.log");
  // A refusal for another reason keeps the log, where it is written.
  const ParsedOptions other = ParseOptions({"--log", "C:\\l.log", "--platform", "9"}, kInstall);
  EXPECT_NE(other.refusal, "");
  EXPECT_EQ(other.options.logFile, "C:\\l.log");
  // Only the log: a refused list stays named, so that no default list is looked for.
  EXPECT_EQ(ParseOptions({"--list", "l.txt", "C:\\R"}, kInstall).options.listFile, "l.txt");
}

// Every refusal of the grammar, for each reader, with the one line that says why. One row:
// Read(reader, words).Refused(why), or .Taken().
struct RefusalCase {
  Reader reader;
  StringList words;
  const char *says = nullptr; // empty: taken

  RefusalCase Refused(const char *why) const {
    RefusalCase row = *this;
    row.says = why;
    return row;
  }
  RefusalCase Taken() const { return Refused(""); }
};

RefusalCase Read(Reader reader, StringList words) {
  return RefusalCase{reader, std::move(words)};
}

void PrintTo(const RefusalCase &c, std::ostream *out) {
  for (const std::string &word : c.words) {
    *out << tovrik::test_support::Printable(word) << ' ';
  }
}

const RefusalCase kRefusalCases[] = {
    Read(kCheck, {"--lsit", "x"}).Refused("unknown option --lsit"),
    Read(kCheck, {"--list"}).Refused("--list needs the list file's path"),
    Read(kInstall, {"--list", "--strict"}).Refused("--list needs the list file's path"),
    Read(kCheck, {"C:\\a", "--list", "x"})
        .Refused("--list stands after the roots: options come first"),
    Read(kInstall, {"C:\\a", "--strict"})
        .Refused("--strict stands after the roots: options come first"),
    Read(kCheck, {"C:\\a", "b"}).Taken(), // the script's form takes roots as ProcessFiles does
    Read(kInstall, {"C:\\a", "\\\\server\\share", "D:/b"}).Taken(),
    Read(kInstall, {""})
        .Refused(
            "the root \"\" is empty; a root is a full path (C:\\... or \\\\server\\share\\...)"),
    Read(kUninstall, {"\\"})
        .Refused("the root \"\\\" is relative to the current drive; a root is a full path "
                 "(C:\\... or \\\\server\\share\\...)"),
    Read(kInstall, {"C:x"})
        .Refused("the root \"C:x\" is relative to the drive's current directory; a root is a "
                 "full path (C:\\... or \\\\server\\share\\...)"),
    Read(kCheck, {"--platform", "32", "Demo"})
        .Refused("the root \"Demo\" is relative to the current directory; "
                 "a root is a full path (C:\\... or \\\\server\\share\\...)"),
    Read(kInstall, {"--list", ""}).Refused("--list needs the list file's path"),
    Read(kInstall, {"--log"}).Refused("--log needs the log file's path"),
    Read(kCheck, {"--platform", "86"}).Refused("--platform takes 32, 64 or all, not 86"),
    Read(kInstall, {"--priority", "0"}).Refused("--priority takes 1, 2 or 3, not 0"),
    Read(kInstall, {"--framework", "..\\x"})
        .Refused("--framework takes a framework directory's name such as v4.0.30319, not ..\\x"),
    Read(kInstall, {"--framework", "v4.0.30319"}).Taken(),
    Read(kUninstall, {"--priority", "1"}).Refused("--priority is for install only"),
    Read(kCheck, {"--uninstall", "--priority", "1"}).Refused("--priority is for install only"),
    Read(kInstall, {"--priority", "1"}).Taken(),
    Read(kUninstall, {"--update"}).Refused("--update is for install only"),
    Read(kCheck, {"--uninstall", "--update"}).Refused("--update is for install only"),
    Read(kInstall, {"--update", "C:\\a"}).Taken(),
    Read(kUninstall, {"--startup-first"}).Refused("--startup-first is for install only"),
    Read(kInstall, {"--startup-limit", "60"})
        .Refused("--startup-limit is taken only with --startup-first"),
    Read(kCheck, {"--uninstall", "--startup-first", "--startup-limit", "60"})
        .Refused("--startup-first is for install only"),
    Read(kInstall, {"--startup-first", "--startup-limit", "0"})
        .Refused("--startup-limit takes seconds from 1 to 3600, not 0"),
    Read(kInstall, {"--startup-first", "--startup-limit", "3601"})
        .Refused("--startup-limit takes seconds from 1 to 3600, not 3601"),
    Read(kInstall, {"--startup-first", "--startup-limit", "060"})
        .Refused("--startup-limit takes seconds from 1 to 3600, not 060"),
    Read(kInstall, {"--startup-first", "--startup-limit", "-5"})
        .Refused("--startup-limit takes seconds from 1 to 3600, not -5"),
    Read(kInstall, {"--startup-first", "--startup-limit", "99999999999999999999"})
        .Refused("--startup-limit takes seconds from 1 to 3600, not 99999999999999999999"),
    Read(kInstall, {"--startup-first", "--startup-limit", "3600"}).Taken(),
    Read(kInstall, {"--startup-limit", "1", "--startup-first"}).Taken(),
    Read(kCheck, {"--json", "--platform", "32"})
        .Refused("--json is for the script's report; the ngen options' report is text"),
    // The rules over what the words ask for go in one order, whatever the words' order.
    Read(kCheck, {"--json", "--uninstall", "--update"}).Refused("--update is for install only"),
    Read(kInstall, {"--json"}).Refused("--json is tovrik-check's, not the library's"),
    Read(kUninstall, {"--run"}).Refused("--run is tovrik-check's, not the library's"),
    Read(kInstall, {"--uninstall"}).Refused("--uninstall is tovrik-check's, not the library's"),
    Read(kInstall, {"--help"}).Refused("--help is tovrik-check's, not the library's"),
    Read(kInstall, {"--version"}).Refused("--version is tovrik-check's, not the library's"),
    Read(kCheck, {"--strict"}).Taken(),
    Read(kInstall, {"--platform", "99", "--lsit"})
        .Refused("--platform takes 32, 64 or all, not 99"),
    Read(kInstall, {"--exe-config"}).Refused("--exe-config needs the application's executable"),
    Read(kUninstall, {"--app-base", ""}).Refused("--app-base needs the application's directory"),
    // Each reaches ngen inside one quoted argument.
    Read(kCheck, {"--exe-config", "C:\\A\tb.exe"})
        .Refused("--exe-config cannot be handed to ngen as one argument: it holds the control "
                 "byte 0x09, which cannot stand in a command line"),
    Read(kInstall, {"--app-base", "C:\\App\r\n"})
        .Refused("--app-base cannot be handed to ngen as one argument: it holds the control byte "
                 "0x0D, which cannot stand in a command line"),
    Read(kUninstall, {"--app-base", "C:\\App Ünï\\", "--exe-config", "C:\\%APP%\\a.exe"}).Taken(),
    // ngen runs in its own directory, against which a partial path would be taken.
    Read(kInstall, {"--exe-config", "App.exe"})
        .Refused("the path of --exe-config \"App.exe\" is relative to the current directory; it "
                 "is a full path (C:\\... or \\\\server\\share\\...)"),
    Read(kCheck, {"--app-base", "\\App"})
        .Refused("the path of --app-base \"\\App\" is relative to the current drive; it is a full "
                 "path (C:\\... or \\\\server\\share\\...)"),
    // The roots before the paths handed to ngen, before the caller's files.
    Read(kInstall, {"--log", "l.log", "--exe-config", "a.exe", "R"})
        .Refused("the root \"R\" is relative to the current directory; a root is a full path "
                 "(C:\\... or \\\\server\\share\\...)"),
    Read(kInstall, {"--log", "l.log", "--exe-config", "a.exe", "C:\\R"})
        .Refused("the path of --exe-config \"a.exe\" is relative to the current directory; it is "
                 "a full path (C:\\... or \\\\server\\share\\...)"),
    Read(kInstall, {"--log", "l.log", "--list", "C:\\NUL", "C:\\R"})
        .Refused(
            "the path of --list \"C:\\NUL\" names a device (CON, NUL, COM1, LPT1 and the like), "
            "not a file on a disk"),
    // tovrik-check's user types its list and log where they stand; no device, though.
    Read(kCheck, {"--log", "l.log", "--list", "l.txt", "C:\\R"}).Taken(),
    Read(kCheck, {"--list", "l.txt", "--log", "\\\\.\\pipe\\p", "C:\\R"})
        .Refused("the path of --log \"\\\\.\\pipe\\p\" is in the device namespace (\\\\.\\ or "
                 "\\?\?\\), not a file on a disk"),
    // Under Windows Installer the library's folder says nothing: the line names the list, and
    // after every other reason.
    Read(kMsiInstall, {"C:\\R"})
        .Refused("under Windows Installer the library runs from a temporary copy, not from its "
                 "folder, so --list must name the list file"),
    Read(kMsiUninstall, {"--strict", "C:\\R"})
        .Refused("under Windows Installer the library runs from a temporary copy, not from its "
                 "folder, so --list must name the list file"),
    Read(kMsiInstall, {"--platform", "86"}).Refused("--platform takes 32, 64 or all, not 86"),
    Read(kMsiUninstall, {"--list", "C:\\R\\l.txt", "C:\\R"}).Taken(),
    Read(kMsiUninstall, {"--list", "C:\\R\\l.txt", "--update", "C:\\R"})
        .Refused("--update is for install only"),
};

class Refusals : public testing::TestWithParam<RefusalCase> {};

TEST_P(Refusals, SayWhyInOneLine) {
  EXPECT_EQ(ParseOptions(GetParam().words, GetParam().reader).refusal, GetParam().says);
}

INSTANTIATE_TEST_SUITE_P(Options, Refusals, testing::ValuesIn(kRefusalCases));

// --strict is one whole word among the options, known even where the line is refused.
TEST(Options, KnowStrictFromTheWholeWordAmongTheOptions) {
  const auto strict = [](std::string_view line) {
    return ParseArgumentLine(line, NoLeadBytes, Reader::InstallExport).options.strict;
  };
  EXPECT_TRUE(strict("--strict C:\\a"));
  EXPECT_TRUE(strict("--platform 99 --strict"));
  EXPECT_TRUE(strict("--strict --list \"C:\\a.txt"));
  EXPECT_FALSE(strict("C:\\a--strict\\"));
  EXPECT_FALSE(strict("\"C:\\a --strict\""));
  EXPECT_TRUE(strict("--log --strict C:\\a")); // the log names no file: --strict is an option
  EXPECT_FALSE(strict("--stricter"));
}

TEST(ArgumentLine, OfTheCheckLeavesTheProgramsNameOut) {
  const ParsedOptions parsed =
      ParseArgumentLine("\"C:\\t\\tovrik-check.exe\" --run R", NoLeadBytes, Reader::Check);
  EXPECT_EQ(parsed.refusal, "");
  EXPECT_TRUE(parsed.options.carryOut);
  EXPECT_EQ(parsed.options.roots, (StringList{"R"}));
  EXPECT_EQ(ParseArgumentLine("t \"R", NoLeadBytes, Reader::Check).refusal,
            "a double quote is not closed");
}

// The line written back names each given option in the table's order, values and roots quoted
// (a trailing backslash doubled before the quote), and only what the reader takes.
TEST(Options, AreWrittenBackInTheTablesOrder) {
  const Options options = Check({"--update", "--list", "C:\\My Lists\\l.txt", "--platform", "32",
                                 "--app-base", "C:\\App\\", "--priority", "2", "C:\\R\\", ""})
                              .options;
  EXPECT_EQ(FormatOptions(options, kCheck),
            "--list \"C:\\My Lists\\l.txt\" --platform \"32\" --priority \"2\" --app-base "
            "\"C:\\App\\\\\" --update \"C:\\R\\\\\" \"\"");
  EXPECT_EQ(FormatOptions(Check({"--uninstall", "--run", "C:\\R"}).options, kCheck),
            "--run --uninstall \"C:\\R\"");
  EXPECT_EQ(FormatOptions(Check({}).options, kCheck), "");
  // An uninstall export's action is its own, not a word of its line.
  EXPECT_EQ(FormatOptions(ParseOptions({"--strict", "C:\\R"}, kUninstall).options, kUninstall),
            "--strict \"C:\\R\"");
}

} // namespace
