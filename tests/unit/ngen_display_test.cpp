#include "ngen/ngen_display.h"

#include "printable.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tovrik;

namespace {

// A root as the table writes it: its text, its status, its priority.
struct Root {
  std::string text;
  RootStatus status;
  int priority = 0;
  bool operator==(const Root &) const = default;
};

void PrintTo(const Root &root, std::ostream *out) {
  *out << "{" << tovrik::test_support::Printable(root.text) << ", " << static_cast<int>(root.status)
       << ", " << root.priority << "}";
}

struct DisplayCase {
  const char *what;
  std::string output;
  bool listed;
  bool complete;
  std::vector<Root> roots;
  bool notInstalled = false;
};

void PrintTo(const DisplayCase &c, std::ostream *out) {
  *out << c.what;
}

const std::string kBanner = "Microsoft (R) CLR Native Image Generator - Version 4.8.4084.0\r\n"
                            "Copyright (c) Microsoft Corporation.  All rights reserved.\r\n";

// Ten thousand roots, as a machine with many products holds, the last one queued.
std::string ManyRoots() {
  std::string output = kBanner + "\r\nNGEN Roots:\r\n\r\n";
  for (int i = 0; i < 10000; ++i) {
    output += "C:\\Program Files\\Product " + std::to_string(i) + "\\Assembly.dll\r\n";
  }
  return output + "C:\\Last\\L.dll (StatusPending) (Pri 3)\r\n\r\nNative Images:\r\n\r\n";
}

const DisplayCase kDisplayCases[] = {
    // `ngen display <path>` as OneOffixx's troubleshooting guide shows it: the root made.
    {"one path asked, made",
     kBanner + "\r\nNGEN Roots:\r\n\r\nC:\\Program Files (x86)\\OneOffixx\\OneOffixx.exe\r\n\r\n"
               "NGEN Roots that depend on \"c:\\Program Files (x86)\\OneOffixx\\OneOffixx.exe\":"
               "\r\n\r\nC:\\Program Files (x86)\\OneOffixx\\OneOffixx.exe\r\n\r\nNative "
               "Images:\r\n\r\nOneOffixx, Version=2.3.40190.0, Culture=neutral, "
               "PublicKeyToken=null\r\n",
     true,
     true,
     {{"C:\\Program Files (x86)\\OneOffixx\\OneOffixx.exe", RootStatus::Made}}},
    // `ngen display` as microsoft/dotnet-framework-docker#406 and dotnet/fsharp#400 show it:
    // queued roots by path and by display name, made ones among them.
    {"the whole cache, queued and made",
     kBanner + "\r\nNGEN Roots:\r\n\r\n"
               "Accessibility, Version=4.0.0.0, Culture=Neutral, PublicKeyToken=b03f5f7f11d50a3a, "
               "processorArchitecture=msil (StatusPending) (Pri 3)\r\n"
               "c:\\RoslynCompilers\\tools\\csc.exe\r\n"
               "C:\\Program Files (x86)\\Microsoft SDKs\\F#\\4.0\\Framework\\v4.0\\Fsi.exe "
               "(StatusPending) (Pri 3)\r\n"
               "C:\\App\\Start.exe (StatusPending) (Pri 1)\r\n"
               "\r\nNative Images:\r\n\r\nAccessibility, Version=4.0.0.0\r\n",
     true,
     true,
     {{"Accessibility, Version=4.0.0.0, Culture=Neutral, PublicKeyToken=b03f5f7f11d50a3a, "
       "processorArchitecture=msil",
       RootStatus::Queued, 3},
      {"c:\\RoslynCompilers\\tools\\csc.exe", RootStatus::Made},
      {"C:\\Program Files (x86)\\Microsoft SDKs\\F#\\4.0\\Framework\\v4.0\\Fsi.exe",
       RootStatus::Queued, 3},
      {"C:\\App\\Start.exe", RootStatus::Queued, 1}}},
    // A console that wraps at its width puts the status words on a line of their own (#406).
    {"status words wrapped onto the next line",
     "NGEN Roots:\r\n\r\nC:\\A\\Long.dll\r\n(StatusPending) (Pri 2)\r\nNative Images:\r\n",
     true,
     true,
     {{"C:\\A\\Long.dll", RootStatus::Queued, 2}}},
    // A status in no published form says nothing of the root's images.
    {"a status of no published form",
     "NGEN Roots:\nC:\\A\\a.dll (StatusFailed)\nC:\\A\\b.dll (StatusPending) (StatusOther)\n"
     "Native Images:\n",
     true,
     true,
     {{"C:\\A\\a.dll", RootStatus::Unknown}, {"C:\\A\\b.dll", RootStatus::Unknown}}},
    // Parentheses that are the path's own are no status.
    {"parentheses of the path",
     "NGEN Roots:\nC:\\Program Files (x86)\\A (1)\\a.dll\nC:\\B\\(Pri 3)\nNative Images:\n",
     true,
     true,
     {{"C:\\Program Files (x86)\\A (1)\\a.dll", RootStatus::Made},
      {"C:\\B\\(Pri 3)", RootStatus::Made}}},
    {"an empty cache", kBanner + "\r\nNGEN Roots:\r\n\r\nNative Images:\r\n\r\n", true, true, {}},
    // ngen's own words for an assembly it does not hold (its front end, and support article
    // 2771907, where it exits with -1).
    {"not installed",
     kBanner + "\r\nError: The specified assembly is not installed.\r\n",
     false,
     false,
     {},
     true},
    // Cut at the output limit, or ended part way: the roots past the cut are not known.
    {"cut inside the roots",
     "NGEN Roots:\r\n\r\nC:\\A\\a.dll\r\nC:\\A\\b.dll (StatusPend",
     true,
     false,
     {{"C:\\A\\a.dll", RootStatus::Made}, {"C:\\A\\b.dll (StatusPend", RootStatus::Made}}},
    {"cut before the roots", "Microsoft (R) CLR Native Im", false, false, {}},
    // Another language: no header of a published form, so nothing is read.
    {"another language",
     "Microsoft (R) CLR-Generator für systemeigene Bilder\r\n\r\nNGEN-Stämme:\r\n\r\n"
     "C:\\A\\a.dll\r\n\r\nSystemeigene Bilder:\r\n",
     false,
     false,
     {}},
    {"another language's error",
     "Fehler: Die angegebene Assembly ist nicht installiert.\r\n",
     false,
     false,
     {}},
    // A header of no published form inside the roots ends them, and not as a complete list.
    {"an unknown header inside the roots",
     "NGEN Roots:\nC:\\A\\a.dll\nSomething else:\nC:\\B.dll\n",
     true,
     false,
     {{"C:\\A\\a.dll", RootStatus::Made}}},
    {"two lists of roots",
     "NGEN Roots:\nC:\\A\\a.dll\nNative Images:\nNGEN Roots:\nC:\\B.dll\n",
     true,
     false,
     {}},
    {"garbage",
     std::string("\xff\xfe") + std::string(1, '\0') + "\x01NGEN Roots\x1a:\r\r\r\n\xe9t\xe9",
     false,
     false,
     {}},
    {"nothing", "", false, false, {}},
    {"spaces around the lines",
     "  NGEN Roots:  \r\n\t C:\\A\\a.dll   (StatusPending)  (Pri 3) \r\n  Native Images:\r\n",
     true,
     true,
     {{"C:\\A\\a.dll", RootStatus::Queued, 3}}},
};

class Display : public testing::TestWithParam<DisplayCase> {};

TEST_P(Display, ReadsOnlyThePublishedForms) {
  const DisplayCase &c = GetParam();
  const NgenDisplay display = ReadNgenDisplay(c.output);
  EXPECT_EQ(display.listed, c.listed);
  EXPECT_EQ(display.complete, c.complete);
  EXPECT_EQ(display.notInstalled, c.notInstalled);
  std::vector<Root> roots;
  for (const DisplayedRoot &root : display.roots) {
    roots.push_back({root.text, root.status, root.priority});
  }
  EXPECT_EQ(roots, c.roots);
}

INSTANTIATE_TEST_SUITE_P(NgenDisplay, Display, testing::ValuesIn(kDisplayCases));

TEST(NgenDisplay, ReadsAWholeMachinesListing) {
  const std::string output = ManyRoots();
  const NgenDisplay display = ReadNgenDisplay(output);
  ASSERT_TRUE(display.complete);
  ASSERT_EQ(display.roots.size(), 10001u);
  EXPECT_EQ(display.roots[9999].text, "C:\\Program Files\\Product 9999\\Assembly.dll");
  EXPECT_EQ(display.roots.back().status, RootStatus::Queued);
  // Cut anywhere inside the roots, the list is never complete.
  for (const std::size_t cut : {output.size() / 2, output.size() - 20}) {
    EXPECT_FALSE(ReadNgenDisplay(output.substr(0, cut)).complete) << cut;
  }
}

TEST(NgenDisplay, AsksForOnePathQuotedAsEveryPath) {
  EXPECT_EQ(NgenDisplayArguments("C:\\a b\\x.dll"), "display \"C:\\a b\\x.dll\"");
  EXPECT_EQ(NgenDisplayArguments("C:\\dir\\"), "display \"C:\\dir\\\\\"");
}

} // namespace
