/*
 * Turns a console query string into a RecordsFilter and reads matching rows of the records table
 * on the caller's connection, newest id first. parseRecordsFilter checks every parameter and
 * converts the text filters to GBK. recordsWhere turns the set fields into bound conditions.
 * queryRecords runs those conditions in batches below a cursor id and applies the pass/refuse
 * filter in code, because the verdict comes from effectiveVerdict and not from a column.
 * recordById and recordPhoto read a single row by its id.
 */
#include "service/web/records_query.h"

#include <cctype>
#include <cstdlib>
#include <set>

#include "utility/record/swipe_verdict.h"
#include "utility/text/charset.h"

namespace tolvane::web {

namespace {

// readRow reads these columns in exactly this order: list_memo15 and list_memo9 fill listCategory
// and listContact. The last column is a 0/1 photo flag, so page queries never fetch the photo
// bytes.
const char* const kColumns =
    "id, swipe_time, name, gender, ethnic, birth_date, address, card_no, authority, valid_from, valid_to, info, "
    "result_text, open_kind, ctrl_result, direction, reader, door, extra_text, list_memo15, list_memo9, "
    "CASE WHEN photo IS NULL OR LENGTH(photo) = 0 THEN 0 ELSE 1 END";

// Rows read per statement while an outcome filter thins them out.
constexpr int kScanBatch = 500;

bool digitsAt(const std::string& text, std::size_t at, std::size_t count) {
    if (at + count > text.size()) return false;
    for (std::size_t i = at; i < at + count; ++i)
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    return true;
}

// "YYYY-MM-DD", "YYYY-MM-DD HH:MM:SS" or "YYYY-MM-DDTHH:MM:SS" as the stored
// text compares; a date alone takes `dayTime`.
std::optional<std::string> storedTime(const std::string& text, const char* dayTime) {
    // Only the shape is checked, not the ranges of month, day or hour. Every accepted value is
    // zero-padded and fixed-width, so comparing it as a string against swipe_time orders it by
    // time.
    const bool date = text.size() >= 10 && digitsAt(text, 0, 4) && text[4] == '-' && digitsAt(text, 5, 2) &&
                      text[7] == '-' && digitsAt(text, 8, 2);
    if (!date) return std::nullopt;
    if (text.size() == 10) return text + " " + dayTime;
    const bool time = text.size() == 19 && (text[10] == ' ' || text[10] == 'T') && digitsAt(text, 11, 2) &&
                      text[13] == ':' && digitsAt(text, 14, 2) && text[16] == ':' && digitsAt(text, 17, 2);
    if (!time) return std::nullopt;
    return text.substr(0, 10) + " " + text.substr(11);
}

std::optional<long long> positiveNumber(const std::string& text, long long most) {
    // At most 18 digits keep atoll inside the range of long long. Leading zeros pass, so 007 gives
    // 7, while 0 fails the lower bound.
    if (text.empty() || text.size() > 18) return std::nullopt;
    for (char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    const long long value = std::atoll(text.c_str());
    if (value < 1 || value > most) return std::nullopt;
    return value;
}

StoredRecordRow readRow(DbStream& query) {
    StoredRecordRow row;
    SwipeRecord& r = row.record;
    // Starting from the blank record gives every field without a column here its blank value.
    r = SwipeRecord::blank();
    int photo = 0;
    query >> row.id >> r.recvTimeText >> r.name >> r.gender >> r.ethnicGroup >> r.birthDate >> r.address >>
        r.cardNo >> r.authority >> r.validFrom >> r.validTo >> r.info >> r.resultText >> r.openKind >>
        r.report.ctrlResult >> r.report.direction >> r.report.reader >> r.report.door >> r.extraText >>
        r.report.listCategory >> r.report.listContact >> photo;
    row.hasPhoto = photo != 0;
    return row;
}

bool matchesOutcome(const RecordsFilter& filter, const SwipeRecord& record) {
    return !filter.passed || effectiveVerdict(record).passed == *filter.passed;
}

}  // namespace

std::optional<long long> parseRecordId(const std::string& text) {
    return positiveNumber(text, 999999999999999999LL);
}

std::variant<RecordsFilter, ParameterError> parseRecordsFilter(const std::map<std::string, std::string>& params) {
    // Every key and value is checked against these rules before any value is parsed, so an unknown
    // or oversized parameter is reported ahead of a badly formed one. Among several bad keys, the
    // first in the map's sorted order is named.
    static const std::set<std::string> known = {"from", "to", "name", "number", "device", "outcome", "limit", "cursor"};
    RecordsFilter filter;
    for (const auto& [key, value] : params) {
        if (!known.count(key)) return ParameterError{key, "unknown parameter"};
        if (!isValidUtf8(value)) return ParameterError{key, "not UTF-8"};
        if (value.size() > 256) return ParameterError{key, "longer than 256 bytes"};
    }
    // An empty value counts as absent, so from= or outcome= sets no filter.
    auto text = [&](const char* key) {
        const auto found = params.find(key);
        return found == params.end() ? std::string() : found->second;
    };
    if (!text("from").empty()) {
        const auto from = storedTime(text("from"), "00:00:00");
        if (!from) return ParameterError{"from", "expected YYYY-MM-DD or YYYY-MM-DD HH:MM:SS"};
        filter.from = *from;
    }
    if (!text("to").empty()) {
        const auto to = storedTime(text("to"), "23:59:59");
        if (!to) return ParameterError{"to", "expected YYYY-MM-DD or YYYY-MM-DD HH:MM:SS"};
        filter.to = *to;
    }
    if (!filter.from.empty() && !filter.to.empty() && filter.from > filter.to)
        return ParameterError{"from", "after to"};
    // The text filters are converted to GBK so they compare byte for byte with the stored texts.
    filter.name = utf8ToGbk(text("name"));
    filter.number = utf8ToGbk(text("number"));
    filter.device = utf8ToGbk(text("device"));
    const std::string outcome = text("outcome");
    if (outcome == "pass") filter.passed = true;
    else if (outcome == "refuse") filter.passed = false;
    else if (!outcome.empty()) return ParameterError{"outcome", "expected pass or refuse"};
    if (!text("limit").empty()) {
        const auto limit = positiveNumber(text("limit"), kMaxRecordsPage);
        if (!limit) return ParameterError{"limit", "expected 1 to " + std::to_string(kMaxRecordsPage)};
        filter.limit = static_cast<int>(*limit);
    }
    if (!text("cursor").empty()) {
        filter.cursor = parseRecordId(text("cursor"));
        if (!filter.cursor) return ParameterError{"cursor", "expected a record id"};
    }
    return filter;
}

namespace {

// Only the conditions asked for, each with bound values: a condition that
// is always there ("swipe_time >= ''", "'' = '' OR name = ...") makes the
// planner read the table through that index and sort all of it for every page.
struct RecordsWhere {
    std::string sql;                  // each condition with a leading " AND "
    std::vector<std::string> values;  // in placeholder order, after the cursor
};

RecordsWhere recordsWhere(const RecordsFilter& filter) {
    RecordsWhere where;
    auto add = [&](const char* condition, const std::string& value) {
        where.sql += " AND ";
        where.sql += condition;
        where.values.push_back(value);
    };
    // Values are pushed in the order their placeholders appear, which is the order queryRecords
    // binds them after the cursor.
    if (!filter.from.empty()) add("swipe_time >= :from<char[32]>", filter.from);
    if (!filter.to.empty()) add("swipe_time <= :to<char[32]>", filter.to);
    if (!filter.name.empty()) add("name = :name<char[256]>", filter.name);
    if (!filter.number.empty()) add("card_no = :number<char[256]>", filter.number);
    // The device text is wrapped in % on both sides, so any record whose info contains it matches.
    if (!filter.device.empty()) add("info LIKE :device<char[300]>", "%" + filter.device + "%");
    return where;
}

}  // namespace

RecordsPage queryRecords(DbConnection& connection, const RecordsFilter& filter, int scanCap) {
    // The limit is a number of ours, checked above, so it may stand in the text.
    const int batch = filter.passed ? kScanBatch : filter.limit + 1;
    const RecordsWhere where = recordsWhere(filter);
    auto statement = [&](bool fromNewest) {
        // The first statement has no id bound; later statements, and any request given a cursor,
        // read only ids below it.
        std::string conditions = fromNewest ? std::string() : " AND id < :below<bigint>";
        conditions += where.sql;
        // substr(4) drops the first " AND" but keeps its space, so " AND id < :below" becomes "
        // WHERE id < :below".
        if (!conditions.empty()) conditions = " WHERE" + conditions.substr(4);
        return std::string("SELECT ") + kColumns + " FROM records" + conditions + " ORDER BY id DESC LIMIT " +
               std::to_string(batch);
    };
    RecordsPage page;
    std::optional<long long> below = filter.cursor;
    int scanned = 0;
    for (;;) {
        DbStream query(connection, statement(!below));
        if (below) query << *below;
        for (const std::string& value : where.values) query << value;
        int read = 0;
        while (!query.eof()) {
            StoredRecordRow row = readRow(query);
            ++read;
            ++scanned;
            if (matchesOutcome(filter, row.record)) {
                // A further match after the page is full proves that more rows exist. The cursor
                // is then the last kept row's id, so the next page starts with that match.
                if (static_cast<int>(page.rows.size()) == filter.limit) {
                    page.nextCursor = page.rows.back().id;
                    return page;
                }
                page.rows.push_back(row);
            }
            // The bound also advances over non-matching rows, so the next statement resumes after
            // everything already read.
            below = row.id;
            // scanned counts across all statements. With the default cap of 5000 and an outcome
            // filter, at most ten batches are read before a short page returns with a cursor.
            if (scanned >= scanCap) {
                page.nextCursor = below;
                return page;
            }
        }
        // A short batch means the table is exhausted, so no cursor is set even when the page is
        // not full.
        if (read < batch) return page;  // the table has no older rows
    }
}

std::optional<StoredRecordRow> recordById(DbConnection& connection, long long id) {
    DbStream query(connection, std::string("SELECT ") + kColumns + " FROM records WHERE id = :id<bigint>");
    query << id;
    if (query.eof()) return std::nullopt;
    return readRow(query);
}

std::optional<std::string> recordPhoto(DbConnection& connection, long long id) {
    // Photos of identity cards are small; a larger one is cut, not refused.
    connection.setMaxLongSize(4 * 1024 * 1024);
    DbStream query(connection, "SELECT photo FROM records WHERE id = :id<bigint>");
    query << id;
    if (query.eof()) return std::nullopt;
    DbLongRaw photo;
    query >> photo;
    // An empty stored photo counts as none, which matches the 0 that kColumns gives for zero
    // length.
    if (photo.bytes.empty()) return std::nullopt;
    return photo.bytes;
}

}  // namespace tolvane::web
