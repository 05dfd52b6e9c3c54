#include "utility/vendor/photo_decoder.h"

#include "utility/log/run_log.h"

PhotoDecoder::PhotoDecoder(PhotoDecoderSettings settings) : settings_(std::move(settings)) {}

bool PhotoDecoder::available() {
    std::call_once(loadOnce_, [this] {
        if (settings_.parseImage == 2) return;
        library_ = LoadedLibrary(settings_.libraryPath);
        if (library_.loaded()) getBmp_ = library_.function<GetBmpFunction>("GetBmp");
        if (!getBmp_)
            logLine("photo decoder unavailable: %s\n",
                    library_.loaded() ? "no GetBmp in the library" : library_.error().c_str());
    });
    return getBmp_ != nullptr;
}

int PhotoDecoder::decode(const std::string& wltPath, int port) {
    if (!available()) return 0;
    return getBmp_(wltPath.c_str(), port);
}

PhotoDecoder& processPhotoDecoder() {
    static PhotoDecoder decoder(loadPhotoDecoderSettings());
    return decoder;
}
