#include "query-tool/model/record_query.h"

#include <cstdio>

#include "query-tool/model/console.h"
#include "utility/db/connection_pool.h"
#include "utility/log/text_file.h"
#include "utility/text/file_name.h"

namespace {

std::string dayText(const CalendarDay& day, const char* time) {
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %s", day.year, day.month, day.day, time);
    return text;
}

}  // namespace

QueryRange dayRange(const CalendarDay& first, const CalendarDay& last) {
    return {dayText(first, "00:00:00"), dayText(last, "23:59:59")};
}

std::string queriedPhotoExtension(int parseImage, bool convertImage) {
    if (parseImage == 0) return "wlt";
    return convertImage ? "jpg" : "bmp";
}

QueryOutcome runRecordQuery(const QueryRequest& request, const std::atomic<bool>* cancel,
                            const std::function<void(std::size_t rows)>& progress) {
    QueryOutcome outcome;
    PooledConnection connection(request.databaseIndex, __FILE__, __LINE__);
    if (!connection) {
        printConsole("ERROR: failed to get connection\n");
        return outcome;
    }
    outcome.connected = true;
    const std::string extension = queriedPhotoExtension(request.parseImage, request.convertImage);
    try {
        DbStream query(*connection.get(), request.loadSql);
        query << request.range.from << request.range.to << request.nameFilter << request.numberFilter;
        while (!query.eof()) {
            if (cancel && cancel->load()) {
                outcome.cancelled = true;
                break;
            }
            SwipeRecord r = SwipeRecord::blank();
            query >> r.recvTimeText >> r.name >> r.gender >> r.ethnicGroup >> r.birthDate >> r.address >> r.cardNo >>
                r.authority >> r.validFrom >> r.validTo >> r.info >> r.resultText >> r.openKind >> r.report.ctrlResult >>
                r.report.direction >> r.report.reader >> r.report.door >> r.extraText >> r.report.listMemo15 >>
                r.report.listMemo9;
            DbLongRaw photo;
            query >> photo;
            // The number comes from the database: it names a file only when it is a plain name.
            if (isPlainFileName(r.cardNo)) {
                makeDirectory("./tmp");
                writeTextFile("./tmp/" + r.cardNo + "." + extension, photo.bytes, "wb");
            }
            outcome.records.push_back(std::move(r));
            if (progress) progress(outcome.records.size());
        }
        connection.release(true);
    } catch (const DbError& error) {
        outcome.error = exceptionReport(__FILE__, __LINE__, error);
        printConsole("ERROR:" + outcome.error + "\n");
        connection.release(false, error.outage());
    }
    return outcome;
}
