/*
 * Pure byte checks on a raw photo; isDecodablePhoto requires the header test to pass and the run
 * test to fail.
 */
#include "utility/photo/photo_checks.h"

bool hasPhotoHeader(std::string_view photo) { return photo.substr(0, 3) == "WLf"; }

bool hasLongRepeat(std::string_view photo, int longestRepeat) {
    char previous = '\0';
    int repeats = 0;
    for (char byte : photo) {
        // With longestRepeat 2, "aaaa" counts 0, 1, 2, 3, so the fourth byte returns true.
        repeats = byte == previous ? repeats + 1 : 0;
        if (repeats > longestRepeat) return true;
        previous = byte;
    }
    return false;
}

bool isDecodablePhoto(std::string_view photo, int longestRepeat) {
    return hasPhotoHeader(photo) && !hasLongRepeat(photo, longestRepeat);
}
