/*
 * Finds and reads the photos kept under ./img by card number. storedPhotoBytes reads a record's
 * bitmap or wlt file, or a JPEG converted from the bitmap. decodedPhotoName only looks at the
 * folder and gives a "<number>.jpg" name; isDecodedPhotoName accepts that form, and
 * decodedPhotoJpeg turns it back into JPEG bytes. Each number is checked before a path is built
 * from it.
 */
#include "service/store/record_photo.h"

#include <algorithm>
#include <cctype>

#include "utility/image/jpeg_conversion.h"
#include "utility/text/file_name.h"

namespace tolvane::store {

namespace {

// Longest number isPhotoNumber accepts; a name of 33 letters is refused.
constexpr std::size_t kLongestPhotoNumber = 32;
const std::string kPhotoNameEnd = ".jpg";

std::string imgPath(const std::string& number, const char* extension) { return "./img/" + number + extension; }

// Letters and digits only: an identity number, never a path.
bool isPhotoNumber(const std::string& number) {
    return !number.empty() && number.size() <= kLongestPhotoNumber &&
           std::all_of(number.begin(), number.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

}  // namespace

std::string storedPhotoBytes(const std::string& cardNo, bool parseImage, bool convertImage) {
    // Checked with isPlainFileName, not the letters-and-digits rule the other functions use.
    if (!isPlainFileName(cardNo)) return std::string();
    std::string path = imgPath(cardNo, parseImage ? ".bmp" : ".wlt");
    if (parseImage && convertImage) {
        const std::string jpeg = imgPath(cardNo, ".jpg");
        // When conversion fails, path still names the bitmap, so the raw .bmp bytes are read
        // instead.
        if (jpegOfBitmap(path, jpeg)) path = jpeg;
    }
    return readFileStart(path, kStoredPhotoLimit).value_or(std::string());
}

std::string decodedPhotoName(const std::string& cardNo) {
    if (!isPhotoNumber(cardNo)) return std::string();
    // Either file is enough; nothing is converted here, so the call stays limited to existence
    // checks.
    if (!fileExists(imgPath(cardNo, ".bmp")) && !fileExists(imgPath(cardNo, ".jpg"))) return std::string();
    return cardNo + kPhotoNameEnd;
}

bool isDecodedPhotoName(const std::string& name) {
    // Example: "A1.jpg" is longer than 4, ends in ".jpg" and "A1" passes isPhotoNumber; ".jpg"
    // alone fails the length test.
    return name.size() > kPhotoNameEnd.size() &&
           name.compare(name.size() - kPhotoNameEnd.size(), kPhotoNameEnd.size(), kPhotoNameEnd) == 0 &&
           isPhotoNumber(name.substr(0, name.size() - kPhotoNameEnd.size()));
}

std::optional<std::string> decodedPhotoJpeg(const std::string& name) {
    if (!isDecodedPhotoName(name)) return std::nullopt;
    const std::string number = name.substr(0, name.size() - kPhotoNameEnd.size());
    const std::string jpeg = imgPath(number, ".jpg");
    // A failed conversion returns nothing, without reading any .jpg already in the folder.
    if (!jpegOfBitmap(imgPath(number, ".bmp"), jpeg)) return std::nullopt;
    return readFileStart(jpeg, kStoredPhotoLimit);
}

}  // namespace tolvane::store
