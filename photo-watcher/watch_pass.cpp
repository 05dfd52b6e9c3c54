#include "photo-watcher/watch_pass.h"

#include <cstdio>
#include <dirent.h>
#include <memory>
#include <optional>
#include <sys/stat.h>

#include "utility/log/console_output.h"
#include "utility/text/charset.h"
#include "utility/text/file_name.h"
#include "utility/vendor/photo_decoder.h"

namespace {

// The decoder's interface number for photos that did not come from a USB reader.
const int kSerialPort = 1;

enum class DecodeOutcome { Decoded, Refused, NotTried };

// Files removed when the scope ends, however it ends.
class ScratchFiles {
public:
    explicit ScratchFiles(std::vector<std::string> names) : names_(std::move(names)) {}
    ~ScratchFiles() {
        for (const std::string& name : names_)
            if (fileExists(name)) removeFile(name);
    }
    ScratchFiles(const ScratchFiles&) = delete;
    ScratchFiles& operator=(const ScratchFiles&) = delete;

private:
    std::vector<std::string> names_;
};

// The service polls the photo's bitmap name and takes the first file it sees
// there, so the bitmap must appear whole: decode a hidden copy and rename its
// finished bitmap onto that name.
DecodeOutcome decodeWhole(PhotoDecoder& decoder, const std::string& photo, unsigned long long pass) {
    const std::string hiddenPhoto = hiddenPhotoName(photo, pass);
    const std::string hiddenBitmap = bitmapNameOf(hiddenPhoto);
    ScratchFiles scratch({hiddenPhoto, hiddenBitmap});
    // One byte more than a photo has at most: the file may have grown since
    // the folder was listed.
    const std::optional<std::string> bytes = readFileStart(photo, static_cast<std::size_t>(kRawPhotoBytes) + 1);
    if (!bytes) return DecodeOutcome::NotTried;
    if (bytes->size() != static_cast<std::size_t>(kRawPhotoBytes)) return DecodeOutcome::Refused;
    if (!writeFileWhole(hiddenPhoto, *bytes)) return DecodeOutcome::NotTried;
    int result = 0;
    {
        auto held = decoder.lock();
        result = decoder.decode(fsName(hiddenPhoto), kSerialPort);
    }
    if (result != 1) return DecodeOutcome::Refused;
    // The service removes the photo when it stops waiting: a bitmap made
    // after that would stay for good.
    if (!fileExists(photo)) return DecodeOutcome::NotTried;
    renameFile(hiddenBitmap, bitmapNameOf(photo));
    return DecodeOutcome::Decoded;
}

void handlePhoto(PhotoDecoder& decoder, const PlannedPhoto& photo, unsigned long long pass) {
    printConsole(photo.name + "\n");
    switch (photo.step) {
        case PhotoStep::Leave:
            return;
        case PhotoStep::Delete:
            removeFile(photo.name);
            return;
        case PhotoStep::Decode:
            // A photo that could not even be copied is no fault of the photo:
            // it stays for the next pass.
            if (decodeWhole(decoder, photo.name, pass) == DecodeOutcome::Refused) removeFile(photo.name);
            return;
    }
}

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace

std::vector<ListedEntry> listFolder(const std::string& folder) {
    std::vector<ListedEntry> listing;
    const std::string fsFolder = fsName(folder);
    std::unique_ptr<DIR, DirCloser> dir(::opendir(fsFolder.c_str()));
    if (!dir) return listing;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string onDisk = entry->d_name;
        if (onDisk == "." || onDisk == "..") continue;
        // Every file is handled by its internal (GBK) name; a name with no
        // such form would be taken for another file's and is left alone.
        const auto gbk = convertCharset(onDisk, "UTF-8", "GBK", InvalidInput::Fail);
        if (!gbk) continue;
        ListedEntry listed;
        listed.name = *gbk;
        struct stat info;
        if (::stat((fsFolder + "/" + onDisk).c_str(), &info) == 0) {
            listed.directory = S_ISDIR(info.st_mode);
            listed.size = static_cast<long long>(info.st_size);
        }
        listing.push_back(std::move(listed));
    }
    return listing;
}

void runWatchPass(PhotoDecoder& decoder, unsigned long long pass) {
    const auto plan = planWatchPass(listFolder("."), [&decoder] { return decoder.available(); });
    for (const PlannedPhoto& photo : plan) handlePhoto(decoder, photo, pass);
}

void removeLeftoverTemporaries() {
    for (const std::string& name : leftoverTemporaries(listFolder("."))) removeFile(name);
}

