#pragma once
// What a raw identity photo (the card's 1024-byte encoded picture) must look
// like before the decoder sees it. Pure.

#include <cstddef>
#include <string_view>

constexpr std::size_t kRawPhotoSize = 1024;

// Starts with the bytes "W", "L", "f".
bool hasPhotoHeader(std::string_view photo);

// True when some byte repeats its predecessor more than `longestRepeat`
// times in a row; the first byte counts as a repeat of a zero byte. Damaged
// reads come as long runs of one byte (often zeros), which the decoder does
// not refuse but turns into garbage.
bool hasLongRepeat(std::string_view photo, int longestRepeat);

// Worth decoding: the header and no run longer than `longestRepeat`.
bool isDecodablePhoto(std::string_view photo, int longestRepeat);
