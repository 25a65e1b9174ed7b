#pragma once

// The example product of the unit tests, on the fake layer: the library in C:\Apps\Demo\ beside
// its list, Core.dll below it in bin, and a caller that hands ProcessFiles its roots as an
// installer lays them out.

#include "caller_image.h"
#include "dll/process_files.h"
#include "platform/fake.h"

#include <string>

namespace tovrik::test_support {

inline constexpr char kDemoDirectory[] = "C:\\Apps\\Demo\\";
inline constexpr char kDemoList[] = "C:\\Apps\\Demo\\assemblies.txt";
inline constexpr char kDemoScript[] = "C:\\Apps\\Demo\\tovrik.bat";
inline constexpr char kDemoListText[] =
    "Assembly Core.dll\r\nAssembly Gone.dll\r\nPath D:\\Shared\\Util.dll\r\n";

// The library, its list (by default: Core.dll, found; Gone.dll, found nowhere; an explicit path)
// and bin\Core.dll.
inline void AddDemoProduct(const std::string &list = kDemoListText) {
  fake::Configure().moduleFileName = "C:\\Apps\\Demo\\TOVRIK.DLL";
  fake::AddFile("C:\\Apps\\Demo\\TOVRIK.DLL");
  fake::AddFile(kDemoList, list);
  fake::AddFile("C:\\Apps\\Demo\\bin\\Core.dll");
}

// One call of ProcessFiles with these roots, each laid out inline or on the heap as MSVC does by
// its length; reads, when given, counts the reads of the caller's memory.
inline void CallProcessFiles(const StringList &roots, int *reads = nullptr) {
  CallerImage image;
  std::vector<Root> layout;
  for (const std::string &root : roots) {
    layout.push_back({root, root.size() < 16 ? 15u : root.size()});
  }
  const std::uint64_t list = image.PutList(layout);
  const ReadCallerMemory read = image.Reader();
  RunProcessFiles(list, RootListLayout::Msvc32, [&](std::uint64_t address, std::size_t size) {
    if (reads != nullptr) {
      ++*reads;
    }
    return read(address, size);
  });
}

} // namespace tovrik::test_support
