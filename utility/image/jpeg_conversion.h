#pragma once

#include <string>

// Encodes a BMP file as a JPEG file (quality 75). The JPEG appears whole or
// not at all. False when the BMP cannot be read or the JPEG not written.
bool convertBmpToJpeg(const std::string& bmpPath, const std::string& jpegPath);

// Whether jpegPath holds the JPEG of bmpPath, converting again when the
// bitmap is newer than the JPEG (a card read again brings its new photo) or
// there is no JPEG yet. A JPEG without a bitmap beside it is taken as it is.
// False when there is no JPEG to use: no bitmap, or one that did not convert.
bool jpegOfBitmap(const std::string& bmpPath, const std::string& jpegPath);
