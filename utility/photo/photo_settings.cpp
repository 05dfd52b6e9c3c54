/*
 * Reads the one raw-photo setting, passing the struct's default of 10 as the fallback.
 */
#include "utility/photo/photo_settings.h"

#include "utility/config/config_access.h"

RawPhotoSettings loadRawPhotoSettings() {
    RawPhotoSettings s;
    s.badImageRepeatCount = readInt("z1", "bad-image-repeat-cnt", s.badImageRepeatCount, "./config/static.ini");
    return s;
}
