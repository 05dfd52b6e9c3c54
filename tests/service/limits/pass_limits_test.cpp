// The shipped count queries on SQLite and PostgreSQL, over records written by
// the record store.

#include "service/limits/pass_limits.h"

#include <filesystem>
#include <gtest/gtest.h>

#include "service/store/database_setup.h"
#include "service/store/record_store.h"
#include "service/swipe/service_actions.h"
#include "tests/support/database_backends.h"
#include "tests/support/run_folder.h"
#include "utility/config/config_access.h"
#include "utility/db/connection_pool.h"

using namespace tolvane::decision;
using namespace tolvane::limits;
using namespace tolvane::lists;
using namespace tolvane::store;
using namespace tolvane::swipe;
using namespace tolvane::transport;
using namespace tolvane::workers;

namespace {

std::string currentDsn;
std::string testDsn(int) { return currentDsn; }

std::time_t localTime(int year, int month, int day, int hour, int minute, int second) {
    std::tm t{};
    t.tm_year = year - 1900, t.tm_mon = month - 1, t.tm_mday = day, t.tm_hour = hour, t.tm_min = minute;
    t.tm_sec = second, t.tm_isdst = -1;
    return std::mktime(&t);
}

class Limits : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        currentDsn = freshDatabase(GetParam(), run);
        ConnectionPool::instance().setConnectionStringSource(testDsn);
        writeShippedConfig(GetParam(), SOURCE_DIR, currentDsn, config);
        initDatabases(0, config);
        queries = loadPassLimitQueries(0, config);
        settings.insertSql = readString("db", "sqlstr", "", 10240, config);
    }
    void TearDown() override {
        ConnectionPool::instance().closePool(-1);
        ConnectionPool::instance().setConnectionStringSource(nullptr);
    }
    void store(const std::string& card, const std::string& direction, const std::string& time,
               const std::string& openKind = "1") {
        SwipeRecord r = SwipeRecord::blank();
        r.cardNo = card;
        r.report.direction = direction;
        r.report.logTime = time;
        r.openKind = openKind;
        std::vector<SwipeRecord> batch{r};
        RecordStore(settings, [](std::unique_ptr<DatabaseJob>) { return true; }).writeBatch(batch);
    }
    SwipeRecord card(const std::string& number) {
        SwipeRecord r;
        r.cardNo = number;
        return r;
    }

    RunFolder run;
    std::string config = run.file("config.ini");
    PassLimitQueries queries;
    RecordStoreSettings settings;
    const std::time_t noon = localTime(2026, 12, 12, 12, 0, 0);
};

TEST_P(Limits, CountsFromTheRecordStore) {
    store("A", "1", "2026-12-12 09:00:00");
    store("A", "1", "2026-12-12 11:30:00");
    store("A", "1", "2026-12-12 11:40:00");
    store("B", "1", "2026-12-12 10:00:00");
    store("B", "2", "2026-12-12 11:00:00");
    store("A", "1", "2026-12-11 23:00:00");  // yesterday
    PassLimits limits(queries, 0, [this] { return noon; });

    struct Case {
        const char* card;
        int window, cardLimit, totalLimit;
        const char* direction;
        bool allowed;
    } cases[] = {
        {"A", 0, 3, 0, "1", false},       // three entries today: the fourth is refused
        {"A", 0, 4, 0, "1", true},
        {"A", 3600, 3, 0, "1", true},     // only two within the last hour
        {"A", 3600, 2, 0, "1", false},
        {"C", 0, 0, 4, "1", false},       // four entries of all cards today
        {"C", 0, 0, 5, "1", true},
        {"C", 0, 0, 1, "2", false},       // one exit
        {"C", 0, 0, 3, "0", false},       // inside: 4 entries - 1 exit = 3
        {"C", 0, 0, 4, "0", true},
        {"C", 0, 0, 0, "1", true},        // no limits, no queries
    };
    for (const Case& c : cases)
        EXPECT_EQ(limits.checkPassLimits(card(c.card), c.window, c.cardLimit, c.totalLimit, c.direction), c.allowed)
            << c.card << " " << c.window << " " << c.cardLimit << " " << c.totalLimit << " " << c.direction;
}

// This host's passages count from the moment they are kept: the store
// commits them up to 30 seconds later, or when a journal drain runs.
TEST_P(Limits, KeptPassagesCountBeforeTheirCommitAndOnceAfterIt) {
    std::time_t now = noon;
    PassLimits limits(queries, 0, [&now] { return now; });
    auto passage = [](const std::string& number, const std::string& direction, const std::string& time) {
        SwipeRecord r = SwipeRecord::blank();
        r.cardNo = number;
        r.report.direction = direction;
        r.report.logTime = time;
        return r;
    };
    const std::vector<SwipeRecord> kept = {
        passage("Q", "1", "2026-12-12 11:59:50"), passage("Q", "1", "2026-12-12 11:59:52"),
        passage("Q", "1", "2026-12-12 11:59:54"), passage("Q", "2", "2026-12-12 11:59:56"),
    };
    for (const SwipeRecord& r : kept) limits.recordKept(r);

    struct Case {
        const char* card;
        int cardLimit, totalLimit;
        const char* direction;
        bool allowed;
    };
    // Q: three entries and an exit.
    const Case cases[] = {
        {"Q", 3, 0, "1", false}, {"Q", 4, 0, "1", true},  {"Q", 1, 0, "2", false}, {"Q", 2, 0, "2", true},
        {"R", 1, 0, "1", true},                                                    // another card
        {"R", 0, 3, "1", false}, {"R", 0, 4, "1", true},                           // all entries
        {"R", 0, 2, "0", false}, {"R", 0, 3, "0", true},                           // inside: 3 - 1
    };
    auto checkAll = [&](const char* stage) {
        for (const Case& c : cases)
            EXPECT_EQ(limits.checkPassLimits(card(c.card), 0, c.cardLimit, c.totalLimit, c.direction), c.allowed)
                << stage << ": " << c.card << " " << c.cardLimit << " " << c.totalLimit << " " << c.direction;
    };
    checkAll("none committed");
    for (const SwipeRecord& r : kept) store(r.cardNo, r.report.direction, r.report.logTime);
    checkAll("committed, still held");
    now += PassLedger::kHoldSeconds;
    checkAll("let go of");
    EXPECT_EQ(limits.ledger().size(), 0u);
}

