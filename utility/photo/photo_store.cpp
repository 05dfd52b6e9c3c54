#include "utility/photo/photo_store.h"

#include <chrono>
#include <thread>
#include <unistd.h>

#include "utility/log/run_log.h"
#include "utility/photo/photo_checks.h"
#include "utility/text/charset.h"
#include "utility/text/file_name.h"

const char* const kWatcherProgram = "tolpix";
const char* const kWatcherPidFile = "tolpix.pid";

namespace {

// The decoder's interface number for photos that came over the network.
constexpr int kSerialPort = 1;
// GetBmp's result for a bitmap made.
constexpr int kDecoderMadeBitmap = 1;
// The watcher is given about a second per photo; one that has just been
// started usually misses its first photo.
constexpr int kWatcherPolls = 20;
constexpr std::chrono::milliseconds kWatcherPollInterval(50);

std::string imgPath(const std::string& number, const char* extension) { return "./img/" + number + extension; }

// As internal (GBK) text, for the log.
std::string workingDirectory() {
    char buffer[4096];
    return ::getcwd(buffer, sizeof buffer) ? utf8ToGbk(buffer) : std::string();
}

std::string withExtension(const std::string& path, const char* extension) {
    const std::size_t dot = path.rfind('.');
    const std::size_t slash = path.rfind('/');
    const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    return (hasExtension ? path.substr(0, dot) : path) + extension;
}

}  // namespace

PhotoStore::PhotoStore(PhotoDecoder& decoder, RawPhotoSettings settings) : decoder_(decoder), settings_(settings) {}

void PhotoStore::keepRawPhoto(const std::string& number, std::string_view photo) {
    const std::string path = imgPath(number, ".wlt");
    std::lock_guard<std::mutex> guard(rawPhotoLock_);
    if (!fileExists(path)) replaceFileWhole(path, photo);
}

bool PhotoStore::findPhoto(const std::string& number, const std::string& copyTarget) {
    const std::string primary = imgPath(number, ".bmp");
    const std::string second = "./bmp/" + number + ".bmp";
    std::string source;
    if (fileExists(primary)) {
        copyFileWhole(primary, second);
        source = primary;
    } else if (fileExists(second)) {
        copyFileWhole(second, primary);
        source = second;
    } else {
        return false;
    }
    if (!copyTarget.empty()) copyFileWhole(source, copyTarget);
    return true;
}

void PhotoStore::parseImage(const std::string& number, std::string_view photo, const std::string& copyTarget,
                            bool force) {
    // The number comes from the network and names files.
    if (!isPlainFileName(number)) return;
    const int mode = decoder_.settings().parseImage;
    if (!force && mode == 0) {
        keepRawPhoto(number, photo);
        return;
    }
    if (findPhoto(number, copyTarget)) {
        logLine("image exists, IGNORE parseImage, id=%s, param=%s, path=%s\n", number.c_str(), copyTarget.c_str(),
                workingDirectory().c_str());
        return;
    }
    const std::string wltPath = number + "__.wlt";
    const std::string bmpPath = number + "__.bmp";
    logLine("will parse wlt file=%s\n", wltPath.c_str());
    // Held over the decoding and the copies, so that no other thread's
    // decoding replaces or deletes the __ files in between.
    auto decoding = decoder_.tryLock();
    if (!decoding.owns_lock()) return;
    if (decodeRawPhoto(wltPath, photo, photo.size()) == RawPhotoDecode::Made) {
        const std::string primary = imgPath(number, ".bmp");
        if (!copyFileWhole(bmpPath, primary))
            logLine("ERROR：照片无法保存：%s（img 目录不存在或不可写？）\n", primary.c_str());
        if (!copyTarget.empty()) copyFileWhole(primary, copyTarget);
        findPhoto(number, std::string());
    }
    // Left behind, the watcher would decode them again at every pass, for
    // ever, one more pair for every card ever seen: also when decoding
    // failed or the watcher answered too late (its bitmap, should it still
    // come, is taken by the card's next swipe).
    removeFile(bmpPath);
    removeFile(wltPath);
}

RawPhotoDecode PhotoStore::decodeRawPhoto(const std::string& wltPath, std::string_view photo, std::size_t count) {
    photo = photo.substr(0, count);
    if (!decoder_.available() || !isDecodablePhoto(photo, settings_.badImageRepeatCount))
        return RawPhotoDecode::NotMade;
    auto decoding = decoder_.tryLock();
    if (!decoding.owns_lock()) return RawPhotoDecode::NotMade;
    // Whole or not at all: the watcher may pick the file up at any moment.
    if (!writeFileWhole(wltPath, photo)) return RawPhotoDecode::NotMade;
    if (!isExecutableFile(kWatcherProgram)) {
        logLine("do parse(local)\n");
        const int result = decoder_.decode(fsName(wltPath), kSerialPort);
        logLine("do parse(local) return %d\n", result);
        return result == kDecoderMadeBitmap ? RawPhotoDecode::Made : RawPhotoDecode::NotMade;
    }
    return decodeWithWatcher(wltPath) ? RawPhotoDecode::Made : RawPhotoDecode::WatcherLate;
}

bool PhotoStore::decodeWithWatcher(const std::string& wltPath) {
    watcher_.start(kWatcherProgram, kWatcherPidFile);
    logLine("do parse(service)\n");
    const std::string bmpPath = withExtension(wltPath, ".bmp");
    bool made = false;
    for (int poll = 1; poll <= kWatcherPolls; ++poll) {
        if (fileSize(bmpPath) > 0) {
            made = true;
            break;
        }
        if (poll < kWatcherPolls) std::this_thread::sleep_for(kWatcherPollInterval);
    }
    // Logged in the decoder's own numbers.
    logLine("do parse(service) return %d\n", made ? 1 : -1);
    return made;
}

PhotoStore& processPhotoStore() {
    static PhotoStore store(processPhotoDecoder(), loadRawPhotoSettings());
    return store;
}

void parseImage(const std::string& number, std::string_view photo, const std::string& copyTarget, bool force) {
    processPhotoStore().parseImage(number, photo, copyTarget, force);
}
