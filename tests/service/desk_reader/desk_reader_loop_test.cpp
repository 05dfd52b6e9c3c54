// The desk-reader loop with a counting reader in place of the reader library.

#include <chrono>
#include <string>
#include <vector>
#include <gtest/gtest.h>

#include "service/desk_reader/desk_reader_loop.h"
#include "tests/support/run_folder.h"

using namespace tolvane::desk_reader;

namespace {

using std::chrono::milliseconds;

// Supplies the loop's five hooks and records what each one saw: pass checks, reads, pauses and the
// cards handed on.
struct LoopRun {
    // Counts calls to the keep-running hook; the hook allows exactly one pass per entry in
    // `results`.
    int passes = 0;
    // Counts reads and also indexes `results`, so the nth read returns results[n].
    int reads = 0;
    std::vector<milliseconds> sleeps;
    std::vector<std::string> handedOn;  // "number port photo"

    // Runs `passesWanted` passes; reads give `results` in turn (true: a card).
    void run(int fix, std::vector<bool> results) {
        // The post-increment lets the loop run results.size() passes and then stop; the second
        // hook always returns `fix`.
        DeskReaderLoop loop({[&] { return passes++ < static_cast<int>(results.size()); }, [fix] { return fix; },
                             [&](IdFields& card, std::string& portText, const std::string& photoPath) -> bool {
                                 // Card numbers follow the read count: reads 0, 1, 2 give N0, N1,
                                 // N2.
                                 card.idNumber = "N" + std::to_string(reads);
                                 portText = "端口1001";
                                 // The photo path is captured here because the hand-on hook is not
                                 // given it.
                                 lastPhotoPath = photoPath;
                                 return results[static_cast<std::size_t>(reads++)];
                             },
                             [&](const IdFields& card, const std::string& portText) {
                                 handedOn.push_back(card.idNumber + " " + portText + " " + lastPhotoPath);
                             },
                             [&](milliseconds pause) { sleeps.push_back(pause); }});
        loop.run();
    }

    std::string lastPhotoPath;
};

// With fix 0, each of the three passes only sleeps kIdlePause.
TEST(DeskReaderLoop, IdlesWithoutTouchingTheReaderWhilePortFixIsZero) {
    RunFolder run;
    LoopRun loop;
    loop.run(0, {true, true, true});
    EXPECT_EQ(loop.reads, 0);
    EXPECT_EQ(loop.sleeps, std::vector<milliseconds>(3, DeskReaderLoop::kIdlePause));
    EXPECT_TRUE(loop.handedOn.empty());
}

TEST(DeskReaderLoop, HandsOnEveryCardReadAndCountsThemFromZero) {
    RunFolder run;
    LoopRun loop;
    // Fix -1 reads on every pass: N1 fails and is not handed on, so N0 and N2 are.
    loop.run(-1, {true, false, true});
    EXPECT_EQ(loop.reads, 3);
    EXPECT_TRUE(loop.sleeps.empty()) << "a failed read is retried at once";
    EXPECT_EQ(loop.handedOn, (std::vector<std::string>{"N0 端口1001 ./id.bmp", "N2 端口1001 ./id.bmp"}));
    EXPECT_EQ(run.log().count("第0个本地读证：\n"), 1);
    EXPECT_EQ(run.log().count("第1个本地读证：\n"), 1);
    EXPECT_EQ(run.log().count("第2个本地读证：\n"), 0);
}

}  // namespace
