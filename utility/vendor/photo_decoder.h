#pragma once
// The vendor's identity-photo decoder: GetBmp(path, port) turns a 1024-byte
// ".wlt" file into a bitmap beside it (same name, ".bmp") and returns 1 on
// success. Port is 1 for a serial reader and for network photos, 2 for USB.
//
// Threads: any. The library is loaded at the first available() call, once
// per process; a failed load is not retried. The library is not safe to call
// from two threads, so decode() wants the decoding lock held by its caller:
// the network path only tries it (tryLock) and skips the photo when it is
// busy, the desk reader waits for it (lock) and calls its own load of the
// library under it. The lock is recursive so a holder may call helpers that
// take it again. Owns the loaded library.

#include <mutex>
#include <string>

#include "utility/vendor/photo_decoder_library.h"
#include "utility/vendor/photo_decoder_settings.h"

class PhotoDecoder {
public:
    explicit PhotoDecoder(PhotoDecoderSettings settings);

    // Loads the library on first use; false when parse-image is 2, the
    // library is missing or lacks GetBmp.
    bool available();

    // GetBmp's result; 0 when the decoder is not available. Hold the lock.
    int decode(const std::string& wltPath, int port);

    std::unique_lock<std::recursive_mutex> tryLock() { return {decodingLock_, std::try_to_lock}; }
    std::unique_lock<std::recursive_mutex> lock() { return std::unique_lock<std::recursive_mutex>(decodingLock_); }

    const PhotoDecoderSettings& settings() const { return settings_; }

private:
    const PhotoDecoderSettings settings_;
    std::once_flag loadOnce_;
    PhotoDecoderLibrary library_;
    std::recursive_mutex decodingLock_;
};

// The process's decoder, with the settings read at its first use.
PhotoDecoder& processPhotoDecoder();
