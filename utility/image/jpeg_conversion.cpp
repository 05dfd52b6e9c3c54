/*
 * Converts a BMP into a JPEG with libjpeg-turbo, and keeps an existing JPEG while it is at least
 * as new as its bitmap. The loaded pixels, the compressor and the encoded buffer are each held by
 * a unique_ptr whose deleter calls tjFree or tjDestroy, so every return path releases them.
 */
#include "utility/image/jpeg_conversion.h"

#include <memory>
#include <string_view>
#include <sys/stat.h>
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
    // Pitch 0 means each row is width times the pixel size, matching the unpadded load; the
    // encoding uses 4:2:0 subsampling at quality 75.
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

bool jpegOfBitmap(const std::string& bmpPath, const std::string& jpegPath) {
    struct stat bmp;
    if (::stat(fsName(bmpPath).c_str(), &bmp) != 0) return fileExists(jpegPath);
    struct stat jpeg;
    if (::stat(fsName(jpegPath).c_str(), &jpeg) == 0) {
        const timespec& b = bmp.st_mtim;
        const timespec& j = jpeg.st_mtim;
        // Seconds are compared first and nanoseconds only on a tie; equal times count as not
        // newer, so the JPEG is kept.
        const bool bmpNewer = b.tv_sec != j.tv_sec ? b.tv_sec > j.tv_sec : b.tv_nsec > j.tv_nsec;
        if (!bmpNewer) return true;
    }
    return convertBmpToJpeg(bmpPath, jpegPath);
}
