/*
 * Runs one app2 record upload cycle. The query text and the starting cursor come from the settings
 * on the first cycle only, and the in-memory cursor is used after that. The rows past the cursor
 * are read with a pooled connection that goes back to the pool before the HTTP post. Their highest
 * id becomes the new cursor, stored only after recordUploadConfirmed accepts the service's reply.
 */
#include "service/uploads/record_uploader.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "service/observe/failure_counts.h"
#include "service/uploads/record_upload_body.h"
#include "service/uploads/record_upload_settings.h"
#include "utility/db/connection_pool.h"
#include "utility/db/db_error.h"
#include "utility/http/http_client.h"
#include "utility/log/console_output.h"
#include "utility/log/run_log.h"
#include "utility/text/charset.h"

namespace tolvane::uploads {

namespace {

// Printf precision: at most 1023 bytes of the shown body go to the run log.
const int kLoggedBodyBytes = 1023;

}  // namespace

RecordUploader::RecordUploader(int appId, int dbIndex, std::string configPath)
    : appId_(appId), dbIndex_(dbIndex), configPath_(std::move(configPath)) {}

void RecordUploader::runCycle() {
    if (appId_ != 2) return;
    const RecordUploadSettings settings = loadRecordUploadSettings(configPath_);
    if (settings.code.empty()) {
        logLine("app2没有配置机器码\n");
        return;
    }
    // The query is cached on the first cycle, so a changed "loadstr" takes effect only in a new
    // process.
    if (loadSql_.empty()) loadSql_ = settings.loadSql;
    // After the first cycle the stored "lastId" is not re-read; cursor_ alone decides where the
    // query starts.
    if (!started_) cursor_ = settings.lastId;
    started_ = true;

    std::vector<RecordUploadRow> rows;
    {
        // Scoped so the connection goes back to the pool before the slower HTTP exchange.
        PooledConnection connection(dbIndex_, __FILE__, __LINE__);
        if (!connection) {
            logLine("打开数据库失败或者连接已用完！\n");
            printConsole("ERROR: failed to get connection\n");
            return;
        }
        try {
            DbStream query(*connection.get(), loadSql_);
            query << cursor_;
            while (!query.eof()) {
                RecordUploadRow row;
                query >> row.id >> row.card >> row.direction >> row.swipeTime;
                rows.push_back(std::move(row));
            }
            // Released as good only after every row was read; a DbError releases it with the
            // error's outage flag instead.
            connection.release(true);
        } catch (const DbError& error) {
            // The console gets the driver's one line; the run log the whole report.
            printConsole("ERROR:" + (error.message.empty() ? std::string("unknown exception") : error.message) + "\n");
            logLine("错误：%s", exceptionReport(__FILE__, __LINE__, error).c_str());
            connection.release(false, error.outage());
            return;
        }
    }
    if (rows.empty()) return;

    // The cursor moves only with the service's confirmation: a batch it did
    // not take is read and sent again.
    long long highest = cursor_;
    // Starting from cursor_ keeps the cursor from going back when every row id is lower. With
    // cursor 500 and ids 498 and 503, it becomes 503.
    for (const RecordUploadRow& row : rows) highest = std::max(highest, row.id);
    const long long confirmedCursor = highest;

    const std::string batch = recordUploadBatch(settings.code, rows);
    const std::string body = recordUploadBody(batch);
    // Shown as read, before the form encoding.
    const std::string shown = "json=" + batch;
    logLine("%.*s\n", kLoggedBodyBytes, shown.c_str());
    printConsole(shown + "\n");
    // An empty body (encoding failed) is logged and counted, but not posted, so the cursor stays
    // and the same rows are tried next cycle.
    if (body.empty()) {
        logLine("app2数据上报失败：数据不能编码，不发送\n");
        observe::failureCounts().uploadFailed(observe::UploadKind::App2);
        return;
    }
    // A reply that lacks the confirming element leaves the cursor where it was.
    const std::string reply = HttpClient::postHttpString(settings.uploadUrl, body, settings.timeoutMs, 1, {}, EndAtStop::Yes);
    std::fwrite(reply.data(), 1, reply.size(), stdout);
    std::fflush(stdout);
    logLine("\napp2数据上报，记录数=%d，返回消息：", static_cast<int>(rows.size()));
    logLine("%s\n", utf8ToGbk(reply).c_str());
    if (!recordUploadConfirmed(reply)) {
        observe::failureCounts().uploadFailed(observe::UploadKind::App2);
        return;
    }
    cursor_ = confirmedCursor;
    // Persisted only after the in-memory cursor moved, so a restart resumes past the confirmed
    // rows.
    saveRecordUploadCursor(cursor_, configPath_);
    logLine("\napp2数据上报，最新上传索引=%lld\n", cursor_);
}

}  // namespace tolvane::uploads
