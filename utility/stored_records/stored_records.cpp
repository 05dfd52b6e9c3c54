/*
 * Runs the configured record query on one pooled connection and turns each row into a SwipeRecord,
 * saving the row's photo to ./tmp when its number can name a file. Rows already read stay in the
 * result after a cancel or a statement error.
 */
#include "utility/stored_records/stored_records.h"

#include "utility/db/connection_pool.h"
#include "utility/db/db_error.h"
#include "utility/log/console_output.h"
#include "utility/log/text_file.h"
#include "utility/text/file_name.h"

StoredRecords readStoredRecords(const StoredRecordsRequest& request, const std::atomic<bool>* cancel,
                                const std::function<void(std::size_t rows)>& progress) {
    StoredRecords outcome;
    PooledConnection connection(request.databaseIndex, __FILE__, __LINE__);
    if (!connection) {
        printConsole("ERROR: failed to get connection\n");
        return outcome;
    }
    // Set before the query, so a statement error still reports a connection.
    outcome.connected = true;
    try {
        DbStream query(*connection.get(), request.loadSql);
        // Bound in this order to the query's four inputs.
        query << request.from << request.to << request.nameFilter << request.numberFilter;
        while (!query.eof()) {
            if (cancel && cancel->load()) {
                outcome.cancelled = true;
                break;
            }
            // blank stamps the moment of reading; only recvTimeText is then replaced by the stored
            // time, so recvTime and recvTimeCompact keep the moment of reading.
            SwipeRecord r = SwipeRecord::blank();
            // The column order here must match the query's select list: twenty texts, then the
            // photo.
            query >> r.recvTimeText >> r.name >> r.gender >> r.ethnicGroup >> r.birthDate >> r.address >> r.cardNo >>
                r.authority >> r.validFrom >> r.validTo >> r.info >> r.resultText >> r.openKind >> r.report.ctrlResult >>
                r.report.direction >> r.report.reader >> r.report.door >> r.extraText >> r.report.listCategory >>
                r.report.listContact;
            DbLongRaw photo;
            query >> photo;
            // The number comes from the database: it names a file only when it is a plain name.
            if (isPlainFileName(r.cardNo)) {
                makeDirectory("./tmp");
                writeTextFile("./tmp/" + r.cardNo + "." + request.photoExtension, photo.bytes, "wb");
            }
            outcome.records.push_back(std::move(r));
            if (progress) progress(outcome.records.size());
        }
        // Returns the connection as healthy; after an error it goes back marked failed, with the
        // error's outage flag.
        connection.release(true);
    } catch (const DbError& error) {
        outcome.error = exceptionReport(__FILE__, __LINE__, error);
        printConsole("ERROR:" + outcome.error + "\n");
        connection.release(false, error.outage());
    }
    return outcome;
}
