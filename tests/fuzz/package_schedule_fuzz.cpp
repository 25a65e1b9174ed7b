// The reader of a scheduling action's data on any bytes. Properties: it never reads past the data;
// what it takes for a schedule, written back, reads back as the same schedule; a schedule the
// writer wrote (the argument line without a line break, each path non-empty and ending in a name)
// reads back whole; and data not marked as a schedule is taken as an argument line, untouched.

#include "locate/package_files.h"
#include "require.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

using namespace tovrik;

namespace {

bool Same(const PackageSchedule &a, const PackageSchedule &b) {
  if (a.argumentLine != b.argumentLine || a.ticks != b.ticks || a.others != b.others ||
      a.unlisted != b.unlisted || a.files.size() != b.files.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.files.size(); ++i) {
    if (a.files[i].path != b.files[i].path || a.files[i].inSet != b.files[i].inSet) {
      return false;
    }
  }
  return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char *>(data), size);
  PackageSchedule read;
  const ActionDataForm form = ReadPackageSchedule(bytes, read);
  Require((form == ActionDataForm::ArgumentLine) ==
              (std::string_view(bytes).substr(0, bytes.find('\n')) != kScheduleMark),
          "only the mark makes data a schedule");
  if (form == ActionDataForm::Schedule) {
    PackageSchedule again;
    Require(ReadPackageSchedule(FormatPackageSchedule(read), again) == ActionDataForm::Schedule &&
                Same(read, again),
            "a schedule read back is the same");
  }

  // The bytes as a schedule's parts: the first byte the ticks' low byte, others and unlisted, then
  // the argument line up to a NUL, then paths each up to a NUL (the first byte of each its set).
  PackageSchedule made;
  std::string_view rest(bytes);
  if (!rest.empty()) {
    made.ticks = static_cast<unsigned char>(rest[0]) * 4096u;
    made.others = (rest[0] & 1) != 0;
    made.unlisted = (rest[0] & 2) != 0;
    rest.remove_prefix(1);
  }
  const auto take = [&rest] {
    const std::size_t end = rest.find('\0');
    std::string part(rest.substr(0, end));
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    return part;
  };
  made.argumentLine = take();
  while (!rest.empty()) {
    std::string path = take();
    const bool inSet = !path.empty() && (path[0] & 1) != 0;
    made.files.push_back(PackageFile{"D:\\" + path + "\\a.dll", inSet});
  }
  PackageSchedule back;
  const bool writable = made.argumentLine.find('\n') == std::string::npos &&
                        std::all_of(made.files.begin(), made.files.end(), [](const PackageFile &f) {
                          return f.path.find('\n') == std::string::npos;
                        });
  if (writable) {
    Require(ReadPackageSchedule(FormatPackageSchedule(made), back) == ActionDataForm::Schedule &&
                Same(made, back),
            "what the writer wrote reads back whole");
  }
  return 0;
}
