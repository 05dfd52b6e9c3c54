#pragma once
// The decoded identity photos of the working directory: one bitmap per
// identity number, ./img/<number>.bmp, with a second copy in ./bmp/ (the
// service makes both folders at its start). A new photo is decoded
// in this process by the vendor decoder, or, when the photo watcher program
// (an executable "tolpix") stands in the working directory, by the watcher:
// the raw photo goes to <number>__.wlt and the watcher writes <number>__.bmp
// beside it. Every photo file another reader may see (the watcher, the
// record store, the query tool) appears by a rename of a whole temporary
// file, so nobody reads half of one.
//
// Threads: the message workers call parseImage at the same time. Decoding
// (the decoder call, the <number>__ files and their copies) is serialised by
// the decoder's lock, which is only tried: while another thread decodes, a
// photo is skipped, and the card's next swipe tries again. rawPhotoLock_
// serialises keeping raw photos (parse-image 0). The decoder belongs to the
// caller and outlives the store; the store owns the watcher starter.

#include <mutex>
#include <string>
#include <string_view>

#include "utility/photo/photo_settings.h"
#include "utility/photo/watcher_start.h"
#include "utility/vendor/photo_decoder.h"

// The watcher program and its pid file, in the working directory.
extern const char* const kWatcherProgram;
extern const char* const kWatcherPidFile;

class PhotoStore {
public:
    PhotoStore(PhotoDecoder& decoder, RawPhotoSettings settings);
    PhotoStore(const PhotoStore&) = delete;
    PhotoStore& operator=(const PhotoStore&) = delete;

    // Makes sure ./img/<number>.bmp exists for the raw `photo` (parse-image 1
    // or 2, or `force`), or keeps the raw photo as ./img/<number>.wlt
    // (parse-image 0). `copyTarget`, when not empty, receives a copy of the
    // bitmap. A number that cannot name a file gets nothing. Always 0.
    int parseImage(const std::string& number, std::string_view photo, const std::string& copyTarget, int force);

    // 0 when the number has a decoded photo, after restoring whichever of
    // ./img and ./bmp lacks it and copying it to `copyTarget` (when given);
    // -1 when there is none.
    int findPhoto(const std::string& number, const std::string& copyTarget);

    // Writes the first `count` bytes of `photo` to `wltPath` and decodes it
    // into the .bmp beside it: 1 when the bitmap was made, 0 when nothing was
    // done (no decoder, a corrupt photo, the decoder busy, the file not
    // written) or the decoder failed, -1 when the watcher made no bitmap
    // within 20 polls 50 ms apart.
    int decodeRawPhoto(const std::string& wltPath, std::string_view photo, std::size_t count);

private:
    void keepRawPhoto(const std::string& number, std::string_view photo);
    int decodeWithWatcher(const std::string& wltPath);

    PhotoDecoder& decoder_;
    const RawPhotoSettings settings_;
    std::mutex rawPhotoLock_;
    WatcherStarter watcher_;
};

// The process's store, over processPhotoDecoder(), its settings read once.
PhotoStore& processPhotoStore();

// processPhotoStore().parseImage: what the parse's callers run for each
// identity card before its record is stored.
int parseImage(const std::string& number, std::string_view photo, const std::string& copyTarget, int force);
