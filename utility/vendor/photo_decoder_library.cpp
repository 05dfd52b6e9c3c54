/*
 * Loads the decoder library from a path and looks up GetBmp; usable() and decode() rest only on
 * that lookup.
 */
#include "utility/vendor/photo_decoder_library.h"

#include <utility>

PhotoDecoderLibrary::PhotoDecoderLibrary(const std::string& path) : library_(path) {
    if (library_.loaded()) getBmp_ = library_.function<GetBmpFunction>("GetBmp");
}

PhotoDecoderLibrary::PhotoDecoderLibrary(PhotoDecoderLibrary&& other) noexcept
    : library_(std::move(other.library_)), getBmp_(std::exchange(other.getBmp_, nullptr)) {}

PhotoDecoderLibrary& PhotoDecoderLibrary::operator=(PhotoDecoderLibrary&& other) noexcept {
    if (this != &other) {
        // The old pointer is overwritten before the move closes the old library, so it never
        // outlives its library.
        getBmp_ = std::exchange(other.getBmp_, nullptr);
        library_ = std::move(other.library_);
    }
    return *this;
}

std::string PhotoDecoderLibrary::failure() const {
    if (usable()) return std::string();
    // Loaded without GetBmp, or else dlopen's message.
    return library_.loaded() ? "no GetBmp in the library" : library_.error();
}

int PhotoDecoderLibrary::decode(const std::string& wltPath, int port) const {
    return getBmp_ ? getBmp_(wltPath.c_str(), port) : 0;
}
