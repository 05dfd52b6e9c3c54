// A stand-in for the card vendor's photo decoder, for tests and
// demonstrations: GetBmp(path, port) reads a 1024-byte raw photo that starts
// with "WLf" and writes a 24-bit bitmap of an identity photo's size (102 x
// 126) beside it, same name with ".bmp". The picture is derived from the
// photo bytes, so two photos give two pictures. 1 on success, 0 otherwise.

#include <cstdint>
#include <cstdio>
#include <string>

namespace {

const int kWidth = 102;
const int kHeight = 126;
const std::size_t kPhotoSize = 1024;

void putLittle(std::string& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

std::string bitmapOf(const std::string& photo) {
    const int rowBytes = (kWidth * 3 + 3) / 4 * 4;
    const std::uint32_t pixelBytes = static_cast<std::uint32_t>(rowBytes * kHeight);
    std::string out = "BM";
    putLittle(out, 54 + pixelBytes, 4);
    putLittle(out, 0, 4);
    putLittle(out, 54, 4);
    putLittle(out, 40, 4);
    putLittle(out, kWidth, 4);
    putLittle(out, kHeight, 4);
    putLittle(out, 1, 2);
    putLittle(out, 24, 2);
    putLittle(out, 0, 4);
    putLittle(out, pixelBytes, 4);
    putLittle(out, 2835, 4);
    putLittle(out, 2835, 4);
    putLittle(out, 0, 4);
    putLittle(out, 0, 4);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const std::size_t at = static_cast<std::size_t>(y * kWidth + x) * 3;
            for (int c = 0; c < 3; ++c) out.push_back(photo[(at + c) % kPhotoSize]);
        }
        out.append(static_cast<std::size_t>(rowBytes - kWidth * 3), '\0');
    }
    return out;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int GetBmp(const char* path, int /*port*/) {
    if (!path) return 0;
    std::string wlt(path);
    FILE* in = std::fopen(path, "rb");
    if (!in) return 0;
    std::string photo(kPhotoSize + 1, '\0');
    const std::size_t got = std::fread(photo.data(), 1, photo.size(), in);
    std::fclose(in);
    if (got != kPhotoSize || photo.compare(0, 3, "WLf") != 0) return 0;
    photo.resize(kPhotoSize);

    const std::size_t dot = wlt.rfind('.');
    const std::size_t slash = wlt.rfind('/');
    const std::string stem = dot == std::string::npos || (slash != std::string::npos && dot < slash) ? wlt
                                                                                                     : wlt.substr(0, dot);
    FILE* out = std::fopen((stem + ".bmp").c_str(), "wb");
    if (!out) return 0;
    const std::string bitmap = bitmapOf(photo);
    const bool written = std::fwrite(bitmap.data(), 1, bitmap.size(), out) == bitmap.size();
    return std::fclose(out) == 0 && written ? 1 : 0;
}
