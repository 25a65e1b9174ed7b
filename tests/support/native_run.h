#pragma once

// What the tests of the native image run and of the installer exports share: the framework's ngen
// paths, the machines, the ngens started, and the product they run on (below D:\App, its list in
// D:\Setup beside the library).

#include "pe_image.h"
#include "platform/fake.h"
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovrik::test_support {

using Lines = std::vector<std::string>;

inline const std::string kFramework = "C:\\windows\\Microsoft.NET\\Framework\\v4.0.30319\\ngen.exe";
inline const std::string kFramework64 =
    "C:\\windows\\Microsoft.NET\\Framework64\\v4.0.30319\\ngen.exe";
inline const std::string kFrameworkArm64 =
    "C:\\windows\\Microsoft.NET\\FrameworkArm64\\v4.0.30319\\ngen.exe";

inline constexpr platform::Machine kWindows32 = {false, false, false};
inline constexpr platform::Machine kWindows64 = {true, false, true};
inline constexpr platform::Machine kWindowsArm64 = {true, true, true}; // Windows 11: x64 emulated
inline constexpr platform::Machine kWindows10Arm64 = {true, true, false}; // x86 code only

// Whether a program's run (as the fake records it) is one of the questions asked after the runs.
inline bool IsDisplay(const std::string &call) {
  return call.find("\" display") != std::string::npos;
}

// The ngen programs started to install, uninstall or update, in order, each with its command line.
inline Lines Started() {
  Lines started;
  for (const std::string &call : fake::CallsOf("RunHiddenProgramUtf8")) {
    if (!IsDisplay(call)) {
      started.push_back(call);
    }
  }
  return started;
}

// The questions asked of each ngen once the runs are done, in order.
inline Lines Asked() {
  Lines asked;
  for (const std::string &call : fake::CallsOf("RunHiddenProgramUtf8")) {
    if (IsDisplay(call)) {
      asked.push_back(call);
    }
  }
  return asked;
}

inline std::string Start(const std::string &ngen, const std::string &arguments) {
  return ngen + " | \"" + ngen + "\" " + arguments;
}

// The product: D:\App\bin\Core.dll, a list beside the library in D:\Setup that names it, a name
// found nowhere and an explicit path, and the 32-bit framework's ngen.
class ProductTest : public testing::Test {
protected:
  void SetUp() override {
    fake::Reset();
    fake::Configure().moduleFileName = "D:\\Setup\\TOVRIK.DLL";
    fake::AddFile("D:\\Setup\\TOVRIK.DLL");
    fake::AddFile("D:\\Setup\\assemblies.txt",
                  "# the product\r\nAssembly Core.dll\r\nAssembly Gone.dll\r\n"
                  "Path C:\\Shared\\S.dll\r\n");
    fake::AddFile("D:\\App\\bin\\Core.dll", AnyCpuImage());
    fake::AddFile("C:\\Shared\\S.dll", AnyCpuImage());
    fake::AddFile(kFramework);
  }

  Lines report;
};

} // namespace tovrik::test_support
