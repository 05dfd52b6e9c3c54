#include "service/store/record_photo.h"

#include "utility/image/jpeg_conversion.h"
#include "utility/text/file_name.h"

namespace tolvane::store {

std::string storedPhotoBytes(const std::string& cardNo, bool parseImage, bool convertImage) {
    if (!isPlainFileName(cardNo)) return std::string();
    std::string path = "./img/" + cardNo + (parseImage ? ".bmp" : ".wlt");
    if (parseImage && convertImage) {
        const std::string jpeg = "./img/" + cardNo + ".jpg";
        if (jpegOfBitmap(path, jpeg)) path = jpeg;
    }
    return readFileStart(path, kStoredPhotoLimit).value_or(std::string());
}

}  // namespace tolvane::store
