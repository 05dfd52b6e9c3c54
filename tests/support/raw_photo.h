#pragma once
// Raw identity photos for tests: "WLf" and 1021 bytes without repeats,
// different for each seed.

#include <string>

#include "utility/photo/photo_checks.h"

inline std::string rawPhoto(int seed) {
    std::string photo = "WLf";
    for (int i = 0; photo.size() < kRawPhotoSize; ++i) photo.push_back(static_cast<char>((i * 7 + seed * 13 + 1) % 251));
    return photo;
}
