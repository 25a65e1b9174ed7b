#include "assembly/image_file.h"

#include "platform/platform.h"

namespace tovrik {

ImageFile ReadImageFile(const std::string &utf8Path) {
  ImageFile image;
  std::uint32_t error = 0;
  const platform::InputFile file = platform::OpenInputFile(utf8Path, error);
  if (!file) {
    image.openError = error;
    return image;
  }
  AssemblyImage read =
      ReadAssemblyImage([&file](std::uint32_t offset, std::uint32_t size, std::string &bytes) {
        return platform::ReadInputFile(file, offset, size, bytes);
      });
  image.headers = std::move(read.headers);
  image.metadata = std::move(read.metadata);
  return image;
}

} // namespace tovrik
