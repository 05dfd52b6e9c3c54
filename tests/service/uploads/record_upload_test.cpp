// The app2 record upload: the body it builds, how it reads the confirmation,
// and the cycle against a real database and a real HTTP server on 127.0.0.1.

#include <cstdlib>
#include <ctime>
#include <curl/curl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <memory>

#include "service/observe/failure_counts.h"
#include "service/store/database_setup.h"
#include "service/uploads/record_upload_body.h"
#include "service/uploads/record_uploader.h"
#include "tests/support/database_backends.h"
#include "tests/support/run_folder.h"
#include "tests/support/test_http_server.h"
#include "utility/config/config_access.h"
#include "utility/db/connection_pool.h"
#include "utility/db/db_connection.h"

using namespace tolvane::store;
using namespace tolvane::uploads;
using tolvane::observe::UploadKind;
using tolvane::observe::failureCounts;

namespace {

// The service reads times as local time of a zone eight hours ahead of UTC.
class ChinaTime {
public:
    ChinaTime() {
        const char* old = std::getenv("TZ");
        if (old) saved_ = old, hadTz_ = true;
        ::setenv("TZ", "CST-8", 1);
        ::tzset();
    }
    ~ChinaTime() {
        if (hadTz_) ::setenv("TZ", saved_.c_str(), 1);
        else ::unsetenv("TZ");
        ::tzset();
    }

private:
    std::string saved_;
    bool hadTz_ = false;
};

// A form body read the way a web service reads it: fields split at "&",
// names from values at the first "=", "+" a blank, "%XX" a byte.
std::map<std::string, std::string> formFields(const std::string& body) {
    auto decoded = [](std::string text) {
        for (char& c : text)
            if (c == '+') c = ' ';
        int length = 0;
        std::unique_ptr<char, decltype(&curl_free)> bytes(
            curl_easy_unescape(nullptr, text.data(), static_cast<int>(text.size()), &length), &curl_free);
        return std::string(bytes.get(), static_cast<std::size_t>(length));
    };
    std::map<std::string, std::string> fields;
    std::size_t start = 0;
    while (start <= body.size()) {
        std::size_t end = body.find('&', start);
        if (end == std::string::npos) end = body.size();
        const std::string field = body.substr(start, end - start);
        const std::size_t equals = field.find('=');
        fields[decoded(field.substr(0, equals))] = equals == std::string::npos ? "" : decoded(field.substr(equals + 1));
        start = end + 1;
    }
    return fields;
}

// The body carries exactly one field, "json", holding `batch`.
void expectBodyCarries(const std::string& body, const std::string& batch) {
    EXPECT_EQ(formFields(body), (std::map<std::string, std::string>{{"json", batch}})) << body;
}

const std::string kConfirmation = std::string("<string xmlns=\"") + kRecordUploadNamespace + "\" />";

TEST(RecordUploadBody, ObjectsInOrderWithTimesAndEscapes) {
    ChinaTime zone;
    struct Case {
        const char* name;
        RecordUploadRow row;
        const char* object;
    } cases[] = {
        {"entry", {7, "30017", "1", "2020-01-01 08:00:00"},
         R"({"code":"M1","card":"30017","dir":1,"time":1577865600000})"},
        {"any other flag is 0", {9, "30021", "2", "2020-01-01 08:00:00"},
         R"({"code":"M1","card":"30021","dir":0,"time":1577865600000})"},
        {"empty time", {1, "1", "1", ""}, R"({"code":"M1","card":"1","dir":1,"time":28800000})"},
        {"time without seconds", {1, "1", "1", "2020-01-01 08:00"}, R"({"code":"M1","card":"1","dir":1,"time":28800000})"},
        {"year before 1900", {1, "1", "1", "1899-12-31 23:59:59"}, R"({"code":"M1","card":"1","dir":1,"time":28800000})"},
        // A QR text with a quote would otherwise break this and every later body.
        {"quote and backslash", {1, "a\"b\\c", "1", ""}, R"({"code":"M1","card":"a\"b\\c","dir":1,"time":28800000})"},
        {"GBK text", {1, "\xD5\xC5", "1", ""}, R"({"code":"M1","card":"\u5f20","dir":1,"time":28800000})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(recordUploadObject("M1", c.row), c.object);
    }
    const std::string batch = recordUploadBatch("M1", {cases[0].row, cases[1].row});
    EXPECT_EQ(batch, std::string(cases[0].object) + "," + cases[1].object);
    expectBodyCarries(recordUploadBody(batch), batch);
    EXPECT_EQ(recordUploadBatch("M1", {}), "");
    EXPECT_EQ(recordUploadBody(""), "");
}

// QR texts are whatever the code held: the form's own signs in them must
// arrive as they were read.
TEST(RecordUploadBody, TheFormBodyDecodesToTheRecordsAsRead) {
    const struct {
        const char* what;
        std::string card;
    } cases[] = {
        {"field separator", "a&b=c"},
        {"plus", "1+1"},
        {"percent", "100%25"},
        {"all and blanks", "https://x.example/q?a=1&b=2+3 %zz"},
        {"GBK text", "\xD5\xC5&\xC8\xFD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string batch = recordUploadBatch("M&1", {{7, c.card, "1", ""}});
        expectBodyCarries(recordUploadBody(batch), batch);
    }
}

TEST(RecordUploadBody, ConfirmationIsTheEmptyElementAnywhereInTheReply) {
    struct Case {
        std::string reply;
        bool confirmed;
    } cases[] = {
        {kConfirmation, true},
        {"<?xml version=\"1.0\"?>\r\n" + kConfirmation + "\r\n<!-- ok -->", true},
        {"<string xmlns=\"http://example.org/\" />", false},
        {std::string("<string xmlns=\"") + kRecordUploadNamespace + "\"/>", false},
        {"", false},
        {"HTTP 500 internal error", false},
    };
    for (const Case& c : cases) EXPECT_EQ(recordUploadConfirmed(c.reply), c.confirmed) << c.reply;
}

std::string currentDsn;
std::string testDsn(int) { return currentDsn; }

class RecordUpload : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        currentDsn = freshDatabase(GetParam(), run);
        ConnectionPool::instance().setConnectionStringSource(testDsn);
        writeShippedConfig(GetParam(), SOURCE_DIR, currentDsn, config);
        writeString("app2", "code", "M1", config);
        writeString("app2", "upload-url", server.url("/upload"), config);
        writeString("app2", "lastId", "5", config);
        initDatabases(0, config);
    }
    void TearDown() override {
        ConnectionPool::instance().closePool(-1);
        ConnectionPool::instance().setConnectionStringSource(nullptr);
    }
    // A stored record; `settled` ones were written long enough ago that no
    // transaction with a smaller id can still be open.
    void store(long long id, const std::string& card, const std::string& direction, bool settled = true) {
        DbConnection connection;
        connection.open(currentDsn, true);
        const bool postgres = GetParam() == Backend::Postgres;
        DbStream insert(connection, std::string("INSERT INTO records (id, card_no, direction, swipe_time") +
                                        (postgres ? ", inserted_at" : "") +
                                        ") VALUES (:id<int>, :card<char[32]>, :dir<char[8]>, '2020-01-01 08:00:00'" +
                                        (postgres ? (settled ? ", now() - interval '1 minute'" : ", now()") : "") +
                                        ")");
        insert << id << card << direction;
    }
    std::vector<std::string> bodies() {
        std::vector<std::string> sent;
        for (const RecordedRequest& r : server.requests()) sent.push_back(r.body);
        return sent;
    }

