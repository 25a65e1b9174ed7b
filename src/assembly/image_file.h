#pragma once

#include "assembly/image_headers.h"
#include "assembly/metadata.h"

#include <cstdint>
#include <optional>
#include <string>

namespace tovrik {

// The headers and the metadata of the file at a UTF-8 path, read through one open. openError:
// where it did not open, the system's error, or 0 where it opened something that is no file on a
// disk.
struct ImageFile {
  std::optional<std::uint32_t> openError;
  ImageHeaders headers;
  Metadata metadata;
};
ImageFile ReadImageFile(const std::string &utf8Path);

} // namespace tovrik
