#pragma once

struct RawPhotoSettings {
    // z1/bad-image-repeat-cnt of ./config/static.ini: the longest run of
    // one repeated byte a raw photo may have before it counts as corrupt.
    int badImageRepeatCount = 10;
};

// Read from ./config/static.ini; the process's photo store reads them once.
RawPhotoSettings loadRawPhotoSettings();
