// The console's record history against the shipped records table.

#include "service/web/records_query.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <sstream>
#include <vector>

#include "service/store/database_setup.h"
#include "service/web/records_csv.h"
#include "service/web/web_console.h"
#include "tests/support/database_backends.h"
#include "tests/support/run_folder.h"
#include "utility/text/charset.h"

using namespace tolvane::web;

namespace {

using Params = std::map<std::string, std::string>;

// Unwraps a parse the caller expects to succeed. std::get throws std::bad_variant_access when the
// parse returned a ParameterError, so a test that passes bad input fails at once instead of
// reading some filter.
const RecordsFilter& filterOf(const std::variant<RecordsFilter, ParameterError>& parsed) {
    return std::get<RecordsFilter>(parsed);
}

// Each case either parses or must report exactly the parameter at fault. With "from" after "to" it
// is "from" that is named, and an unknown key such as "nmae" is reported under its own spelling. A
// limit of 500 is accepted while 501, 0 and -5 are refused, and a 300-character number is refused.
TEST(RecordsFilterParse, BadParametersAreNamed) {
    const struct {
        Params params;
        const char* badParameter;  // nullptr: accepted
    } cases[] = {
        {{}, nullptr},
        {{{"from", "2026-12-01"}, {"to", "2026-12-13 10:00:00"}, {"limit", "500"}, {"cursor", "77"}}, nullptr},
        {{{"from", "2026-12-01T08:00:00"}, {"outcome", "refuse"}}, nullptr},
        {{{"from", "2026-12-13"}, {"to", "2026-12-01"}}, "from"},
        {{{"from", "13/12/2026"}}, "from"},
        {{{"to", "2026-12-13 25"}}, "to"},
        {{{"limit", "501"}}, "limit"},
        {{{"limit", "0"}}, "limit"},
        {{{"limit", "-5"}}, "limit"},
        {{{"cursor", "abc"}}, "cursor"},
        {{{"outcome", "maybe"}}, "outcome"},
        {{{"nmae", "x"}}, "nmae"},
        {{{"name", "\xFF\xFE"}}, "name"},
        {{{"number", std::string(300, '1')}}, "number"},
    };
    for (const auto& c : cases) {
        const auto parsed = parseRecordsFilter(c.params);
        if (!c.badParameter) {
            EXPECT_TRUE(std::holds_alternative<RecordsFilter>(parsed));
            continue;
        }
        // ASSERT rather than EXPECT, so the std::get below is never reached with the wrong
        // alternative; the message shows which parameter was expected.
        ASSERT_TRUE(std::holds_alternative<ParameterError>(parsed)) << c.badParameter;
        EXPECT_EQ(std::get<ParameterError>(parsed).parameter, c.badParameter);
    }
    // A date-only bound widens to the whole day: "from" becomes midnight and "to" becomes
    // 23:59:59. So from and to on the same date select that one day instead of an empty range.
    const RecordsFilter day = filterOf(parseRecordsFilter({{"from", "2026-12-01"}, {"to", "2026-12-01"}}));
    EXPECT_EQ(day.from, "2026-12-01 00:00:00");
    EXPECT_EQ(day.to, "2026-12-01 23:59:59");
    // The request carries the name as UTF-8 bytes. Per the message, the filter holds it in the
    // encoding the records table stores, so it can be bound against stored rows as it stands.
    const RecordsFilter named = filterOf(parseRecordsFilter({{"name", "\xE5\xBC\xA0\xE4\xB8\x89"}}));
    EXPECT_EQ(named.name, "张三") << "kept as the GBK the table holds";
}

// A cell holding a comma, a double quote or a newline is wrapped in quotes, with inner quotes
// doubled. A cell starting with =, +, - or @ gets a leading apostrophe so a spreadsheet shows it
// as text. The HYPERLINK case needs both: the apostrophe goes inside the surrounding quotes. An
// empty cell stays empty.
TEST(RecordsCsv, CellsAreQuotedAndFormulasDefused) {
    const struct {
        const char* cell;
        const char* expected;
    } cases[] = {
        {"plain", "plain"},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\nlines", "\"two\nlines\""},
        {"=1+1", "'=1+1"},
        {"+1", "'+1"},
        {"-1", "'-1"},
        {"@SUM(A1)", "'@SUM(A1)"},
        {"=HYPERLINK(\"x\",\"y\")", "\"'=HYPERLINK(\"\"x\"\",\"\"y\"\")\""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(csvCell(c.cell), c.expected) << c.cell;
    // The header starts with the UTF-8 byte order mark (EF BB BF), which lets spreadsheet programs
    // read the export as UTF-8.
    EXPECT_EQ(csvHeader().substr(0, 3), "\xEF\xBB\xBF");
}

// Runs against each backend. Every test gets a fresh database in its own run folder, built by the
// service's own setup from the shipped config, so the records table has the schema the service
// uses.
class StoredRecordsTable : public ::testing::TestWithParam<Backend> {
protected:
    // Order matters here: the database must exist before the config naming it is written, and the
    // tables are created from that config before the test connection opens.
    void SetUp() override {
        dsn = freshDatabase(GetParam(), run);
        writeShippedConfig(GetParam(), SOURCE_DIR, dsn, run.file("config.ini"));
        tolvane::store::initDatabases(0, run.file("config.ini"));
        connection.open(dsn, true);
    }
    // Rows in the store's column order; the photo only for identity cards.
    void insert(const std::string& time, const std::string& name, const std::string& number, const std::string& info,
                const std::string& resultText, const std::string& controllerResult, const std::string& photo = "") {
        // The id is not inserted, so the table assigns it. Rows inserted in order get ids 1, 2, 3,
        // and the expected id lists below depend on that.
        DbStream row(connection,
                     "INSERT INTO records (swipe_time, name, card_no, info, result_text, ctrl_result, photo) VALUES "
                     "(:t<char[32]>, :n<char[64]>, :c<char[64]>, :i<char[256]>, :r<char[256]>, :k<char[16]>, "
                     ":p<raw_long>)");
        // An empty photo is bound when there is none; such rows later report no photo (see record
        // 5).
        DbLongRaw bytes{photo};
        // The values must stream in the same order as the placeholders in the statement.
        row << time << name << number << info << resultText << controllerResult << bytes;
    }
    std::vector<long long> ids(const RecordsPage& page) {
        std::vector<long long> result;
        for (const auto& row : page.rows) result.push_back(row.id);
        return result;
    }
    // Throws through filterOf if the params do not parse, so only valid filters reach
    // queryRecords.
    RecordsFilter filter(const Params& params) { return filterOf(parseRecordsFilter(params)); }

    // Members are destroyed in reverse order: the connection closes first, and the run folder that
    // holds the database goes last.
    RunFolder run;
    std::string dsn;
    DbConnection connection;
};

// Newest first, paged by the id; the outcome is the effective verdict, the
// filters are bound (a quote in a name is a name, not SQL).
TEST_P(StoredRecordsTable, PagesNewestFirstAndFiltersByEveryField) {
    // Five rows with ids 1 to 5. The expected verdicts combine both result fields: row 2 ("无",
    // "4") is refused while row 3 ("正常;", "4") passes, and row 4 ("黑名单;", "0") is refused. Rows 1
    // and 5 pass.
    insert("2026-12-01 08:00:00", "张三", "11110001", "东门-1.2.3.4:5", "无", "0");
    insert("2026-12-01 09:00:00", "李四", "11110002", "东门-1.2.3.4:5", "无", "4");
    insert("2026-12-02 08:00:00", "张三", "11110001", "西门-1.2.3.9:5", "正常;", "4");
    insert("2026-12-03 08:00:00", "O'Brien", "11110003", "西门-1.2.3.9:5", "黑名单;", "0", "JPEGBYTES");
    insert("2026-12-03 09:00:00", "张三", "11110001", "东门-1.2.3.4:5", "无", "0");

    // With no filter, every row comes back ordered by id, highest first; no cursor is given
    // because nothing is left.
    const RecordsPage all = queryRecords(connection, filter({}));
    EXPECT_EQ(ids(all), (std::vector<long long>{5, 4, 3, 2, 1}));
    EXPECT_FALSE(all.nextCursor);

    // With a limit of 2, the first page is 5 and 4. Its cursor is exclusive, so the next page
    // starts below it with 3 and 2.
    const RecordsPage first = queryRecords(connection, filter({{"limit", "2"}}));
    EXPECT_EQ(ids(first), (std::vector<long long>{5, 4}));
    ASSERT_TRUE(first.nextCursor);
    const RecordsPage second =
        queryRecords(connection, filter({{"limit", "2"}, {"cursor", std::to_string(*first.nextCursor)}}));
    EXPECT_EQ(ids(second), (std::vector<long long>{3, 2}));

    const struct {
        Params params;
        std::vector<long long> expected;
    } cases[] = {
        {{{"name", "\xE5\xBC\xA0\xE4\xB8\x89"}}, {5, 3, 1}},
        {{{"name", "O'Brien"}}, {4}},
        {{{"name", "x' OR '1'='1"}}, {}},
        {{{"number", "11110002"}}, {2}},
        {{{"device", "1.2.3.9"}}, {4, 3}},
        {{{"from", "2026-12-02"}, {"to", "2026-12-02"}}, {3}},
        {{{"outcome", "pass"}}, {5, 3, 1}},
        {{{"outcome", "refuse"}}, {4, 2}},
        {{{"outcome", "refuse"}, {"limit", "1"}}, {4}},
    };
    for (const auto& c : cases) EXPECT_EQ(ids(queryRecords(connection, filter(c.params))), c.expected);

    // An outcome filter that matches little stops at the scan cap, with a cursor to go on from.
    const RecordsPage capped = queryRecords(connection, filter({{"outcome", "refuse"}, {"cursor", "4"}}), 1);
    // With a scan cap of 1, starting below cursor 4 reads only row 3, which passed. No row is
    // returned, but the cursor moves to 3 so the caller can go on.
    EXPECT_TRUE(capped.rows.empty());
    EXPECT_EQ(capped.nextCursor, std::optional<long long>(3));
    // Resuming below 3 reaches row 2, a refusal, within the one-row cap.
    const RecordsPage next = queryRecords(connection, filter({{"outcome", "refuse"}, {"cursor", "3"}}), 1);
    EXPECT_EQ(ids(next), std::vector<long long>{2});

    // The details tell whether a photo exists, while recordPhoto returns its bytes. recordPhoto
    // gives an empty optional both for a row without a photo and for an unknown id.
    const auto four = recordById(connection, 4);
    ASSERT_TRUE(four);
    EXPECT_EQ(four->record.name, "O'Brien");
    EXPECT_TRUE(four->hasPhoto);
    EXPECT_FALSE(recordById(connection, 99));
    EXPECT_EQ(recordPhoto(connection, 4), std::optional<std::string>("JPEGBYTES"));
    EXPECT_FALSE(recordPhoto(connection, 5)) << "no photo";
    EXPECT_FALSE(recordPhoto(connection, 99));

    // The export line carries the verdict and reads back as UTF-8.
    const std::string line = csvLine(*four);
    // An rfind at position 0 tests for a prefix. The order is id, time, name and number, and
    // "O'Brien" is not quoted because it has no comma or double quote.
    EXPECT_EQ(line.rfind("4,2026-12-03 08:00:00,O'Brien,11110003,", 0), 0u) << line;
    EXPECT_NE(line.find(",refuse,blacklisted,"), std::string::npos) << line;
    // The export's text is checked as UTF-8.
    EXPECT_TRUE(isValidUtf8(line));
}

// The console's record calls as the server runs them: JSON errors name the
// parameter, an unknown id is a 404, the export holds every matching row.
TEST_P(StoredRecordsTable, RecordRoutesAnswerAsTheApiSays) {
    // Seven rows one second apart; the single-digit i keeps the time well formed. Odd i stores "0"
    // (pass) and even i stores "4" (refuse). Only row 7 has a photo.
    for (int i = 1; i <= 7; ++i)
        insert("2026-12-01 08:00:0" + std::to_string(i), "n" + std::to_string(i), "2000000" + std::to_string(i),
               "东门", "无", i % 2 ? "0" : "4", i == 7 ? "PHOTO" : "");
    WebRouter router;
    // The routes get the DSN through a callable and are given a 10-second query limit.
    addRecordRoutes(router, [this] { return dsn; }, std::chrono::seconds(10));
    // Builds the request as the server would after matching: the path parameters the router
    // extracted, such as {id}, are copied into it.
    auto call = [&](const std::string& path, const Params& query) {
        const WebRouter::Match match = router.match("GET", path);
        EXPECT_TRUE(match.handler) << path;
        WebRequest request;
        request.method = "GET";
        request.path = path;
        request.query = query;
        request.params = match.params;
        return (*match.handler)(request);
    };
    auto json = [](const WebResponse& response) {
        Json::Value value;
        std::istringstream(response.body) >> value;
        return value;
    };

    // A limit of 3 gives rows 7, 6 and 5. Row 6 (無-text "无", controller "4") carries reason
    // not_in_list. next_cursor is 5, the lowest id served, since the cursor is exclusive.
    const WebResponse page = call("/api/v1/records", {{"limit", "3"}});
    ASSERT_EQ(page.status, 200) << page.body;
    const Json::Value body = json(page);
    ASSERT_EQ(body["records"].size(), 3u);
    EXPECT_EQ(body["records"][0]["id"].asInt64(), 7);
    EXPECT_EQ(body["records"][0]["outcome"].asString(), "pass");
    EXPECT_TRUE(body["records"][0]["has_photo"].asBool());
    EXPECT_EQ(body["records"][1]["reason_code"].asString(), "not_in_list");
    EXPECT_EQ(body["next_cursor"].asInt64(), 5);

    // Every error body names the parameter. An unknown id gives 404 and a non-numeric id gives
    // 400. Record 6 exists but has no photo, so its photo route answers 404 on "id". The export
    // refuses outcome "all".
    const struct {
        const char* path;
        Params query;
        int status;
        const char* parameter;
    } errors[] = {
        {"/api/v1/records", {{"limit", "501"}}, 400, "limit"},
        {"/api/v1/records", {{"from", "2026-12-02"}, {"to", "2026-12-01"}}, 400, "from"},
        {"/api/v1/records/99", {}, 404, "id"},
        {"/api/v1/records/x7", {}, 400, "id"},
        {"/api/v1/records/6/photo", {}, 404, "id"},
        {"/api/v1/records.csv", {{"outcome", "all"}}, 400, "outcome"},
    };
    for (const auto& e : errors) {
        const WebResponse response = call(e.path, e.query);
        EXPECT_EQ(response.status, e.status) << e.path;
        EXPECT_EQ(json(response)["parameter"].asString(), e.parameter) << e.path;
    }

    const WebResponse details = call("/api/v1/records/2", {});
    EXPECT_EQ(json(details)["number"].asString(), "20000002");
    // The photo is served raw with a JPEG content type.
    const WebResponse photo = call("/api/v1/records/7/photo", {});
    EXPECT_EQ(photo.contentType, "image/jpeg");
    EXPECT_EQ(photo.body, "PHOTO");

    // The export ignores limit. With limit 1 it still yields every passed row: 7, 5, 3 and 1.
    const WebResponse csv = call("/api/v1/records.csv", {{"outcome", "pass"}, {"limit", "1"}});
    ASSERT_EQ(csv.status, 200);
    ASSERT_TRUE(csv.parts) << "the export is sent as it is made";
    std::string text = csv.body;
    // parts appends the next chunk to the string it is given and returns whether more follow. The
    // loop gathers the whole file after the body.
    for (bool more = true; more;) more = csv.parts(text);
    std::vector<std::string> ids;
    std::istringstream lines(text);
    std::string line;
    std::getline(lines, line);  // the header
    while (std::getline(lines, line)) ids.push_back(line.substr(0, line.find(',')));
    EXPECT_EQ(ids, (std::vector<std::string>{"7", "5", "3", "1"})) << "every passed row, whatever the page size";
}

// A database that cannot be reached is a 503, not a crash, an empty page or
// a download that breaks off at once.
TEST(RecordRoutes, AnUnreachableDatabaseIsA503) {
    // SQLite cannot create a file in a missing folder. All three routes answer 503, the export
    // included, so its database is reached before the response is returned.
    WebRouter router;
    addRecordRoutes(router, [] { return std::string("Driver=SQLite3;Database=/no/such/folder/x.db"); },
                    std::chrono::seconds(10));
    for (const char* path : {"/api/v1/records", "/api/v1/records.csv", "/api/v1/records/1"}) {
        const WebRouter::Match match = router.match("GET", path);
        WebRequest request;
        request.method = "GET";
        request.path = path;
        request.params = match.params;
        EXPECT_EQ((*match.handler)(request).status, 503) << path;
    }
}

// The export holds one page of rows in memory at a time, however many match.
TEST_P(StoredRecordsTable, TheExportIsMadeOnePageAtATime) {
    // All 1203 inserts go in one transaction and are committed before the routes open their own
    // connection, so those rows are visible to it.
    connection.setAutoCommit(false);
    for (int i = 0; i < 1203; ++i) insert("2026-12-01 08:00:00", "n", std::to_string(30000000 + i), "d", "无", "0");
    connection.commit();
    WebRouter router;
    addRecordRoutes(router, [this] { return dsn; }, std::chrono::seconds(10));
    WebRequest request;
    request.method = "GET";
    request.path = "/api/v1/records.csv";
    // Only the parts are counted, not csv.body. Their newline total equals the row count, so the
    // header travels in the body.
    const WebResponse csv = (*router.match("GET", request.path).handler)(request);
    std::size_t lines = 0, parts = 0, largestPart = 0;
    for (bool more = true; more;) {
        std::string part;
        more = csv.parts(part);
        ++parts;
        const auto partLines = static_cast<std::size_t>(std::count(part.begin(), part.end(), '\n'));
        largestPart = std::max(largestPart, partLines);
        lines += partLines;
    }
    EXPECT_EQ(lines, 1203u);
    // No part holds more than one page of rows. Needing at least three parts for 1203 rows shows
    // the export does not arrive as one block.
    EXPECT_LE(largestPart, static_cast<std::size_t>(kMaxRecordsPage));
    EXPECT_GE(parts, 3u);
}

// A query the database takes too long over is cancelled at the limit: the
// JSON calls answer 503 saying so, the export breaks off.
TEST_P(StoredRecordsTable, AQueryOverTheTimeLimitIsCancelled) {
    // One row with a photo, so each route would have data to return if it were not slowed down.
    insert("2026-12-01 08:00:00", "n", "20000001", "d", "无", "0", "PHOTO");
    {
        // The scope ends the ALTER statement before the view is created.
        DbStream rename(connection, "ALTER TABLE records RENAME TO records_kept");
    }
    // A view named records now stands in front of the renamed table. The backend-specific slow
    // condition makes every query the routes run against it take too long.
    DbStream slow(connection, "CREATE VIEW records AS SELECT * FROM records_kept WHERE " + slowCondition(GetParam()));
    WebRouter router;
    // A one-second limit, which the error text quotes as "1 s".
    addRecordRoutes(router, [this] { return dsn; }, std::chrono::seconds(1));
    auto call = [&](const std::string& path) {
        const WebRouter::Match match = router.match("GET", path);
        WebRequest request;
        request.method = "GET";
        request.path = path;
        request.params = match.params;
        return (*match.handler)(request);
    };
    for (const char* path : {"/api/v1/records", "/api/v1/records/1", "/api/v1/records/1/photo"}) {
        const WebResponse response = call(path);
        EXPECT_EQ(response.status, 503) << path;
        EXPECT_NE(response.body.find("timed out after 1 s"), std::string::npos) << path << ": " << response.body;
    }
    // The export still returns a response with parts. The timeout surfaces as a DbError thrown by
    // the first parts call, so the download breaks off instead of answering 503.
    const WebResponse csv = call("/api/v1/records.csv");
    ASSERT_TRUE(csv.parts);
    std::string part;
    EXPECT_THROW(csv.parts(part), DbError);
}

// Every fixture test runs on both SQLite and Postgres, named by backendName.
INSTANTIATE_TEST_SUITE_P(Backends, StoredRecordsTable, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         [](const auto& info) { return backendName(info.param); });

}  // namespace
