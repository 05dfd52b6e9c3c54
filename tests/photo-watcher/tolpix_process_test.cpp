// The real tolpix in a folder of its own, with the stand-in decoder.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <sys/wait.h>
#include <thread>

#include "tests/support/program_process.h"
#include "tests/support/temp_dir.h"
#include "utility/process/folder_lock.h"
#include "utility/text/charset.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const std::size_t kBitmapBytes = 54 + 308 * 126;  // 102 x 126 pixels, 24 bits, rows padded to 4 bytes

// A raw photo the stand-in decodes: "WLf" and no long runs of one byte.
std::string goodPhoto(std::size_t size = 1024) {
    std::string photo = "WLf";
    for (std::size_t i = photo.size(); i < size; ++i) photo.push_back(static_cast<char>(i * 7 % 251));
    return photo;
}

std::string configWithDecoder(const std::string& libraryPath, int parseImage = 1) {
    return "[data]\nparse-image=" + std::to_string(parseImage) + "\nphoto-decoder=" + libraryPath + "\n";
}

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

std::uint32_t little(const std::string& bytes, std::size_t at, int width) {
    std::uint32_t value = 0;
    for (int i = width - 1; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// A run folder with a copy of tolpix (it reads config.ini beside itself).
class TolpixFolder : public TempDir {
public:
    explicit TolpixFolder(const std::string& configIni = configWithDecoder(STAND_IN_PHOTO_DECODER)) {
        fs::copy_file(TOLPIX_BINARY, file("tolpix"));
        writeFileBytes(file("config.ini"), configIni);
    }

    std::unique_ptr<ProgramProcess> start(const std::string& outputName = "console.txt") const {
        return std::make_unique<ProgramProcess>(file("tolpix"), path(), outputName);
    }

    bool exists(const std::string& name) const { return fs::exists(file(name)); }

    // Names in the folder that a watcher made for itself and left.
    std::vector<std::string> hiddenLeftovers() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(path()))
            if (entry.path().filename().string().rfind(".tolpix-", 0) == 0) names.push_back(entry.path().string());
        return names;
    }
};

// Waits until the watcher holds its pid file and has written its pid there.
bool watcherReady(const TolpixFolder& folder, const ProgramProcess& watcher) {
    return waitUntil([&] {
        return FolderLock::heldElsewhere(folder.file("tolpix.pid")) &&
               readFileBytes(folder.file("tolpix.pid")) == std::to_string(watcher.pid());
    }, 5s);
}

