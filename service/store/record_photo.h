#pragma once

#include <string>

namespace tolvane::store {

constexpr std::size_t kStoredPhotoLimit = 131072;

// The photo stored with a record: ./img/<number>.bmp (or .wlt when photos
// are not decoded); a .bmp is stored as the .jpg beside it, made first when
// missing. At most 131072 bytes; empty when there is no photo or the number
// cannot name a file.
std::string storedPhotoBytes(const std::string& cardNo, bool parseImage, bool convertImage);

}  // namespace tolvane::store
