#pragma once

#include <string>

// Encodes a BMP file as a JPEG file (quality 75). The JPEG appears whole or
// not at all. False when the BMP cannot be read or the JPEG not written.
bool convertBmpToJpeg(const std::string& bmpPath, const std::string& jpegPath);
