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

// What became of a raw photo handed to the decoder.
enum class RawPhotoDecode {
    Made,          // the bitmap is there
    NotMade,       // nothing was done (no decoder, a corrupt photo, the decoder
                   // busy, the file not written) or the decoder failed
    WatcherLate,   // the watcher made no bitmap in time
};

class PhotoStore {
public:
    PhotoStore(PhotoDecoder& decoder, RawPhotoSettings settings);
    PhotoStore(const PhotoStore&) = delete;
    PhotoStore& operator=(const PhotoStore&) = delete;

    // Makes sure ./img/<number>.bmp exists for the raw `photo` (parse-image 1
    // or 2, or `force`), or keeps the raw photo as ./img/<number>.wlt
    // (parse-image 0). `copyTarget`, when not empty, receives a copy of the
    // bitmap. A number that cannot name a file gets nothing.
    void parseImage(const std::string& number, std::string_view photo, const std::string& copyTarget, bool force);

    // Whether the number has a decoded photo; when it has, whichever of ./img
    // and ./bmp lacks it is restored and it is copied to `copyTarget` (when
    // given).
    bool findPhoto(const std::string& number, const std::string& copyTarget);

    // Writes the first `count` bytes of `photo` to `wltPath` and decodes it
    // into the .bmp beside it.
    RawPhotoDecode decodeRawPhoto(const std::string& wltPath, std::string_view photo, std::size_t count);

private:
    void keepRawPhoto(const std::string& number, std::string_view photo);
    // Whether the watcher made the bitmap within 20 polls 50 ms apart.
    bool decodeWithWatcher(const std::string& wltPath);

    PhotoDecoder& decoder_;
    const RawPhotoSettings settings_;
    std::mutex rawPhotoLock_;
    WatcherStarter watcher_;
};

// The process's store, over processPhotoDecoder(), its settings read once.
PhotoStore& processPhotoStore();

// processPhotoStore().parseImage: what the parse's callers run for each
// identity card before its record is stored.
void parseImage(const std::string& number, std::string_view photo, const std::string& copyTarget, bool force);
