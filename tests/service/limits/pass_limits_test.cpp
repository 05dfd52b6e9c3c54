// The shipped count queries on SQLite and PostgreSQL, over records written by
// the record store.

#include "service/limits/pass_limits.h"

#include <filesystem>
#include <gtest/gtest.h>

#include "service/store/database_setup.h"
#include "service/store/record_store.h"
#include "tests/support/database_backends.h"
#include "tests/support/run_folder.h"
#include "utility/config/config_access.h"
#include "utility/db/connection_pool.h"

namespace {

namespace fs = std::filesystem;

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
        fs::copy_file(std::string(SOURCE_DIR) +
                          (GetParam() == Backend::Sqlite ? "/config/config.ini" : "/config/config-postgresql.ini"),
                      config);
        writeString("db", "dbstr", currentDsn, config);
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

INSTANTIATE_TEST_SUITE_P(Backends, Limits, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         [](const auto& info) { return backendName(info.param); });

}  // namespace