// Once passages are let go of, the part of a window before them counts from
// the database and the part after from the larger of the database and the
// ledger, so held passages add to committed older ones.
TEST_P(Limits, LetGoPassagesCountFromTheDatabaseAndNewerOnesFromTheLedger) {
    std::time_t now = noon - 600;
    PassLimits limits(queries, 0, [&now] { return now; });
    auto keep = [&limits](const std::string& time) {
        SwipeRecord r = SwipeRecord::blank();
        r.cardNo = "Q";
        r.report.direction = "1";
        r.report.logTime = time;
        limits.recordKept(r);
        return r;
    };
    auto commit = [this](const SwipeRecord& r) { store(r.cardNo, r.report.direction, r.report.logTime); };
    commit(keep("2026-12-12 11:50:00"));     // let go of at noon
    store("Q", "1", "2026-12-12 09:00:00");  // another host's
    now = noon;
    const SwipeRecord held[] = {keep("2026-12-12 12:00:00"), keep("2026-12-12 12:00:01")};

    struct Case {
        int window, cardLimit;
        bool allowed;
    } cases[] = {
        {0, 4, false},  // 09:00 and 11:50 committed, two held
        {0, 5, true},
        {3600, 3, false},  // from 11:00: 11:50 and two held
        {3600, 4, true},
        {60, 2, false},  // the last minute: two held
        {60, 3, true},
    };
    auto checkAll = [&](const char* stage) {
        for (const Case& c : cases)
            EXPECT_EQ(limits.checkPassLimits(card("Q"), c.window, c.cardLimit, 0, "1"), c.allowed)
                << stage << ": " << c.window << " " << c.cardLimit;
    };
    checkAll("two held");
    for (const SwipeRecord& r : held) commit(r);
    checkAll("all committed");
}

TEST_P(Limits, ManualInAutoOut) {
    store("M", "1", "2026-12-12 09:00:00", "2");
    store("S", "1", "2026-12-12 09:00:00", "1");
    PassLimits limits(queries, 0);
    EXPECT_TRUE(limits.isManualInAutoOut(card("M")));
    EXPECT_FALSE(limits.isManualInAutoOut(card("S")));
    EXPECT_FALSE(limits.isManualInAutoOut(card("nobody")));
    EXPECT_TRUE(PassLimits(PassLimitQueries{}, 0).isManualInAutoOut(card("S"))) << "not configured";

    PassLimitQueries broken = queries;
    broken.checkTimes = "SELECT nope FROM missing WHERE :a<char[8]> = :b<char[8]> OR :c<char[8]> = ''";
    broken.manualInAutoOut = "SELECT nope FROM missing WHERE :a<char[8]> = ''";
    PassLimits failing(broken, 0);
    EXPECT_TRUE(failing.checkPassLimits(card("A"), 0, 1, 0, "1")) << "database trouble lets the passage through";
    EXPECT_FALSE(failing.isManualInAutoOut(card("M"))) << "but refuses the automatic exit";
}

// The desk reader's card has no reported direction: its keyword decides it,
// but it is counted with the controllers' passages of its number, which are
// stored with the direction digit.
TEST_P(Limits, DeskCardIsCountedWithThePassagesStoredUnderItsDirection) {
    const std::string number = "110101199003071234";
    store(number, "1", "2026-12-12 11:00:00");
    store(number, "2", "2026-12-12 11:10:00");
    PassLimits limits(queries, 0, [this] { return noon; });
    ServiceActions actions(limits, nullptr, ReplyTarget{}, 0);
    DecisionSettings decision;
    decision.keyIn = "东门入口";
    decision.keyOut = "东门出口";
    decision.limitInTimes = 1;
    decision.limitOutTimes = 1;
    ListStore lists;
    RepeatTimes repeats;
    OnlineChecks online;
    struct Case {
        const char* reader;  // the reader's text, where the keywords are found
        const char* result;
    } cases[] = {
        {"东门入口", "次数限制;"},
        {"东门出口", "次数限制;"},
        {"前台", "无"},  // no direction: nothing counted
    };
    for (const Case& c : cases) {
        SwipeRecord r = card(number);
        r.info = std::string(c.reader) + "-" + c.reader;
        SwipeDecision(decision, lists, repeats, actions, online).decideLocalCard(r);
        EXPECT_EQ(r.resultText, c.result) << c.reader;
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, Limits, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         [](const auto& info) { return backendName(info.param); });

}  // namespace