    ChinaTime zone;
    RunFolder run;
    std::string config = run.file("config.ini");
    TestHttpServer server;
};

TEST_P(RecordUpload, TheCursorMovesOnlyWithTheServicesConfirmation) {
    store(3, "30003", "1");  // before the cursor
    store(7, "30017", "1");
    store(9, "30021", "0");
    const std::string batch =
        R"({"code":"M1","card":"30017","dir":1,"time":1577865600000},)"
        R"({"code":"M1","card":"30021","dir":0,"time":1577865600000})";
    const std::string body = recordUploadBody(batch);
    expectBodyCarries(body, batch);
    RecordUploader uploader(2, 0, config);
    const auto uploadFailures = [] { return failureCounts().uploadFailures(UploadKind::App2); };
    const std::uint64_t failuresBefore = uploadFailures();

    server.reply(500, "server error");
    uploader.runCycle();
    EXPECT_EQ(readInt("app2", "lastId", 0, config), 5);
    EXPECT_EQ(uploader.cursor(), 5);
    EXPECT_EQ(uploadFailures(), failuresBefore + 1) << "the metrics count the unconfirmed upload";

    server.reply(200, "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n" + kConfirmation + "\n");
    uploader.runCycle();  // the unconfirmed batch again
    EXPECT_EQ(readInt("app2", "lastId", 0, config), 9);
    EXPECT_EQ(uploadFailures(), failuresBefore + 1);
    EXPECT_EQ(bodies(), (std::vector<std::string>{body, body}));

    uploader.runCycle();  // nothing new: nothing sent
    EXPECT_EQ(bodies().size(), 2u);
    EXPECT_NE(run.logText().find("app2数据上报，最新上传索引=9"), std::string::npos);

    for (const RecordedRequest& r : server.requests()) {
        EXPECT_EQ(r.method, "POST");
        EXPECT_EQ(r.target, "/upload");
    }
}

