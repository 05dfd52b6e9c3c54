#pragma once
// The vendor photo decoder library loaded from one path, with its GetBmp.
// Loading the same path twice in a process gives the same library, so its
// calls want the process decoder's lock (PhotoDecoder) whoever loaded it.
//
// Threads: the thread that loaded it; decode() is called under the decoding
// lock. Owns its handle on the library.

#include <string>

#include "utility/vendor/loaded_library.h"

class PhotoDecoderLibrary {
public:
    using GetBmpFunction = int (*)(const char* wltPath, int port);

    PhotoDecoderLibrary() = default;
    explicit PhotoDecoderLibrary(const std::string& path);
    PhotoDecoderLibrary(PhotoDecoderLibrary&& other) noexcept;
    PhotoDecoderLibrary& operator=(PhotoDecoderLibrary&& other) noexcept;
    PhotoDecoderLibrary(const PhotoDecoderLibrary&) = delete;
    PhotoDecoderLibrary& operator=(const PhotoDecoderLibrary&) = delete;

    // Loaded, with GetBmp.
    bool usable() const { return getBmp_ != nullptr; }
    // Why it is not usable, for the log.
    std::string failure() const;

    // GetBmp's result; 0 when the library is not usable.
    int decode(const std::string& wltPath, int port) const;

private:
    LoadedLibrary library_;
    GetBmpFunction getBmp_ = nullptr;
};
