#include "dll/nsis_plugin.h"
#include "dll/nsis_stack.h"
#include "run/native_image_run.h"

#include "pe_image.h"
#include "platform/fake.h"
#include "platform/fake_nsis.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>

using namespace tovrik;
using namespace tovrik::test_support;

namespace {

using Lines = std::vector<std::string>;

const std::string kFramework = "C:\\windows\\Microsoft.NET\\Framework\\v4.0.30319\\ngen.exe";
constexpr int kStringSize = 1024; // NSIS_MAX_STRLEN of a stock build
// This process is the installer: the tests run in its layout.
constexpr nsis::Layout kLayout = sizeof(void *) == 8 ? nsis::Layout::Bits64 : nsis::Layout::Bits32;

Lines SplitLines(const std::string &text) {
  Lines lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

// An installer's state as NSIS hands it to a plug-in function: a stack of two entries (the
// argument line on top of one the script pushed before), its flags and extra_parameters, and a
// window with a details list.
class NsisPlugin : public testing::Test {
protected:
  void SetUp() override {
    fake::Reset();
    fake::nsis::Reset();
    fake::Configure().moduleFileName = "C:\\Temp\\nsx1.tmp\\TOVRIK.DLL"; // $PLUGINSDIR
    fake::AddFile("C:\\Temp\\nsx1.tmp\\TOVRIK.DLL");
    fake::AddFile("D:\\App\\assemblies.txt", "Assembly Core.dll\r\n");
    fake::AddFile("D:\\App\\missing.txt", "Assembly Core.dll\r\nAssembly Gone.dll\r\n");
    fake::AddFile("D:\\App\\bin\\Core.dll", AnyCpuImage());
    fake::AddFile(kFramework);
    below = Push(u"pushed before");
    extra[0] = reinterpret_cast<std::uintptr_t>(flags.data());
  }
  void TearDown() override { fake::nsis::Reset(); }

  void *Push(std::u16string_view text) {
    void *entry = fake::nsis::Block(
        nsis::EncodeStackEntry(reinterpret_cast<std::uintptr_t>(top), text, kLayout, kStringSize));
    top = entry;
    return entry;
  }

  std::int32_t &Flag(nsis::Flag flag) { return flags[static_cast<std::size_t>(flag)]; }

  void Call(std::u16string_view arguments, NgenAction action = NgenAction::Install) {
    popped = Push(arguments);
    RunNsisPlugin(action, window, kStringSize, &top, extra.data());
  }

  // The entry on top, as the script's Pop reads it; its next must be the entry below it.
  std::u16string Top() const {
    const std::optional<nsis::StackEntry> entry =
        nsis::DecodeStackEntry(std::string_view(static_cast<const char *>(top),
                                                nsis::StackEntryReadSize(kLayout, kStringSize)),
                               kLayout, kStringSize);
    EXPECT_EQ(entry->next, reinterpret_cast<std::uintptr_t>(below));
    return entry->text;
  }

  void *top = nullptr;
  void *below = nullptr;
  void *popped = nullptr;
  std::array<std::int32_t, nsis::kFlagCount> flags{};
  std::array<std::uintptr_t, 4> extra{};
  char installerWindow = 0;
  void *window = &installerWindow;
};

TEST_F(NsisPlugin, PopTheArgumentsRunAndPushTheResult) {
  Call(u"--list \"D:\\App\\assemblies.txt\" --log \"D:\\App\\n.log\" \"D:\\App\"");
  EXPECT_EQ(Top(), u"0");
  EXPECT_EQ(fake::nsis::State().freed, std::vector<void *>{popped}); // with GlobalFree
  EXPECT_EQ(fake::nsis::State().liveBlocks, 2);                      // below, and the result
  EXPECT_EQ(Flag(nsis::Flag::ExecError), 0);
  // The install, and the question of what ngen holds after it.
  EXPECT_EQ(fake::CallsOf("RunHiddenProgramUtf8").size(), 2u);
  // Every line of the report (each ngen as it starts and as it ends), in the details list as in
  // the log, and each the status text.
  const Lines log = SplitLines(fake::Appended("D:\\App\\n.log"));
  ASSERT_EQ(log.size(), 10u);
  EXPECT_EQ(fake::nsis::State().list, log);
  EXPECT_EQ(fake::nsis::State().statusTexts, log);
  EXPECT_EQ(fake::nsis::State().windowsAsked, std::vector<void *>{window});
}

// A line no path can be read from still says why, in the details and in the --log it names, as
// the stdcall export's refusal does.
TEST_F(NsisPlugin, SayWhyALineWithALoneSurrogateIsRefused) {
  Call(u"--log \"D:\\App\\n.log\" --list \"D:\\App\\assemblies.txt\" \"D:\\App\xd800\"");
  EXPECT_EQ(Top(), u"2");
  const Lines log = SplitLines(fake::Appended("D:\\App\\n.log"));
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find("lone surrogate"), std::string::npos) << log[0];
  EXPECT_EQ(fake::nsis::State().list, log);
  EXPECT_TRUE(fake::CallsOf("RunHiddenProgramUtf8").empty());
}

TEST_F(NsisPlugin, SetTheErrorFlagUnlessTheResultIsZeroAndNeverClearIt) {
  struct Case {
    const char *what;
    std::u16string arguments;
    std::int32_t errorBefore;
    std::u16string result;
    std::int32_t errorAfter;
  };
  const Case cases[] = {
      {.what = "all done",
       .arguments = u"--list D:\\App\\assemblies.txt D:\\App",
       .errorBefore = 0,
       .result = u"0",
       .errorAfter = 0},
      {.what = "all done after an earlier error",
       .arguments = u"--list D:\\App\\assemblies.txt D:\\App",
       .errorBefore = 1,
       .result = u"0",
       .errorAfter = 1},
      {.what = "an assembly found nowhere",
       .arguments = u"--list D:\\App\\missing.txt D:\\App",
       .errorBefore = 0,
       .result = u"1",
       .errorAfter = 1},
      {.what = "bad arguments",
       .arguments = u"--list D:\\App\\assemblies.txt --bogus D:\\App",
       .errorBefore = 0,
       .result = u"2",
       .errorAfter = 1},
      {.what = "no arguments at all: no roots",
       .arguments = u"",
       .errorBefore = 0,
       .result = u"2",
       .errorAfter = 1},
      {.what = "a lone surrogate",
       .arguments = std::u16string(1, u'\xd800'),
       .errorBefore = 0,
       .result = u"2",
       .errorAfter = 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Flag(nsis::Flag::ExecError) = c.errorBefore;
    Call(c.arguments);
    EXPECT_EQ(Top(), c.result);
    EXPECT_EQ(Flag(nsis::Flag::ExecError), c.errorAfter);
    top = below; // the script's Pop
  }
}

TEST_F(NsisPlugin, WriteTheDetailsAsSetDetailsPrintAndSilenceSay) {
  struct Case {
    const char *what;
    std::int32_t statusUpdate;
    std::int32_t silent;
    bool windowAsked;
    bool list;
    bool text;
  };
  const Case cases[] = {
      {.what = "both",
       .statusUpdate = 0,
       .silent = 0,
       .windowAsked = true,
       .list = true,
       .text = true},
      {.what = "textonly",
       .statusUpdate = 2,
       .silent = 0,
       .windowAsked = true,
       .list = false,
       .text = true},
      {.what = "listonly",
       .statusUpdate = 4,
       .silent = 0,
       .windowAsked = true,
       .list = true,
       .text = false},
      {.what = "none",
       .statusUpdate = 6,
       .silent = 0,
       .windowAsked = false,
       .list = false,
       .text = false},
      {.what = "silent",
       .statusUpdate = 0,
       .silent = 1,
       .windowAsked = false,
       .list = false,
       .text = false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    fake::nsis::State().list.clear();
    fake::nsis::State().statusTexts.clear();
    fake::nsis::State().windowsAsked.clear();
    Flag(nsis::Flag::StatusUpdate) = c.statusUpdate;
    Flag(nsis::Flag::Silent) = c.silent;
    Call(u"--list D:\\App\\missing.txt D:\\App");
    EXPECT_EQ(Top(), u"1"); // the run is the same
    EXPECT_EQ(fake::nsis::State().windowsAsked.size(), c.windowAsked ? 1u : 0u);
    EXPECT_EQ(fake::nsis::State().list.size(), c.list ? 11u : 0u);
    EXPECT_EQ(fake::nsis::State().statusTexts.size(), c.text ? 11u : 0u);
    top = below;
  }
}

TEST_F(NsisPlugin, WriteNoDetailsWithoutAWindow) {
  window = nullptr; // a silent installer passes none
  Call(u"--list D:\\App\\assemblies.txt D:\\App");
  EXPECT_EQ(Top(), u"0");
  EXPECT_TRUE(fake::nsis::State().list.empty());
  fake::nsis::State().hasWindow = false; // a page without the details list
  window = &installerWindow;
  top = below;
  Call(u"--list D:\\App\\assemblies.txt D:\\App");
  EXPECT_EQ(Top(), u"0");
  EXPECT_TRUE(fake::nsis::State().list.empty());
}

TEST_F(NsisPlugin, RunWithoutExtraParametersAsWithDefaultFlags) {
  popped = Push(u"--list D:\\App\\missing.txt D:\\App");
  RunNsisPlugin(NgenAction::Uninstall, window, kStringSize, &top, nullptr);
  EXPECT_EQ(Top(), u"1");
  EXPECT_EQ(fake::nsis::State().list.size(), 7u);
  EXPECT_EQ(fake::CallsOf("RunHiddenProgramUtf8").size(), 1u);
  EXPECT_NE(fake::CallsOf("RunHiddenProgramUtf8")[0].find(" uninstall "), std::string::npos);
}

TEST_F(NsisPlugin, TakeAnEmptyStackAsAnEmptyLineAndPushOntoIt) {
  top = nullptr;
  RunNsisPlugin(NgenAction::Install, window, kStringSize, &top, extra.data());
  const std::optional<nsis::StackEntry> entry =
      nsis::DecodeStackEntry(std::string_view(static_cast<const char *>(top),
                                              nsis::StackEntryReadSize(kLayout, kStringSize)),
                             kLayout, kStringSize);
  EXPECT_EQ(entry->next, 0u);
  EXPECT_EQ(entry->text, u"2");
  EXPECT_EQ(Flag(nsis::Flag::ExecError), 1);
}

TEST_F(NsisPlugin, LeaveTheStackPoppedWhereNoBlockCanBeHad) {
  popped = Push(u"--list D:\\App\\assemblies.txt D:\\App");
  fake::nsis::State().allocationFails = true;
  RunNsisPlugin(NgenAction::Install, window, kStringSize, &top, extra.data());
  EXPECT_EQ(top, below);
  EXPECT_EQ(fake::nsis::State().freed, std::vector<void *>{popped});
}

} // namespace
