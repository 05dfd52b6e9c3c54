// When waiting records leave for the database: by count, by the 30-second
// timer, at shutdown, and which repeated swipes are not kept at all.

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

#include "tests/service/store/record_store_fixture.h"
#include "utility/db/connection_pool.h"

using namespace tolvane::store;
using namespace tolvane::workers;

namespace {

using Batching = RecordStoreTest;

TEST_F(Batching, SteadyFlowMakesBatchesOf21) {
    auto s = store();
    std::vector<std::size_t> batches;
    for (int i = 0; i < 64; ++i) {
        ++now;  // one second apart: 21 records take 21 seconds, so the count decides, never the timer
        const std::size_t waiting = s->waitingRecords();
        s->saveRecord(record("card" + std::to_string(i)));
        if (s->waitingRecords() == 0) batches.push_back(waiting + 1);
    }
    EXPECT_EQ(batches, (std::vector<std::size_t>{1, 21, 21, 21}))
        << "the first record leaves at once, then the 21st after each hand-over takes the batch";
    EXPECT_EQ(handOvers, 4);
}

TEST_F(Batching, LoneRecordLeavesByTimerAndAtShutdown) {
    auto s = store();
    s->saveRecord(record("a"));
    ASSERT_EQ(handOvers, 1);
    now += 5;
    s->saveRecord(record("b"));
    EXPECT_EQ(s->waitingRecords(), 1u);
    now += 24;
    s->flushIfDue();
    EXPECT_EQ(s->waitingRecords(), 1u) << "29 seconds after the last hand-over";
    now += 1;
    s->flushIfDue();
    EXPECT_EQ(s->waitingRecords(), 0u);
    EXPECT_EQ(handOvers, 2);

    now += 1;
    s->saveRecord(record("c"));
    EXPECT_EQ(s->waitingRecords(), 1u);
    s->flushNow();
    EXPECT_EQ(s->waitingRecords(), 0u);
    EXPECT_EQ(handOvers, 3);
}

TEST_F(Batching, RepeatSuppressionRenewsTheTimeOnEverySwipe) {
    settings.notSaveRepeatTime = 10;
    auto s = store();
    s->saveRecord(record("r"));  // saved (handed over at once)
    for (int i = 0; i < 4; ++i) {
        now += 5;
        s->saveRecord(record("r"));  // suppressed, and the time renewed
    }
    EXPECT_EQ(s->waitingRecords(), 0u);
    EXPECT_EQ(handOvers, 1);
    now += 10;
    s->saveRecord(record("r"));
    EXPECT_EQ(handOvers + static_cast<int>(s->waitingRecords()), 2) << "after a pause of 10 seconds it is saved again";
}

TEST_F(Batching, RepeatTimesPastTheirWindowAreLetGo) {
    settings.notSaveRepeatTime = 10;
    auto s = store();
    for (int i = 0; i < 20000; ++i) {
        ++now;
        s->saveRecord(record("card" + std::to_string(i)));
    }
    EXPECT_LT(s->repeatEntries(), 3000u) << "far fewer than the 20000 cards seen";

    const int before = handOvers + static_cast<int>(s->waitingRecords());
    now += 9;
    s->saveRecord(record("card19999"));  // 9 seconds after its last swipe
    EXPECT_EQ(handOvers + static_cast<int>(s->waitingRecords()), before) << "a card within its window is still not kept";
    now += 10;
    s->saveRecord(record("card19999"));
    EXPECT_EQ(handOvers + static_cast<int>(s->waitingRecords()), before + 1);
}

// Without database workers the enqueue callback runs a job at once, so the
// timer's spool replay runs on the timer thread itself and must come back.
TEST_F(Batching, SpoolReplayWithoutDatabaseWorkersReturnsToTheTimer) {
    ConnectionPool::instance().setPoolSizeSource([](int) { return 0; });  // no database: the replay fails at once
    std::atomic<int> replays{0};
    auto s = std::make_unique<RecordStore>(settings, [&replays](std::unique_ptr<DatabaseJob> job) {
        job->run();
        ++replays;
        return true;
    });
    s->spool().append({record("spooled")});
    s->startTimer();  // the first tick, a second on, queues the replay

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (replays.load() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ConnectionPool::instance().setPoolSizeSource(nullptr);
    if (replays.load() == 0) {
        s.release();  // its timer is stuck for good: joining it would hang the run
        FAIL() << "the replay job never returned to the timer thread";
    }
    s->stopTimer();
    EXPECT_FALSE(s->spool().empty()) << "a replay without a database keeps the records";
}

}  // namespace
