// Batching, repeat suppression, record files and photos: no database needed.

#include "service/store/record_store.h"

#include <filesystem>
#include <gtest/gtest.h>

#include "service/store/database_setup.h"
#include "service/store/record_files.h"
#include "service/store/record_photo.h"
#include "utility/db/connection_pool.h"
#include "utility/text/text_template.h"
#include "tests/support/run_folder.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_http_server.h"
#include "utility/db/db_connection.h"
#include "utility/log/run_log.h"

namespace {

namespace fs = std::filesystem;

class Batching : public ::testing::Test {
protected:
    void SetUp() override { settings.saveType = 1; }
    std::unique_ptr<RecordStore> store() {
        return std::make_unique<RecordStore>(
            settings,
            [this](std::unique_ptr<DatabaseJob>) {
                handedOver.push_back(pendingSize);
                return true;
            },
            "./spool", [this] { return now; });
    }
    SwipeRecord record(const std::string& card) {
        SwipeRecord r = SwipeRecord::blank();
        r.cardNo = card;
        return r;
    }

    RunFolder run;
    RecordStoreSettings settings;
    std::time_t now = 1000000;
    std::vector<std::size_t> handedOver;
    std::size_t pendingSize = 0;
};

TEST_F(Batching, SteadyFlowMakesBatchesOf21) {
    auto s = store();
    std::vector<std::size_t> sizes;
    s->saveRecord(record("first"));  // the first record leaves at once
    EXPECT_EQ(handedOver.size(), 1u);
    for (int i = 0; i < 63; ++i) {
        ++now;  // one second apart, never 30 since the last hand-over within a batch
        if (i % 21 == 0) now -= 0;
        s->saveRecord(record("card" + std::to_string(i)));
        if (s->waitingRecords() == 0) sizes.push_back(static_cast<std::size_t>(i));
    }
    ASSERT_GE(handedOver.size(), 2u);
    EXPECT_EQ(sizes.front(), 20u) << "the 21st record after a hand-over takes the batch";
}

TEST_F(Batching, LoneRecordLeavesByTimerAndAtShutdown) {
    auto s = store();
    s->saveRecord(record("a"));
    ASSERT_EQ(handedOver.size(), 1u);
    now += 5;
    s->saveRecord(record("b"));
    EXPECT_EQ(s->waitingRecords(), 1u);
    now += 24;
    s->flushIfDue();
    EXPECT_EQ(s->waitingRecords(), 1u) << "29 seconds after the last hand-over";
    now += 1;
    s->flushIfDue();
    EXPECT_EQ(s->waitingRecords(), 0u);
    EXPECT_EQ(handedOver.size(), 2u);

    now += 1;
    s->saveRecord(record("c"));
    EXPECT_EQ(s->waitingRecords(), 1u);
    s->flushNow();
    EXPECT_EQ(s->waitingRecords(), 0u);
    EXPECT_EQ(handedOver.size(), 3u);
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
    EXPECT_EQ(handedOver.size(), 1u);
    now += 10;
    s->saveRecord(record("r"));
    EXPECT_EQ(handedOver.size() + s->waitingRecords(), 2u) << "after a pause of 10 seconds it is saved again";
}

TEST_F(Batching, SaveTypeZeroStillWritesRecordFiles) {
    settings.saveType = 0;
    settings.format = "xml";
    settings.xmlFormat = "<r t=\"%s\" n=\"%s\">%%</r>";
    settings.dataDirectory = "./data/";
    fs::create_directory("data");
    auto s = store();
    SwipeRecord r = record("110101199003071234");
    r.name = "N";
    s->saveRecord(r);
    EXPECT_TRUE(handedOver.empty());
    std::vector<fs::path> files;
    for (auto& entry : fs::directory_iterator("data")) files.push_back(entry.path());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(readFileBytes(files[0].string()), "<r t=\"" + r.recvTimeText + "\" n=\"N\">%</r>");
    EXPECT_TRUE(fs::exists("xml/110101199003071234.txt"));
}

TEST_F(Batching, BadTemplatesWriteNothing) {
    for (const std::string bad : {"%d", "%s%n", "%", "%5s", "%s%s%s%s%s%s%s%s%s%s%s%s%s%s"})
        EXPECT_FALSE(isSafeTextTemplate(bad, 13)) << bad;
    EXPECT_TRUE(isSafeTextTemplate("a%sb%%c%s", 13));
    EXPECT_EQ(fillTextTemplate("a%sb%%c%s", {"1", "2"}), "a1b%c2");

    settings.saveType = 0;
    settings.format = "xml";
    settings.xmlFormat = "%s %d";
    settings.dataDirectory = "./data/";
    fs::create_directory("data");
    auto s = store();
    s->saveRecord(record("1"));
    s->saveRecord(record("2"));
    EXPECT_TRUE(fs::is_empty("data"));
    const std::string log = run.logText();
    EXPECT_NE(log.find("xmlFormat"), std::string::npos);
    EXPECT_EQ(log.find("xmlFormat"), log.rfind("xmlFormat")) << "reported once";
}

TEST_F(Batching, PhotoIsConvertedCutAndNamedSafely) {
    fs::create_directory("img");
    EXPECT_EQ(storedPhotoBytes("../secret", true, true), "");
    EXPECT_EQ(storedPhotoBytes("nobody", true, true), "");

    writeFileBytes("img/big.wlt", std::string(200000, 'w'));
    EXPECT_EQ(storedPhotoBytes("big", false, true).size(), kStoredPhotoLimit);

    // a tiny 24-bit BMP, 2x2 pixels
    std::string bmp = "BM";
    auto le32 = [](std::uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
    auto le16 = [](std::uint16_t v) { return std::string{char(v), char(v >> 8)}; };
    bmp += le32(54 + 16) + le32(0) + le32(54) + le32(40) + le32(2) + le32(2) + le16(1) + le16(24) + le32(0) +
           le32(16) + le32(2835) + le32(2835) + le32(0) + le32(0);
    bmp += std::string("\xFF\x00\x00\x00\xFF\x00\x00\x00", 8) + std::string("\x00\x00\xFF\xFF\xFF\xFF\x00\x00", 8);
    writeFileBytes("img/p.bmp", bmp);
    std::string jpeg = storedPhotoBytes("p", true, true);
    ASSERT_GE(jpeg.size(), 4u);
    EXPECT_EQ(jpeg.substr(0, 2), "\xFF\xD8") << "a JPEG";
    EXPECT_TRUE(fs::exists("img/p.jpg"));
    EXPECT_EQ(storedPhotoBytes("p", true, false), bmp);
}

}  // namespace

namespace {

TEST_F(Batching, WebReportSendsOneRequestPerRecord) {
    TestHttpServer server;
    server.reply(200, "ok");
    settings.saveType = 2;
    settings.saveRecordUrl = server.url("/rec?card=%s&time=%s&open=%s&dev=%s&door=%s");
    RecordStore s(settings, [](std::unique_ptr<DatabaseJob> job) {
        job->run();
        return true;
    });
    SwipeRecord r = record("123");
    r.openKind = "9";
    r.report.deviceId = "D1";
    r.report.door = "2";
    std::vector<SwipeRecord> batch = {r, record("456")};
    testing::internal::CaptureStdout();
    s.writeBatch(batch);
    testing::internal::GetCapturedStdout();
    std::vector<RecordedRequest> seen = server.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].target.substr(0, 14), "/rec?card=123&");
    EXPECT_NE(seen[0].target.find("&dev=D1&door=2"), std::string::npos);
    EXPECT_NE(seen[0].target.find("&time=" + r.recvTimeText.substr(0, 10) + "%20"), std::string::npos)
        << "spaces and GBK text travel percent-encoded: " << seen[0].target;
}

