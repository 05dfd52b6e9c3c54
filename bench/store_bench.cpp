// Stores N records through the record store into SQLite (ODBC, database
// workers, batches) and inserts the same rows with the plain SQLite C API in
// batches of the same size; prints both rates and their ratio.
//   store_bench [records]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sqlite3.h>
#include <string>
#include <unistd.h>

#include "utility/process/running_flag.h"
#include "service/store/database_setup.h"
#include "service/store/record_store.h"
#include "service/workers/database_pool.h"
#include "utility/config/config_access.h"
#include "utility/db/connection_pool.h"
#include "utility/log/run_log.h"

using namespace tolvane::store;
using namespace tolvane::workers;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string databaseFile;
std::string benchDsn(int) { return "Driver=SQLite3;Database=" + databaseFile + ";Timeout=5000"; }

SwipeRecord benchRecord(int i) {
    SwipeRecord r = SwipeRecord::blank();
    r.report.logTime = r.recvTimeText;
    r.name = "张三" + std::to_string(i % 100);
    r.cardNo = std::to_string(10000000 + i);
    r.info = "东门-192.168.1.20:50001";
    r.resultText = "通过;";
    r.openKind = "1";
    r.report.direction = "1";
    r.report.door = "1";
    return r;
}

double storeRate(int count, const std::string& configPath) {
    RecordStoreSettings settings;
    settings.insertSql = readString("db", "sqlstr", "", 10240, configPath);
    settings.bufferSize = 20;
    DatabasePool pool;
    pool.setOwnerPresent(true);
    pool.startWorkers(1);
    RecordStore store(settings, [&](std::unique_ptr<DatabaseJob> job) { return pool.enqueue(std::move(job)); },
                      (fs::path(databaseFile).parent_path() / "spool").string());
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i) store.saveRecord(benchRecord(i));
    store.flushNow();
    clearServiceRunning();
    pool.stopWorkers(StopReason::DatabaseWorkers);
    resetServiceRunning();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    ConnectionPool::instance().closePool(-1);
    return count / seconds;
}

double plainRate(int count) {
    sqlite3* db = nullptr;
    sqlite3_open(databaseFile.c_str(), &db);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO records (swipe_time, name, card_no, info, result_text, open_kind, direction, door, "
                       "photo) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
                       -1, &insert, nullptr);
    const auto start = Clock::now();
    for (int i = 0; i < count; i += 21) {
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        for (int j = i; j < count && j < i + 21; ++j) {
            SwipeRecord r = benchRecord(j);
            const std::string* texts[] = {&r.report.logTime, &r.name,     &r.cardNo,           &r.info,
                                          &r.resultText,     &r.openKind, &r.report.direction, &r.report.door};
            for (int k = 0; k < 8; ++k) sqlite3_bind_text(insert, k + 1, texts[k]->c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_blob(insert, 9, "", 0, SQLITE_STATIC);
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    sqlite3_finalize(insert);
    sqlite3_close(db);
    return count / seconds;
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 20000;
    setConsoleStream(nullptr);
    const fs::path work = fs::temp_directory_path() / ("tolvane-bench-" + std::to_string(::getpid()));
    fs::create_directories(work);
    databaseFile = (work / "records.db").string();
    const std::string config = (work / "config.ini").string();
    fs::copy_file(std::string(SOURCE_DIR) + "/config/config.ini", config);
    writeString("db", "dbstr", benchDsn(0), config);
    initDatabases(0, config);
    ConnectionPool::instance().setConnectionStringSource(benchDsn);

    const double store = storeRate(count, config);
    const double plain = plainRate(count);
    std::printf("records: %d\nrecord store (ODBC, batches of 21): %.0f records/s\n"
                "plain SQLite C API (batches of 21):  %.0f records/s\nratio store/plain: %.2f\n",
                count, store, plain, store / plain);
    fs::remove_all(work);
    return 0;
}