bool endedWithZero(const std::optional<int>& status) {
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

TEST(TolpixProcess, DecodesGoodPhotosAndDeletesTheRestUndecoded) {
    TolpixFolder folder;
    writeFileBytes(folder.file("123__.wlt"), goodPhoto());
    writeFileBytes(folder.file("456__.wlt"), "XYZ" + goodPhoto().substr(3));  // refused by the decoder
    writeFileBytes(folder.file("789__.wlt"), goodPhoto(1020));
    writeFileBytes(folder.file("790__.wlt"), goodPhoto(1025));
    writeFileBytes(folder.file(".hidden.wlt"), goodPhoto());
    writeFileBytes(folder.file("123__.WLT"), goodPhoto());
    fs::create_directory(folder.file("x.wlt"));
    // What a watcher killed in the middle of a pass leaves behind.
    writeFileBytes(folder.file(".tolpix-3-555__.wlt"), goodPhoto());
    writeFileBytes(folder.file(".tolpix-3-555__.bmp"), "BM");
    // A photo named beyond ASCII (UTF-8 on disk), and junk whose name is not
    // UTF-8 at all but reads as the same name in GBK: the junk must not be
    // taken for the photo and delete it.
    const std::string named = "\xe7\x94\xb2__";  // 甲__
    writeFileBytes(folder.file(named + ".wlt"), goodPhoto());
    writeFileBytes(folder.file("\xbc\xd7__.wlt"), "junk");

    auto watcher = folder.start();
    ASSERT_TRUE(waitUntil([&] {
        return folder.exists("123__.bmp") && !folder.exists("456__.wlt") && !folder.exists("789__.wlt") &&
               !folder.exists("790__.wlt") && folder.exists(named + ".bmp");
    }, 5s)) << watcher->output();
    EXPECT_TRUE(folder.exists(named + ".wlt"));
    EXPECT_TRUE(folder.exists("\xbc\xd7__.wlt")) << "a name with no internal form is left alone";

    const std::string bitmap = readFileBytes(folder.file("123__.bmp"));
    ASSERT_EQ(bitmap.size(), kBitmapBytes);
    EXPECT_EQ(bitmap.substr(0, 2), "BM");
    EXPECT_EQ(little(bitmap, 2, 4), kBitmapBytes);
    EXPECT_EQ(little(bitmap, 18, 4), 102u);
    EXPECT_EQ(little(bitmap, 22, 4), 126u);
    EXPECT_EQ(little(bitmap, 28, 2), 24u);

    EXPECT_TRUE(folder.exists("123__.wlt")) << "a decoded photo stays";
    for (const char* undecoded : {"456__.bmp", "789__.bmp", "790__.bmp", ".hidden.bmp", "123__.BMP"})
        EXPECT_FALSE(folder.exists(undecoded)) << undecoded;
    EXPECT_TRUE(folder.exists(".hidden.wlt"));
    EXPECT_TRUE(folder.exists("123__.WLT"));
    EXPECT_TRUE(fs::is_directory(folder.file("x.wlt")));

    watcher->signal(SIGINT);
    EXPECT_TRUE(endedWithZero(watcher->waitForExit(5s)));
    const std::string console = watcher->output();
    for (const char* handled : {"123__.wlt\n", "456__.wlt\n", "789__.wlt\n", "790__.wlt\n"})
        EXPECT_NE(console.find(handled), std::string::npos) << handled;
    for (const char* passedOver : {".hidden.wlt", "123__.WLT", "x.wlt\n", ".tolpix-"})
        EXPECT_EQ(console.find(passedOver), std::string::npos) << passedOver;
    EXPECT_TRUE(folder.hiddenLeftovers().empty());
    EXPECT_FALSE(folder.exists("log")) << "the watcher keeps no run log";
}

TEST(TolpixProcess, HoldsItsPidFileSoASecondWatcherLeaves) {
    TolpixFolder folder;
    auto watcher = folder.start();
    ASSERT_TRUE(watcherReady(folder, *watcher)) << watcher->output();

    auto second = folder.start("second.txt");
    const auto status = second->waitForExit(5s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) != 0);
    EXPECT_NE(utf8ToGbk(second->output()).find("已有一个tolpix在运行"), std::string::npos) << second->output();
    EXPECT_EQ(readFileBytes(folder.file("tolpix.pid")), std::to_string(watcher->pid()));
    EXPECT_TRUE(FolderLock::heldElsewhere(folder.file("tolpix.pid")));
}

struct InterruptCase {
    const char* name;
    int signal;
    bool blockedByStarter;  // the service blocks SIGINT and SIGTERM in all its threads
};

void PrintTo(const InterruptCase& c, std::ostream* out) { *out << c.name; }

class TolpixInterrupt : public testing::TestWithParam<InterruptCase> {};

// Blocks signals in the calling thread for its scope; a child spawned
// meanwhile starts with them blocked.
class BlockedSignals {
public:
    explicit BlockedSignals(bool block) {
        sigset_t set;
        sigemptyset(&set);
        if (block) {
            sigaddset(&set, SIGINT);
            sigaddset(&set, SIGTERM);
        }
        pthread_sigmask(SIG_BLOCK, &set, &previous_);
    }
    ~BlockedSignals() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    BlockedSignals(const BlockedSignals&) = delete;
    BlockedSignals& operator=(const BlockedSignals&) = delete;

private:
    sigset_t previous_;
};