TEST_F(Batching, TablesAreCreatedOncePerConnectionString) {
    const std::string dsn = "Driver=SQLite3;Database=" + run.file("setup.db");
    const std::string config = run.file("config.ini");
    writeFileBytes(config, "[db]\nenable-white=1\nwhitedb=" + dsn + "\ndbstr=" + dsn +
                               "\ncreate-sqlserver-sql=CREATE TABLE a (x INTEGER);INSERT INTO a VALUES (1);\n");
    initDatabases(0, config);
    EXPECT_EQ(run.logText().find("尝试创建数据库表"), std::string::npos) << "run once, no failure";

    initDatabases(0, config);  // the table exists now: the first statement fails, the insert is not run
    DbConnection connection;
    connection.open(dsn, true);
    DbStream count(connection, "SELECT COUNT(*) FROM a");
    long long rows = 0;
    count >> rows;
    EXPECT_EQ(rows, 1);
    EXPECT_NE(run.logText().find("数据库：白名单数据库"), std::string::npos);
}

}  // namespace

namespace {

TEST_F(Batching, ApplicationThreeBindOrderAndTimestampTime) {
    const std::string dsn = "Driver=SQLite3;Database=" + run.file("app3.db");
    {
        DbConnection c;
        c.open(dsn, true);
        DbStream(c, "CREATE TABLE r3 (t TIMESTAMP, name TEXT, gender TEXT, nation TEXT, address TEXT, card TEXT, "
                    "chip1 TEXT, chip2 TEXT, photo BLOB)");
    }
    static std::string poolDsn;
    poolDsn = dsn;
    ConnectionPool::instance().setConnectionStringSource([](int) { return poolDsn; });
    settings.appId = 3;
    settings.timeAsText = false;
    settings.insertSql = "INSERT INTO r3 VALUES (:t<timestamp>, :a<char[64]>, :b<char[8]>, :c<char[32]>, :d<char[256]>, "
                         ":e<char[32]>, :f<char[32]>, :g<char[32]>, :p<raw_long>)";
    RecordStore s(settings, [](std::unique_ptr<DatabaseJob>) { return true; });
    SwipeRecord r = record("110101199003071234");
    r.stampReceiveTime(std::time_t(1765500000));
    r.name = "N";
    r.gender = "男";
    r.ethnicGroup = "汉";
    r.address = "A";
    r.report.chipSerial = "deadbeef";
    std::vector<SwipeRecord> batch{r};
    s.writeBatch(batch);

    DbConnection c;
    c.open(dsn, true);
    DbStream q(c, "SELECT t, name, gender, nation, address, card, chip1, chip2 FROM r3");
    std::vector<std::string> row(8);
    ASSERT_FALSE(q.eof());
    for (std::string& value : row) q >> value;
    EXPECT_EQ(row[0].substr(0, 19), r.recvTimeText) << "the receive time as a date-time value";
    EXPECT_EQ(std::vector<std::string>(row.begin() + 1, row.end()),
              (std::vector<std::string>{"N", "男", "汉族", "A", "110101199003071234", "deadbeef", "deadbeef"}));
    ConnectionPool::instance().closePool(-1);
    ConnectionPool::instance().setConnectionStringSource(nullptr);
}

TEST_F(Batching, MonitorFileHoldsTheLastRecordOfABatch) {
    SwipeRecord r = record("777");
    writeMonitorFile(r);  // the first time creates ./tmp
    writeMonitorFile(r);
    EXPECT_EQ(readFileBytes("msg.txt"), r.renderText());
}

}  // namespace
