#include "utility/image/jpeg_conversion.h"

#include <memory>
#include <string_view>
#include <turbojpeg.h>

#include "utility/text/file_name.h"

namespace {

struct TurboHandle {
    void operator()(void* handle) const { tjDestroy(handle); }
};
struct TurboBuffer {
    void operator()(unsigned char* buffer) const { tjFree(buffer); }
};

}  // namespace

bool convertBmpToJpeg(const std::string& bmpPath, const std::string& jpegPath) {
    int width = 0, height = 0, pixelFormat = TJPF_UNKNOWN;
    std::unique_ptr<unsigned char, TurboBuffer> pixels(
        tjLoadImage(fsName(bmpPath).c_str(), &width, 1, &height, &pixelFormat, 0));
    if (!pixels) return false;
    std::unique_ptr<void, TurboHandle> compressor(tjInitCompress());
    if (!compressor) return false;
    unsigned char* jpeg = nullptr;
    unsigned long jpegSize = 0;
    if (tjCompress2(compressor.get(), pixels.get(), width, 0, height, pixelFormat, &jpeg, &jpegSize, TJSAMP_420, 75,
                    0) != 0) {
        if (jpeg) tjFree(jpeg);
        return false;
    }
    std::unique_ptr<unsigned char, TurboBuffer> encoded(jpeg);
    // A temporary name of its own, renamed over the JPEG: two writers of one
    // photo never tear each other's file, and a reader never sees half of it.
    return replaceFileWhole(jpegPath, std::string_view(reinterpret_cast<const char*>(encoded.get()), jpegSize));
}
