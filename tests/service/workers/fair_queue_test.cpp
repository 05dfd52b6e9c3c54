/*
 * Exercises FairQueue by replaying scripted pushes and pops, checking every push's answer, every
 * popped item and the queue's item and byte totals after each step. Each Case pairs a set of
 * limits with a list of Steps, and the loop keeps its own tally of what should be waiting so the
 * totals can be checked step by step. The two later tests cover what stop, reopen, releaseOne and
 * finish do to waiting workers and to items still queued.
 */
#include "service/workers/fair_queue.h"

#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <thread>
#include <vector>

using namespace tolvane::workers;

namespace {

// One step of a case: a push with the answer it must get, or a pop with the item it must give.
struct Step {
    // True for a push; for a pop only `item` is read, as the item the pop must return.
    bool push;
    std::string source;
    std::size_t bytes;
    std::string item;
    // Read only for pushes; Queued is the only answer that changes the expected totals.
    QueuePush expected;
};
Step push(const char* source, const char* item, std::size_t bytes, QueuePush expected = QueuePush::Queued) {
    return {true, source, bytes, item, expected};
}
Step pop(const char* item) { return {false, "", 0, item, QueuePush::Queued}; }

struct Case {
    const char* name;
    // Going by the case names, the four fields are count over all, bytes over all, count per
    // source and bytes per source, and a zero leaves that bound off: the `{}` cases refuse
    // nothing.
    FairQueueLimits limits;
    std::vector<Step> steps;
};

TEST(FairQueue, BoundsAndTurns) {
    const QueuePush sourceFull = QueuePush::SourceFull, queueFull = QueuePush::QueueFull;
    // Worked bound from "bytes per source" with a limit of 100: a1 takes 60, a2 would make 110 and
    // is refused, a3 makes exactly 100 and fits, so reaching the limit is allowed. In the turns
    // case, a, b and c each give one item per round, and a drops out once its backlog is empty.
    const Case cases[] = {
        {"one source keeps its order", {}, {push("a", "a1", 1), push("a", "a2", 1), pop("a1"), pop("a2")}},
        {"waiting sources take turns, each from where it stands",
         {},
         {push("a", "a1", 1), push("a", "a2", 1), push("a", "a3", 1), push("b", "b1", 1), push("c", "c1", 1),
          push("c", "c2", 1), pop("a1"), pop("b1"), pop("c1"), pop("a2"), pop("c2"), pop("a3")}},
        {"a newcomer waits for one turn of each waiting source, not for their backlog",
         {},
         {push("a", "a1", 1), push("a", "a2", 1), push("a", "a3", 1), push("a", "a4", 1), pop("a1"),
          push("b", "b1", 1), pop("a2"), pop("b1"), pop("a3"), pop("a4")}},
        {"count per source", {0, 0, 2, 0},
         {push("a", "a1", 1), push("a", "a2", 1), push("a", "a3", 1, sourceFull), push("b", "b1", 1), pop("a1"),
          pop("b1"), pop("a2")}},
        {"bytes per source", {0, 0, 0, 100},
         {push("a", "a1", 60), push("a", "a2", 50, sourceFull), push("a", "a3", 40), push("b", "b1", 60), pop("a1"),
          pop("b1"), pop("a3")}},
        {"a source with nothing waiting queues one item of any size", {0, 0, 0, 100},
         {push("a", "a1", 500), push("a", "a2", 1, sourceFull), pop("a1"), push("a", "a3", 1), pop("a3")}},
        {"count over all", {3, 0, 0, 0},
         {push("a", "a1", 1), push("b", "b1", 1), push("c", "c1", 1), push("d", "d1", 1, queueFull), pop("a1"),
          push("d", "d2", 1), pop("b1"), pop("c1"), pop("d2")}},
        {"bytes over all", {0, 100, 0, 0},
         {push("a", "a1", 60), push("b", "b1", 50, queueFull), push("b", "b2", 40), pop("a1"), pop("b2")}},
        {"a source's room comes back as its items are taken", {0, 0, 1, 0},
         {push("a", "a1", 1), push("a", "a2", 1, sourceFull), pop("a1"), push("a", "a3", 1), pop("a3")}},
    };
    for (const Case& c : cases) {
        // Tags any failure inside the loop with the case's name, since every case runs in the same
        // test.
        SCOPED_TRACE(c.name);
        FairQueue<std::string> queue(c.limits);
        // Records each queued item's size so a later pop can take exactly those bytes off the
        // expected total.
        std::map<std::string, std::size_t> waiting;  // item -> bytes
        std::size_t queued = 0, bytes = 0;
        for (const Step& step : c.steps) {
            if (step.push) {
                EXPECT_EQ(queue.push(step.source, step.bytes, step.item), step.expected) << step.item;
                // Only accepted pushes count; a refused push must leave both totals unchanged, and
                // the checks below confirm that.
                if (step.expected == QueuePush::Queued) waiting[step.item] = step.bytes, ++queued, bytes += step.bytes;
            } else {
                EXPECT_EQ(queue.pop(), std::optional<std::string>(step.item));
                --queued, bytes -= waiting[step.item];
            }
            // Checked after every step, so a total that drifts and later recovers is still caught.
            EXPECT_EQ(queue.items(), queued) << step.item;
            EXPECT_EQ(queue.bytes(), bytes) << step.item;
        }
        EXPECT_EQ(queue.items(), 0u);
        // Every case ends drained, and a source with nothing left must no longer be counted as
        // waiting.
        EXPECT_EQ(queue.sourcesWaiting(), 0u);
    }
}

// Counts its destruction, so a test sees what the queue destroyed.
struct Tracked {
    // Keeps a reference to the counter, so the counter must outlive every Tracked made from it.
    explicit Tracked(int& destroyed) : destroyed_(destroyed) {}
    ~Tracked() { ++destroyed_; }
    int& destroyed_;
};
using TrackedItem = std::unique_ptr<Tracked>;

// A stop must wake pops that are blocked, destroy what is queued without handing it out, and
// refuse and destroy any later push.
TEST(FairQueue, StopWakesTheWorkersAndDestroysWhatIsQueued) {
    int destroyed = 0;
    FairQueue<TrackedItem> queue;
    std::vector<std::thread> workers;
    // -1 means the worker has not finished; 1 means its pop gave an item, 0 means it gave none.
    std::vector<int> taken(2, -1);
    for (int i = 0; i < 2; ++i) workers.emplace_back([&, i] { taken[i] = queue.pop() ? 1 : 0; });
    // Both workers wait in pop (or will, and then see the stop).
    queue.stop();
    // Joined before `taken` is read, so both slots are final.
    for (std::thread& worker : workers) worker.join();
    EXPECT_EQ(taken, std::vector<int>({0, 0}));

    // Without reopen the queue stays stopped and these pushes would be refused.
    queue.reopen();
    for (int i = 0; i < 3; ++i) ASSERT_EQ(queue.push("a", 1, std::make_unique<Tracked>(destroyed)), QueuePush::Queued);
    queue.stop();
    EXPECT_EQ(destroyed, 3) << "unhandled";
    EXPECT_EQ(queue.items(), 0u);
    EXPECT_FALSE(queue.pop().has_value());
    EXPECT_EQ(queue.push("a", 1, std::make_unique<Tracked>(destroyed)), QueuePush::Stopped);
    EXPECT_EQ(destroyed, 4) << "a refused item is destroyed";
}

// releaseOne puts an empty result ahead of the waiting items, and finish lets the rest be taken,
// after which a pop returns at once instead of blocking.
TEST(FairQueue, AReleaseGoesAheadOfTheItemsAndFinishHandsOutTheRest) {
    FairQueue<std::string> queue;
    queue.push("a", 1, "a1");
    queue.push("b", 1, "b1");
    queue.releaseOne();
    EXPECT_EQ(queue.pop(), std::nullopt) << "the release first";
    queue.finish();
    EXPECT_EQ(queue.pop(), std::optional<std::string>("a1"));
    EXPECT_EQ(queue.pop(), std::optional<std::string>("b1"));
    EXPECT_EQ(queue.pop(), std::nullopt) << "finished and empty: no wait";
}

}  // namespace
