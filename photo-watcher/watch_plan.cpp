/*
 * Decides from a folder listing alone which entries are raw photos, what step each one gets, and
 * the names of the decoding temporaries. Every temporary starts with the hidden prefix, so the
 * next plan passes it over and leftoverTemporaries finds it after a crash.
 */
#include "photo-watcher/watch_plan.h"

#include "photo-watcher/name_pattern.h"

const char* const kPhotoPattern = "*.wlt";

namespace {

const std::string_view kHiddenPrefix = ".tolpix-";
const std::string_view kPhotoExtension = ".wlt";

// Only a lowercase ".wlt" is stripped: "a.wlt" gives "a", but "a.jpg" stays whole, so its bitmap
// name is "a.jpg.bmp".
std::string_view withoutExtension(std::string_view photoName) {
    if (photoName.size() >= kPhotoExtension.size() &&
        photoName.substr(photoName.size() - kPhotoExtension.size()) == kPhotoExtension)
        photoName.remove_suffix(kPhotoExtension.size());
    return photoName;
}

}  // namespace

bool isPhotoToHandle(const ListedEntry& entry) {
    if (entry.directory || entry.name.empty() || entry.name[0] == '.') return false;
    return matchesNamePattern(kPhotoPattern, entry.name);
}

PhotoStep stepForPhoto(long long size, bool decoderAvailable) {
    // With a decoder, a size of -1 from a failed stat differs from the raw size, so such a photo
    // is deleted.
    if (!decoderAvailable) return PhotoStep::Leave;
    return size == kRawPhotoBytes ? PhotoStep::Decode : PhotoStep::Delete;
}

std::vector<PlannedPhoto> planWatchPass(const std::vector<ListedEntry>& listing,
                                        const std::function<bool()>& decoderAvailable) {
    std::vector<PlannedPhoto> plan;
    for (const ListedEntry& entry : listing)
        if (isPhotoToHandle(entry)) plan.push_back({entry.name, stepForPhoto(entry.size, decoderAvailable())});
    return plan;
}

std::string hiddenPhotoName(std::string_view photoName, unsigned long long pass) {
    // Pass 7 and "a.wlt" give ".tolpix-7-a.wlt", whose bitmap is ".tolpix-7-a.bmp".
    return std::string(kHiddenPrefix) + std::to_string(pass) + "-" + std::string(photoName);
}

std::string bitmapNameOf(std::string_view photoName) {
    return std::string(withoutExtension(photoName)) + ".bmp";
}

std::vector<std::string> leftoverTemporaries(const std::vector<ListedEntry>& listing) {
    std::vector<std::string> leftovers;
    for (const ListedEntry& entry : listing)
        if (!entry.directory && entry.name.compare(0, kHiddenPrefix.size(), kHiddenPrefix) == 0)
            leftovers.push_back(entry.name);
    return leftovers;
}