TEST_P(TolpixInterrupt, EndsWithZeroAfterThePassAndKeepsThePidFile) {
    TolpixFolder folder;
    std::unique_ptr<ProgramProcess> watcher;
    {
        BlockedSignals blocked(GetParam().blockedByStarter);
        watcher = folder.start();
    }
    ASSERT_TRUE(watcherReady(folder, *watcher)) << watcher->output();

    watcher->signal(GetParam().signal);
    // One pass and one 500 ms sleep at most.
    EXPECT_TRUE(endedWithZero(watcher->waitForExit(3s)));
    EXPECT_NE(watcher->output().find(gbkToUtf8("检测到退出信号\n")), std::string::npos) << watcher->output();
    EXPECT_TRUE(folder.exists("tolpix.pid"));
    EXPECT_FALSE(FolderLock::heldElsewhere(folder.file("tolpix.pid")));
}

INSTANTIATE_TEST_SUITE_P(Signals, TolpixInterrupt,
                         testing::Values(InterruptCase{"SIGINT", SIGINT, false},
                                         InterruptCase{"SIGTERM", SIGTERM, false},
                                         InterruptCase{"SIGTERM_blocked_by_starter", SIGTERM, true},
                                         InterruptCase{"SIGINT_blocked_by_starter", SIGINT, true}),
                         [](const auto& info) { return std::string(info.param.name); });

struct NoDecoderCase {
    const char* name;
    std::string configIni;
};

void PrintTo(const NoDecoderCase& c, std::ostream* out) { *out << c.name; }

class TolpixWithoutDecoder : public testing::TestWithParam<NoDecoderCase> {};

TEST_P(TolpixWithoutDecoder, LeavesThePhotosAndKeepsRunning) {
    TolpixFolder folder(GetParam().configIni);
    writeFileBytes(folder.file("123__.wlt"), goodPhoto());
    writeFileBytes(folder.file("789__.wlt"), goodPhoto(1020));
    auto watcher = folder.start();
    // Two passes over both photos.
    ASSERT_TRUE(waitUntil([&] { return occurrences(watcher->output(), "789__.wlt\n") >= 2; }, 5s))
        << watcher->output();

    EXPECT_EQ(readFileBytes(folder.file("123__.wlt")), goodPhoto());
    EXPECT_EQ(readFileBytes(folder.file("789__.wlt")), goodPhoto(1020));
    EXPECT_FALSE(folder.exists("123__.bmp"));
    EXPECT_FALSE(folder.exists("log")) << "the decoder's complaint goes to the console only";
    watcher->signal(SIGINT);
    EXPECT_TRUE(endedWithZero(watcher->waitForExit(3s)));
}

INSTANTIATE_TEST_SUITE_P(
    Configs, TolpixWithoutDecoder,
    testing::Values(NoDecoderCase{"library_missing", configWithDecoder("/nonexistent/libWltRS.so")},
                    NoDecoderCase{"parse_image_2", configWithDecoder(STAND_IN_PHOTO_DECODER, 2)}),
    [](const auto& info) { return std::string(info.param.name); });

// The service polls the bitmap name and takes the first non-empty file it
// sees, then deletes it; the watcher decodes the kept photo again each pass.
// Polled as the service does, only whole bitmaps ever show.
TEST(TolpixProcess, BitmapAppearsOnlyWhole) {
    TolpixFolder folder;
    writeFileBytes(folder.file("123__.wlt"), goodPhoto());
    auto watcher = folder.start();

    int wholeSeen = 0;
    std::vector<std::uintmax_t> partSizes;
    const auto until = std::chrono::steady_clock::now() + 2500ms;
    while (std::chrono::steady_clock::now() < until) {
        std::error_code error;
        const std::uintmax_t size = fs::file_size(folder.file("123__.bmp"), error);
        if (!error && size == kBitmapBytes) {
            ++wholeSeen;
            fs::remove(folder.file("123__.bmp"), error);
        } else if (!error) {
            partSizes.push_back(size);
        }
        std::this_thread::sleep_for(100us);
    }
    EXPECT_GE(wholeSeen, 2) << watcher->output();
    EXPECT_TRUE(partSizes.empty()) << "a bitmap of " << partSizes.front() << " bytes showed";
}

}  // namespace
