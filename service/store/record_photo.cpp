#include "service/store/record_photo.h"

#include <cstdio>

#include "utility/image/jpeg_conversion.h"
#include "utility/text/file_name.h"

std::string storedPhotoBytes(const std::string& cardNo, bool parseImage, bool convertImage) {
    if (!isPlainFileName(cardNo)) return std::string();
    std::string path = "./img/" + cardNo + (parseImage ? ".bmp" : ".wlt");
    if (parseImage && convertImage) {
        const std::string jpeg = "./img/" + cardNo + ".jpg";
        if (jpegOfBitmap(path, jpeg)) path = jpeg;
    }
    FILE* file = openFile(path, "rb");
    if (!file) return std::string();
    std::string bytes(kStoredPhotoLimit, '\0');
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), file));
    std::fclose(file);
    return bytes;
}