// Ids past 32 bits: a cursor that could not hold them stayed below and sent
// the same rows at every cycle.
TEST_P(RecordUpload, IdsPastThirtyTwoBitsMoveTheCursor) {
    if (GetParam() == Backend::Postgres) GTEST_SKIP() << "the PostgreSQL sample's ids are 32-bit integers";
    store(2147483648LL, "30017", "1");
    store(2147483650LL, "30021", "0");
    server.reply(200, "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n" + kConfirmation + "\n");
    RecordUploader uploader(2, 0, config);
    uploader.runCycle();
    EXPECT_EQ(readString("app2", "lastId", "", 32, config), "2147483650");
    uploader.runCycle();
    RecordUploader(2, 0, config).runCycle();  // as after a restart
    EXPECT_EQ(bodies().size(), 1u) << "sent once";
}

TEST_P(RecordUpload, NothingHappensOutsideTheProfileOrWithoutAMachineCode) {
    store(7, "30017", "1");
    server.reply(200, kConfirmation);
    RecordUploader(1, 0, config).runCycle();
    EXPECT_TRUE(bodies().empty());

    writeString("app2", "code", "", config);
    RecordUploader(2, 0, config).runCycle();
    EXPECT_TRUE(bodies().empty());
    EXPECT_NE(run.logText().find("app2没有配置机器码"), std::string::npos);
}

TEST_P(RecordUpload, AFaultyQueryIsPrintedAndSendsNothing) {
    store(7, "30017", "1");
    writeString("app2", "loadstr", "SELECT id FROM no_such_table WHERE id > :lastId<int>", config);
    testing::internal::CaptureStdout();
    RecordUploader(2, 0, config).runCycle();
    const std::string console = testing::internal::GetCapturedStdout();
    // One line, "ERROR:" and the driver's text; the whole report goes to the run log.
    const std::size_t line = console.find("ERROR:");
    ASSERT_NE(line, std::string::npos);
    const std::string text = console.substr(line + 6, console.find('\n', line) - line - 6);
    EXPECT_NE(text.find("no_such_table"), std::string::npos) << console;
    EXPECT_EQ(console.find("SQLTEXT:"), std::string::npos) << console;
    EXPECT_EQ(console.find("Exception Handled at"), std::string::npos) << console;
    EXPECT_NE(run.logText().find("SQLTEXT: SELECT id FROM no_such_table"), std::string::npos);
    EXPECT_TRUE(bodies().empty());
}

// PostgreSQL hands out ids when a transaction starts and shows rows when it
// commits: a young row may have a smaller id still uncommitted, so the
// shipped query leaves young rows for a later cycle instead of moving the
// cursor past that id.
TEST_P(RecordUpload, YoungRowsWaitWhereIdsCommitOutOfOrder) {
    if (GetParam() != Backend::Postgres) GTEST_SKIP() << "SQLite writes one transaction at a time";
    store(7, "30017", "1");
    store(8, "30018", "1", false);
    server.reply(200, kConfirmation);
    RecordUploader(2, 0, config).runCycle();
    ASSERT_EQ(bodies().size(), 1u);
    EXPECT_NE(bodies()[0].find("30017"), std::string::npos);
    EXPECT_EQ(bodies()[0].find("30018"), std::string::npos);
    EXPECT_EQ(readInt("app2", "lastId", 0, config), 7);
}

INSTANTIATE_TEST_SUITE_P(Backends, RecordUpload, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         [](const auto& info) { return backendName(info.param); });

}  // namespace
