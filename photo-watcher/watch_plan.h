#pragma once
// What the photo watcher does with a folder listing, apart from doing it:
// which entries are raw photos to handle, what happens to each, and the
// names of the files it makes on the way.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

// The raw photos the service drops into the folder.
extern const char* const kPhotoPattern;  // "*.wlt"

// A raw photo is exactly this long; anything else is a drop cut short.
constexpr long long kRawPhotoBytes = 1024;

// One entry of a folder, as listed.
struct ListedEntry {
    std::string name;     // GBK
    bool directory = false;
    long long size = -1;  // -1: could not be examined
};

// Whether the watcher handles the entry: a plain file matching
// kPhotoPattern. Names starting with "." (the watcher's own temporaries
// among them) are passed over.
bool isPhotoToHandle(const ListedEntry& entry);

enum class PhotoStep {
    Decode,  // hand it to the decoder
    Delete,  // wrong size or unreadable: delete it undecoded
    Leave,   // no decoder in this process: keep it for whoever has one
};

// The step for a listed photo of `size` bytes (-1 unreadable).
PhotoStep stepForPhoto(long long size, bool decoderAvailable);

struct PlannedPhoto {
    std::string name;
    PhotoStep step;
};

// The photos of a listing with their steps, in listing order.
// `decoderAvailable` is asked only when there is a photo, so an idle
// watcher never loads the decoder.
std::vector<PlannedPhoto> planWatchPass(const std::vector<ListedEntry>& listing,
                                        const std::function<bool()>& decoderAvailable);

// The hidden name the watcher decodes `photoName` under in pass `pass`, so
// the decoder never writes the service's bitmap in place: "." so the next
// listing passes it over, the pass number so no two passes share it. Ends
// with ".wlt" like the photo, so the decoder's bitmap is beside it.
std::string hiddenPhotoName(std::string_view photoName, unsigned long long pass);

// The bitmap the decoder writes for a ".wlt" name: the same name, ".bmp".
std::string bitmapNameOf(std::string_view photoName);

// Temporaries a watcher that was killed mid-pass left behind.
std::vector<std::string> leftoverTemporaries(const std::vector<ListedEntry>& listing);
