#pragma once

#include <optional>
#include <string>

namespace tolvane::store {

constexpr std::size_t kStoredPhotoLimit = 131072;

// The photo stored with a record: ./img/<number>.bmp (or .wlt when photos
// are not decoded); a .bmp is stored as the .jpg beside it, made first when
// missing. At most 131072 bytes; empty when there is no photo or the number
// cannot name a file.
std::string storedPhotoBytes(const std::string& cardNo, bool parseImage, bool convertImage);

// The name the console serves a number's decoded photo under, "<number>.jpg",
// when ./img holds it (its bitmap, or the JPEG made from one); empty when it
// does not, or when the number is not 1 to 32 letters and digits. Only
// looks at the folder: cheap enough for the swipe path.
std::string decodedPhotoName(const std::string& cardNo);

// Whether `name` has the form decodedPhotoName gives: 1 to 32 letters and
// digits, then ".jpg".
bool isDecodedPhotoName(const std::string& name);

// The JPEG of a name decodedPhotoName gives, made from the bitmap first when
// missing or older; at most kStoredPhotoLimit bytes. Nothing for any other
// name, or when there is no decoded photo.
std::optional<std::string> decodedPhotoJpeg(const std::string& name);

}  // namespace tolvane::store
