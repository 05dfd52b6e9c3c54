/*
 * Runs MaintenanceCycle with callbacks from FakeWorld that supply the running flag, the sleep and
 * the sweep interval, so the time slept is added up instead of waited. Tasks are added per phase
 * (cycle start, sweep, each second), and their runs are recorded. The tests check when sweeps fall
 * over many cycles, how one cycle's wait is split, and how soon a cleared flag ends the wait.
 */
#include "service/maintenance/maintenance_cycle.h"

#include <gtest/gtest.h>
#include <vector>

using namespace tolvane::maintenance;

namespace {

using std::chrono::milliseconds;

// A cycle on a clock of its own: sleeping only adds to the clock.
struct FakeWorld {
    // Returned by the third callback; tests set it before building the cycle.
    int sweepInterval = 60;
    bool running = true;
    milliseconds slept{0};
    // Counts sleeps from 1, so a stopAfterSleeps of -1 never matches.
    int sleeps = 0;
    int stopAfterSleeps = -1;  // the running flag clears during this sleep
    std::vector<int> sweepCycles;
    int startRuns = 0, secondRuns = 0;

    // The callbacks read and change this FakeWorld, so it must outlive the cycle returned.
    MaintenanceCycle cycle(int listInterval) {
        MaintenanceCycle c(listInterval, {[this] { return running; },
                                          [this](milliseconds pause) {
                                              slept += pause;
                                              if (++sleeps == stopAfterSleeps) running = false;
                                          },
                                          [this] { return sweepInterval; }});
        return c;
    }
};

TEST(MaintenanceCycle, SweepFollowsTheIntervalOverAllCycles) {
    struct Case {
        int listInterval, sweepInterval;
        std::vector<int> sweepCycles;  // among cycles 1..20
    } cases[] = {
        {180, 60, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}},
        {180, 7, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}},
        {30, 300, {10, 20}},
        {30, 0, {}},
        {0, 60, {}},
    };
    // Each cycle waits listInterval seconds. At 180 s per cycle, both 60 s and 7 s are reached
    // every cycle. At 30 s per cycle, 300 s is reached every tenth cycle, at 10 and 20. A sweep
    // interval of 0, or no wait, never sweeps.
    for (const Case& c : cases) {
        FakeWorld world;
        world.sweepInterval = c.sweepInterval;
        MaintenanceCycle cycle = world.cycle(c.listInterval);
        cycle.add({"start", MaintenanceTask::When::CycleStart, [&] { ++world.startRuns; }});
        // Records which cycle each sweep ran in.
        cycle.add({"sweep", MaintenanceTask::When::Sweep, [&] { world.sweepCycles.push_back(cycle.cycleCount()); }});
        for (int i = 0; i < 20; ++i) cycle.runCycle();
        EXPECT_EQ(world.sweepCycles, c.sweepCycles) << c.listInterval << "/" << c.sweepInterval;
        // Cycle-start tasks run once per cycle, whatever the intervals.
        EXPECT_EQ(world.startRuns, 20);
    }
}

TEST(MaintenanceCycle, WaitShapeDependsOnTheSweepInterval) {
    struct Case {
        const char* what;
        int listInterval, sweepInterval;
        milliseconds slept;
        int secondTaskRuns;
    } cases[] = {
        {"one second at a time with the test input", 30, 60, milliseconds(30000), 30},
        {"one long sleep without per-second tasks", 30, 0, milliseconds(30000), 0},
        {"no wait at all", 0, 60, milliseconds(0), 0},
        {"no wait for a negative interval", -5, 60, milliseconds(0), 0},
    };
    // With sweeps on, a 30 s wait is slept one second at a time and runs the each-second task 30
    // times. With a sweep interval of 0 it is slept in one go. An interval of 0 or below is not
    // waited at all.
    for (const Case& c : cases) {
        FakeWorld world;
        world.sweepInterval = c.sweepInterval;
        MaintenanceCycle cycle = world.cycle(c.listInterval);
        cycle.add({"each second", MaintenanceTask::When::EachSecond, [&] { ++world.secondRuns; }});
        cycle.runCycle();
        EXPECT_EQ(world.slept, c.slept) << c.what;
        EXPECT_EQ(world.secondRuns, c.secondTaskRuns) << c.what;
    }
}

TEST(MaintenanceCycle, StopsWaitingSoonAfterTheFlagClears) {
    struct Case {
        int sweepInterval;
        milliseconds slept;
        int sweeps;  // a wait cut short still sweeps when a second of it was due
    } cases[] = {{60, milliseconds(3000), 1}, {0, milliseconds(300), 0}};
    // The flag clears on the third sleep. One-second sleeps stop at 3000 ms; with a sweep interval
    // of 0 the three sleeps come to 300 ms.
    for (const Case& c : cases) {
        FakeWorld world;
        world.sweepInterval = c.sweepInterval;
        world.stopAfterSleeps = 3;
        MaintenanceCycle cycle = world.cycle(180);
        int sweeps = 0;
        cycle.add({"sweep", MaintenanceTask::When::Sweep, [&] { ++sweeps; }});
        cycle.runWhileRunning();
        EXPECT_EQ(world.slept, c.slept) << c.sweepInterval;
        // runWhileRunning stops after the cycle whose wait was cut short.
        EXPECT_EQ(cycle.cycleCount(), 1) << c.sweepInterval;
        EXPECT_EQ(sweeps, c.sweeps) << c.sweepInterval;
    }
}

}  // namespace
