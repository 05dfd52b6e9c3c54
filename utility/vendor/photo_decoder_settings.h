#pragma once

#include <string>

struct PhotoDecoderSettings {
    // data/parse-image: 0 keep raw photos, 1 decode them, 2 neither (the
    // decoder is then never loaded).
    int parseImage = 1;
    // data/photo-decoder: the vendor decoder library exporting GetBmp.
    std::string libraryPath = "./libWltRS.so";
};

// Read from ./config.ini; the decoder reads them once per process.
PhotoDecoderSettings loadPhotoDecoderSettings();
