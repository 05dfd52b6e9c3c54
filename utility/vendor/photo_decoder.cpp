/*
 * Loads the process's photo decoder lazily, once, and forwards decode calls to it.
 */
#include "utility/vendor/photo_decoder.h"

#include "utility/log/run_log.h"

PhotoDecoder::PhotoDecoder(PhotoDecoderSettings settings) : settings_(std::move(settings)) {}

bool PhotoDecoder::available() {
    std::call_once(loadOnce_, [this] {
        // With parse-image 2 the library stays empty, so available() is false for the process.
        if (settings_.parseImage == 2) return;
        library_ = PhotoDecoderLibrary(settings_.libraryPath);
        if (!library_.usable()) logLine("photo decoder unavailable: %s\n", library_.failure().c_str());
    });
    return library_.usable();
}

int PhotoDecoder::decode(const std::string& wltPath, int port) {
    if (!available()) return 0;
    return library_.decode(wltPath, port);
}

PhotoDecoder& processPhotoDecoder() {
    // Settings are read at first call only.
    static PhotoDecoder decoder(loadPhotoDecoderSettings());
    return decoder;
}
