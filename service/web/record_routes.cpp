// The record history a viewer reads: pages of stored records, one record,
// its photo and the CSV export, each on a database connection of its own so
// the record store's connections never wait for a console query; and the
// decoded photos the live stream points at, read from the photo folder.

#include "service/observe/decision_observer.h"
#include "service/observe/iso_local_time.h"
#include "service/store/record_photo.h"
#include "service/web/query_deadline.h"
#include "service/web/records_csv.h"
#include "service/web/records_query.h"
#include "service/web/web_console.h"
#include "utility/log/run_log.h"
#include "utility/record/swipe_verdict.h"
#include "utility/text/charset.h"

namespace tolvane::web {

namespace {

Json::Value recordJson(const StoredRecordRow& row, bool details) {
    const SwipeRecord& r = row.record;
    const SwipeVerdict verdict = effectiveVerdict(r);
    Json::Value value;
    value["id"] = static_cast<Json::Int64>(row.id);
    value["time"] = gbkToUtf8(observe::isoLocalTime(r.recvTimeText));
    value["name"] = gbkToUtf8(r.name);
    value["number"] = gbkToUtf8(r.cardNo);
    value["device"] = gbkToUtf8(r.info);
    value["direction"] = observe::directionName(directionOf(r, "进", "出"));
    value["outcome"] = verdict.passed ? "pass" : "refuse";
    value["reason_code"] = verdict.reasonCode;
    value["result"] = gbkToUtf8(r.resultText);
    value["controller_result"] = gbkToUtf8(r.report.ctrlResult);
    value["has_photo"] = row.hasPhoto;
    if (!details) return value;
    value["open_kind"] = gbkToUtf8(r.openKind);
    value["reader"] = gbkToUtf8(r.report.reader);
    value["door"] = gbkToUtf8(r.report.door);
    value["gender"] = gbkToUtf8(r.gender);
    value["ethnic"] = gbkToUtf8(r.ethnicGroup);
    value["birth_date"] = gbkToUtf8(r.birthDate);
    value["address"] = gbkToUtf8(r.address);
    value["authority"] = gbkToUtf8(r.authority);
    value["valid_from"] = gbkToUtf8(r.validFrom);
    value["valid_to"] = gbkToUtf8(r.validTo);
    value["category"] = gbkToUtf8(r.report.listCategory);
    value["contact"] = gbkToUtf8(r.report.listContact);
    value["remark"] = gbkToUtf8(r.extraText);
    return value;
}

// How long a browser may keep a photo: a stored record's never changes.
const char* const kRecordPhotoAge = "private, max-age=3600";
const char* const kDecodedPhotoAge = "private, max-age=60";

WebResponse jpegAnswer(std::string bytes, const char* caching) {
    WebResponse response;
    response.contentType = "image/jpeg";
    response.body = std::move(bytes);
    response.headers.emplace_back("Cache-Control", caching);
    return response;
}

std::optional<long long> recordId(const WebRequest& request) {
    const auto found = request.params.find("id");
    return found == request.params.end() ? std::nullopt : parseRecordId(found->second);
}

WebResponse databaseError(const DbError& error) {
    return jsonError(503, std::string("database: ") + gbkToUtf8(error.what()));
}

void reportTimeOut(std::chrono::seconds limit) {
    logLine("错误：控制台的记录查询超过%lld秒，已取消\n", static_cast<long long>(limit.count()));
}

// Where the routes' connections go and how long one query may take.
struct RecordsDatabase {
    std::function<std::string()> connectionString;
    std::chrono::seconds queryLimit;
};

// Runs `query` on a connection of its own within the limit; a database that
// fails or takes too long answers 503.
template <class Query>
WebResponse withDatabase(const RecordsDatabase& database, Query query) {
    DbConnection connection;
    try {
        connection.open(database.connectionString(), true);
    } catch (const DbError& error) {
        return databaseError(error);
    }
    QueryDeadline deadline(connection, database.queryLimit);
    try {
        return query(connection);
    } catch (const DbError& error) {
        if (!deadline.expired()) return databaseError(error);
        reportTimeOut(database.queryLimit);
        return jsonError(503, "database query timed out after " + std::to_string(database.queryLimit.count()) + " s");
    }
}

}  // namespace

void addRecordRoutes(WebRouter& router, std::function<std::string()> connectionString,
                     std::chrono::seconds queryLimit) {
    const RecordsDatabase database{std::move(connectionString), queryLimit};
    router.add("GET", "/api/v1/records", Access::Viewer, [database](const WebRequest& request) {
        const auto parsed = parseRecordsFilter(request.query);
        if (const auto* bad = std::get_if<ParameterError>(&parsed)) return jsonError(400, bad->message, bad->parameter);
        const RecordsFilter& filter = std::get<RecordsFilter>(parsed);
        return withDatabase(database, [&](DbConnection& connection) {
            const RecordsPage page = queryRecords(connection, filter);
            Json::Value body;
            body["records"] = Json::Value(Json::arrayValue);
            for (const StoredRecordRow& row : page.rows) body["records"].append(recordJson(row, false));
            body["next_cursor"] = page.nextCursor ? Json::Value(static_cast<Json::Int64>(*page.nextCursor))
                                                  : Json::Value();
            return jsonAnswer(body);
        });
    });

    router.add("GET", "/api/v1/records/{id}", Access::Viewer, [database](const WebRequest& request) {
        const auto id = recordId(request);
        if (!id) return jsonError(400, "expected a record id", "id");
        return withDatabase(database, [&](DbConnection& connection) {
            const auto row = recordById(connection, *id);
            return row ? jsonAnswer(recordJson(*row, true)) : jsonError(404, "no such record", "id");
        });
    });

    router.add("GET", "/api/v1/records/{id}/photo", Access::Viewer, [database](const WebRequest& request) {
        const auto id = recordId(request);
        if (!id) return jsonError(400, "expected a record id", "id");
        return withDatabase(database, [&](DbConnection& connection) {
            const auto photo = recordPhoto(connection, *id);
            return photo ? jpegAnswer(*photo, kRecordPhotoAge) : jsonError(404, "no photo for this record", "id");
        });
    });

    // Only names of the form <number>.jpg, only from the photo folder.
    router.add("GET", "/api/v1/photos/{name}", Access::Viewer, [](const WebRequest& request) {
        const std::string& name = request.params.at("name");
        if (!store::isDecodedPhotoName(name)) return jsonError(400, "expected a photo name: <number>.jpg", "name");
        const auto photo = store::decodedPhotoJpeg(name);
        // A card read again brings its new photo under the same name.
        return photo ? jpegAnswer(*photo, kDecodedPhotoAge) : jsonError(404, "no such photo", "name");
    });

    router.add("GET", "/api/v1/records.csv", Access::Viewer, [database](const WebRequest& request) {
        std::map<std::string, std::string> query = request.query;
        query.erase("limit");
        const auto parsed = parseRecordsFilter(query);
        if (const auto* bad = std::get_if<ParameterError>(&parsed)) return jsonError(400, bad->message, bad->parameter);
        auto filter = std::make_shared<RecordsFilter>(std::get<RecordsFilter>(parsed));
        filter->limit = kMaxRecordsPage;
        // Opened before the answer starts, so an unreachable database is a 503
        // and not a download that breaks off at once.
        auto connection = std::make_shared<DbConnection>();
        try {
            connection->open(database.connectionString(), true);
        } catch (const DbError& error) {
            return databaseError(error);
        }
        WebResponse response;
        response.contentType = "text/csv; charset=utf-8";
        response.headers.emplace_back("Content-Disposition", "attachment; filename=\"records.csv\"");
        response.body = csvHeader();
        // One page of rows per part: the export's memory stays flat however
        // many rows match. A database error or a page over the time limit
        // ends the download as broken.
        response.parts = [connection, filter, limit = database.queryLimit](std::string& part) {
            const QueryDeadline deadline(*connection, limit);
            RecordsPage page;
            try {
                page = queryRecords(*connection, *filter);
            } catch (const DbError&) {
                if (deadline.expired()) reportTimeOut(limit);
                throw;
            }
            for (const StoredRecordRow& row : page.rows) part += csvLine(row);
            if (!page.nextCursor) return false;
            filter->cursor = page.nextCursor;
            return true;
        };
        return response;
    });
}

}  // namespace tolvane::web
