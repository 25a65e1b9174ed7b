// Whatever way a run goes, it closes what it opened: every listing once, the script file, and
// both handles of the interpreter's process; and a script once made does not stay.

#include "dll/installer_exports.h"
#include "dll/process_files.h"

#include "demo_product.h"
#include "pe_image.h"
#include "platform/fake.h"

#include "printable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <new>
#include <string>
#include <vector>

using namespace tovrik;
using namespace tovrik::test_support;

namespace {

using Calls = std::vector<std::string>;

constexpr const char *kScript = kDemoScript;

// The example product with nested directories and two directory links back onto the path, so
// that a whole run meets every kind of handle.
void MakeProduct() {
  AddDemoProduct();
  fake::AddFile("C:\\Apps\\Demo\\bin\\x86\\Core.dll");
  fake::AddDirectory("C:\\Apps\\Demo\\docs");
  fake::AddDirectoryLink("C:\\Apps\\Demo\\bin\\up", "C:\\Apps\\Demo");
  fake::AddDirectoryLink("C:\\Apps\\Demo\\bin\\x86\\back", "C:\\Apps\\Demo\\bin");
}

void RunOnTheProduct() {
  CallProcessFiles({kDemoDirectory, "E:\\Nowhere"});
}

void ExpectNothingLeftOpen(const std::string &what) {
  EXPECT_EQ(fake::OpenListings(), 0) << what;
  EXPECT_EQ(fake::OpenScriptFiles(), 0) << what;
  EXPECT_EQ(fake::OpenProcessHandles(), 0) << what;
  for (const char *close : {"CloseListing", "CloseScriptFile", "CloseProcessHandle"}) {
    const Calls closes = fake::CallsOf(close);
    EXPECT_EQ(std::count(closes.begin(), closes.end(), "<not open>"), 0) << what << ": " << close;
  }
  EXPECT_FALSE(fake::Exists(kScript) && !fake::IsDirectory(kScript)) << what << ": script left";
}

struct RunShape {
  const char *what;
  std::function<void()> arrange;
};

void PrintTo(const RunShape &c, std::ostream *out) {
  *out << tovrik::test_support::Printable(c.what);
}

const RunShape kRunShapes[] = {
    {.what = "a whole run", .arrange = [] {}},
    {.what = "no list file",
     .arrange = [] { tovrik::platform::RemoveFile("C:\\Apps\\Demo\\assemblies.txt"); }},
    {.what = "a listing that cannot be opened",
     .arrange = [] { fake::FailListing("C:\\Apps\\Demo\\bin"); }},
    {.what = "a listing that fails part way",
     .arrange = [] { fake::FailListingAfter("C:\\Apps\\Demo", 3); }},
    {.what = "a link whose identity cannot be read",
     .arrange = [] { fake::FailIdentity("C:\\Apps\\Demo\\bin\\up"); }},
    {.what = "a directory in the script's place", .arrange = [] { fake::AddDirectory(kScript); }},
    {.what = "the interpreter cannot start",
     .arrange = [] { fake::Configure().startFails = true; }},
    {.what = "no system directory",
     .arrange = [] { fake::Configure().systemDirectoryFails = true; }},
    {.what = "a full disk", .arrange = [] { fake::Configure().scriptWriteLimit = 20; }},
};

class RunShapes : public testing::TestWithParam<RunShape> {
protected:
  void SetUp() override { fake::Reset(); }
};

TEST_P(RunShapes, CloseWhatTheyOpen) {
  MakeProduct();
  GetParam().arrange();
  RunOnTheProduct();
  ExpectNothingLeftOpen(GetParam().what);
  // A start that succeeded is followed by closing both of its handles, process first.
  const bool started =
      !fake::CallsOf("StartHiddenProcess").empty() && !fake::Configure().startFails;
  const Calls bothHandles = {"process", "thread"};
  EXPECT_EQ(fake::CallsOf("CloseProcessHandle"), started ? bothHandles : Calls());
}

INSTANTIATE_TEST_SUITE_P(OpenHandles, RunShapes, testing::ValuesIn(kRunShapes));

// An allocation that fails before each platform call where one can fail (the fake knows where
// nothing can: see its beforeCall).
TEST(OpenHandles, StayClosedWhereverAnAllocationFails) {
  fake::Reset();
  MakeProduct();
  std::vector<std::string> points;
  fake::Configure().beforeCall = [&](std::string_view operation) {
    points.emplace_back(operation);
  };
  RunOnTheProduct();
  ASSERT_GT(points.size(), 20u);
  for (std::size_t failing = 0; failing < points.size(); ++failing) {
    fake::Reset();
    MakeProduct();
    std::size_t call = 0;
    fake::Configure().beforeCall = [&](std::string_view) {
      if (call++ == failing) {
        throw std::bad_alloc();
      }
    };
    RunOnTheProduct(); // must not throw
    ExpectNothingLeftOpen("bad_alloc at call " + std::to_string(failing) + ", " + points[failing]);
  }
}

// The installer exports read each entry's headers through a file of their own: closed on every
// way out too, whatever allocation fails.
TEST(OpenHandles, OfTheNativeImageRunStayClosedWhereverAnAllocationFails) {
  const auto arrange = [] {
    fake::Reset();
    MakeProduct();
    fake::AddFile("C:\\Apps\\Demo\\bin\\Core.dll", AnyCpuImage());
    fake::AddFile("D:\\Shared\\Util.dll", NativeImage());
    fake::AddFile("C:\\windows\\Microsoft.NET\\Framework\\v4.0.30319\\ngen.exe");
  };
  // As the NSIS plug-in runs, with a report; its boundary takes what the adapter throws.
  const auto run = [] {
    try {
      RunNativeImages(ExportRequest(NgenAction::Install, kDemoDirectory),
                      Host{.report = [](const std::string &) {}});
    } catch (const std::bad_alloc &) {
    }
  };
  arrange();
  std::size_t points = 0;
  fake::Configure().beforeCall = [&](std::string_view) { ++points; };
  run();
  // One open for each file found or named, which reads its headers; a name is probed by the same
  // open where no listing answers for it (below the links that the walk cut short).
  ASSERT_EQ(fake::CallsOf("OpenInputFile"),
            (Calls{"C:\\Apps\\Demo\\bin\\Core.dll", "C:\\Apps\\Demo\\bin\\x86\\back\\Gone.dll",
                   "C:\\Apps\\Demo\\bin\\up\\Gone.dll", "D:\\Shared\\Util.dll"}));
  ASSERT_TRUE(fake::CallsOf("QueryFileKind") ==
              (Calls{"C:\\windows\\Microsoft.NET\\Framework\\v4.0.30319\\ngen.exe"}));
  for (std::size_t failing = 0; failing < points; ++failing) {
    arrange();
    std::size_t call = 0;
    fake::Configure().beforeCall = [&](std::string_view) {
      if (call++ == failing) {
        throw std::bad_alloc();
      }
    };
    run();
    EXPECT_EQ(fake::OpenInputFiles(), 0) << failing;
    EXPECT_EQ(fake::OpenProcessHandles(), 0) << failing;
    const Calls closes = fake::CallsOf("CloseInputFile");
    EXPECT_EQ(std::count(closes.begin(), closes.end(), "<not open>"), 0) << failing;
  }
}

} // namespace
