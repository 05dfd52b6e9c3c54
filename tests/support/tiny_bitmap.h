/*
 * Builds in memory a complete 24-bit, 2x2 BMP file: a 54-byte header of little-endian fields, then
 * two rows of pixels, each 6 bytes padded to 8, making 70 bytes in all.
 */
#pragma once
// A bitmap a JPEG encoder takes: 24 bits, 2x2 pixels.

#include <cstdint>
#include <string>

inline std::string tinyBitmap() {
    auto le32 = [](std::uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
    auto le16 = [](std::uint16_t v) { return std::string{char(v), char(v >> 8)}; };
    std::string bmp = "BM";
    bmp += le32(54 + 16) + le32(0) + le32(54) + le32(40) + le32(2) + le32(2) + le16(1) + le16(24) + le32(0) +
           le32(16) + le32(2835) + le32(2835) + le32(0) + le32(0);
    bmp += std::string("\xFF\x00\x00\x00\xFF\x00\x00\x00", 8) + std::string("\x00\x00\xFF\xFF\xFF\xFF\x00\x00", 8);
    return bmp;
}
