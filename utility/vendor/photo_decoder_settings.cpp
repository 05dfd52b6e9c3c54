/*
 * Reads the photo decoder's parse mode and library path from the config file.
 */
#include "utility/vendor/photo_decoder_settings.h"

#include "utility/config/config_access.h"

PhotoDecoderSettings loadPhotoDecoderSettings() {
    PhotoDecoderSettings s;
    s.parseImage = readInt("data", "parse-image", 1);
    s.libraryPath = readString("data", "photo-decoder", s.libraryPath);
    return s;
}
