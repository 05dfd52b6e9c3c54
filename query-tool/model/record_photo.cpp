#include "query-tool/model/record_photo.h"

#include "utility/image/jpeg_conversion.h"
#include "utility/photo/photo_checks.h"
#include "utility/photo/photo_settings.h"
#include "utility/text/file_name.h"
#include "utility/vendor/photo_decoder.h"

namespace {

// The query writes an empty file for a record stored without a photo.
bool hasPhoto(const std::string& path) { return fileSize(path) > 0; }

std::string photoInFolder(const std::string& folder, const std::string& number, const PhotoSettings& settings) {
    const std::string stem = folder + "/" + number;
    if (settings.parseImage == 0 && !hasPhoto(stem + ".bmp") && hasPhoto(stem + ".wlt")) decodedPhotoPath(stem + ".wlt");
    if (!settings.convertImage) return hasPhoto(stem + ".bmp") ? stem + ".bmp" : "";
    // A bitmap newer than the JPEG (a card read again) is converted again.
    if (hasPhoto(stem + ".bmp")) jpegOfBitmap(stem + ".bmp", stem + ".jpg");
    return hasPhoto(stem + ".jpg") ? stem + ".jpg" : "";
}

}  // namespace

std::optional<std::string> decodedPhotoPath(const std::string& wltPath) {
    // A damaged photo never reaches the decoder, which would turn it into
    // garbage or worse.
    static const int longestRepeat = loadRawPhotoSettings().badImageRepeatCount;
    const std::string raw = readFileStart(wltPath, kRawPhotoSize + 1).value_or(std::string());
    if (raw.size() != kRawPhotoSize || !isDecodablePhoto(raw, longestRepeat)) return std::nullopt;
    PhotoDecoder& decoder = processPhotoDecoder();
    auto held = decoder.lock();
    if (decoder.decode(fsName(wltPath), 1) != 1) return std::nullopt;
    const std::string bmpPath = wltPath.substr(0, wltPath.size() - 4) + ".bmp";
    if (!fileExists(bmpPath)) return std::nullopt;
    return bmpPath;
}

bool photoDecoderAvailable(const PhotoSettings& settings) {
    return settings.parseImage != 0 || processPhotoDecoder().available();
}

std::string recordPhotoPath(const std::string& number, const PhotoSettings& settings) {
    if (!isPlainFileName(number)) return "";
    for (const char* folder : {"./img", "./tmp"}) {
        std::string path = photoInFolder(folder, number, settings);
        if (!path.empty()) return path;
    }
    return "";
}
