#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "tests/support/run_folder.h"
#include "tests/support/raw_photo.h"
#include "utility/photo/photo_checks.h"
#include "utility/photo/photo_store.h"
#include "utility/process/folder_lock.h"

namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

const std::string kNumber = "110101199003071234";

// A stand-in for the watcher: notes its start, its descriptors and signal
// state, then, holding the lock on tolpix.pid, turns every waiting raw photo
// into a "bitmap" (renamed into place whole) until ./stop appears.
const char* const kFakeWatcher = R"(#!/bin/sh
echo started >> starts.txt
ls -l /proc/$$/fd | cat > fds.txt
# Read with builtins only: while the shell waits for a child its own mask is
# not the one it was started with.
while IFS= read -r line; do
  case "$line" in SigBlk*|SigIgn*) echo "$line" ;; esac
done < /proc/$$/status > signals.txt
exec flock -n tolpix.pid sh -c '
echo $$ > tolpix.pid
i=0
while [ ! -e stop ] && [ $i -lt 200 ]; do
  for w in *__.wlt; do
    [ -e "$w" ] || continue
    b="${w%.wlt}.bmp"
    [ -e "$b" ] || { printf BM > part; cat "$w" >> part; mv part "$b"; }
  done
  sleep 0.02
  i=$((i+1))
done'
)";

class PhotoWatcher : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directory(run.file("img"));
        fs::create_directory(run.file("bmp"));
        writeFileBytes(run.file("tolpix"), kFakeWatcher);
        fs::permissions(run.file("tolpix"), fs::perms::owner_all);
        PhotoDecoderSettings s;
        s.libraryPath = STAND_IN_DECODER;
        decoder.emplace(s);
        store.emplace(*decoder, RawPhotoSettings{});
    }
    void TearDown() override {
        writeFileBytes(run.file("stop"), "");
        // Until the watcher has let go of the folder.
        for (int i = 0; i < 100 && FolderLock::heldElsewhere(run.file("tolpix.pid")); ++i)
            std::this_thread::sleep_for(milliseconds(20));
    }

    int starts() const {
        const std::string text = readFileBytes(run.file("starts.txt"));
        return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
    }

    RunFolder run;
    std::optional<PhotoDecoder> decoder;
    std::optional<PhotoStore> store;
};

// The pid of a process that has ended.
pid_t endedProcess() {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
}

TEST_F(PhotoWatcher, StartedWhenNoOneHoldsItsLockAndDecodes) {
    writeFileBytes(run.file("tolpix.pid"), std::to_string(endedProcess()));
    // What the service holds (its sockets, say) must not reach the watcher.
    const int held = ::open(run.file("service-socket").c_str(), O_CREAT | O_RDWR, 0600);
    ASSERT_GT(held, 2);

    store->parseImage(kNumber, rawPhoto(1), "", false);
    ::close(held);

    EXPECT_EQ(starts(), 1);
    EXPECT_EQ(run.log().count("start wlt service\n"), 1);
    EXPECT_EQ(run.log().count("do parse(service)\n"), 1);
    EXPECT_EQ(run.log().count("do parse(service) return 1\n"), 1);
    EXPECT_EQ(readFileBytes(run.file("img/" + kNumber + ".bmp")), "BM" + rawPhoto(1));
    EXPECT_EQ(readFileBytes(run.file("bmp/" + kNumber + ".bmp")), "BM" + rawPhoto(1));

    const std::string fds = readFileBytes(run.file("fds.txt"));
    EXPECT_EQ(fds.find("service-socket"), std::string::npos) << fds;
    for (const char* standard : {" 0 -> /dev/null", " 1 -> /dev/null", " 2 -> /dev/null"})
        EXPECT_NE(fds.find(standard), std::string::npos) << standard << " in\n" << fds;

    // Running (it holds the lock): the next photo needs no second start.
    store->parseImage("310101199003071234", rawPhoto(2), "", false);
    EXPECT_EQ(starts(), 1);
    EXPECT_TRUE(fs::exists(run.file("img/310101199003071234.bmp")));
}

TEST_F(PhotoWatcher, StartsWithAnEmptySignalMaskAndDefaultActions) {
    sigset_t blocked, previous;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    ::pthread_sigmask(SIG_BLOCK, &blocked, &previous);
    struct sigaction ignore {}, before {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGUSR2, &ignore, &before);

    store->parseImage(kNumber, rawPhoto(1), "", false);

    ::sigaction(SIGUSR2, &before, nullptr);
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    EXPECT_EQ(readFileBytes(run.file("signals.txt")), "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");
}

TEST_F(PhotoWatcher, NotStartedWhileItsLockIsHeldAndGivesUpAfterTwentyPolls) {
    FolderLock running(run.file("tolpix.pid"));
    ASSERT_TRUE(running.held());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(store->decodeRawPhoto(kNumber + "__.wlt", rawPhoto(1), kRawPhotoSize), RawPhotoDecode::WatcherLate);
    const auto waited = std::chrono::steady_clock::now() - start;

    EXPECT_GE(waited, milliseconds(900));
    EXPECT_LT(waited, milliseconds(3000));
    EXPECT_EQ(starts(), 0);
    EXPECT_EQ(run.log().count("start wlt service\n"), 0);
    EXPECT_EQ(run.log().count("do parse(service) return -1\n"), 1);
    EXPECT_EQ(readFileBytes(run.file(kNumber + "__.wlt")), rawPhoto(1)) << "left for the watcher";
}

// The pid file is written once locked: a link in its place must not carry
// the write out of the run folder.
TEST(WatcherLockFile, IsNeverFollowedThroughALink) {
    RunFolder run;
    const fs::path outside = fs::path(run.path()).parent_path() / ("outside-" + std::to_string(::getpid()));
    writeFileBytes(outside.string(), "keep");
    fs::create_symlink(outside, run.file("tolpix.pid"));
    {
        FolderLock lock(run.file("tolpix.pid"));
        EXPECT_FALSE(lock.held());
        EXPECT_FALSE(lock.writeContent("12345"));
    }
    EXPECT_EQ(readFileBytes(outside.string()), "keep");
    fs::remove(outside);
}

// A watcher that answers too late must not leave the raw photo behind: it
// would be decoded again at every pass, for ever. The late bitmap serves the
// card's next swipe.
TEST_F(PhotoWatcher, AnAnswerTooLateLeavesNothingToDecodeAgain) {
    FolderLock silent(run.file("tolpix.pid"));  // running, and never answering
    ASSERT_TRUE(silent.held());
    store->parseImage(kNumber, rawPhoto(1), "", false);
    EXPECT_EQ(run.log().count("do parse(service) return -1\n"), 1);
    EXPECT_FALSE(fs::exists(run.file(kNumber + "__.wlt")));
    EXPECT_FALSE(fs::exists(run.file("img/" + kNumber + ".bmp")));

    writeFileBytes(run.file(kNumber + "__.bmp"), "BM" + rawPhoto(1));
    store->parseImage(kNumber, rawPhoto(1), "", false);
    EXPECT_EQ(readFileBytes(run.file("img/" + kNumber + ".bmp")), "BM" + rawPhoto(1));
    EXPECT_FALSE(fs::exists(run.file(kNumber + "__.bmp")));
    EXPECT_FALSE(fs::exists(run.file(kNumber + "__.wlt")));
}

}  // namespace
