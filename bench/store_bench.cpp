// The database write path's own cost, on SQLite (its ODBC driver) and on
// PostgreSQL (psqlODBC, a throwaway cluster): N records are first made
// durable in the record journal (not timed), then the record store drains the
// journal into the shipped records table, as the service does. Beside it the
// same rows go in with the plainest fast way of each database, in
// transactions of the drain's size: one prepared statement of the SQLite C
// API, and libpq's COPY. Prints the best rows/s of a few rounds, this
// process's CPU time per row in that round (the server's is not in it) and
// the ratio record store / plain.
//   store_bench [records]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <libpq-fe.h>
#include <sqlite3.h>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

#include "service/store/database_setup.h"
#include "service/store/record_store.h"
#include "tests/support/database_backends.h"
#include "tests/support/postgres_cluster.h"
#include "utility/config/config_access.h"
#include "utility/db/connection_pool.h"
#include "utility/log/run_log.h"

using namespace tolvane::store;
using namespace tolvane::workers;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The journal drain's transaction size.
constexpr int kTransactionRows = 500;

std::string currentDsn;
std::string benchDsn(int) { return currentDsn; }

SwipeRecord benchRecord(int i) {
    SwipeRecord r = SwipeRecord::blank();
    r.report.logTime = r.recvTimeText;
    r.name = "\xd5\xc5\xc8\xfd" + std::to_string(i % 100);  // GBK
    r.cardNo = std::to_string(10000000 + i);
    r.info = "east-192.168.1.20:50001";
    r.resultText = "ok;";
    r.openKind = "1";
    r.report.direction = "1";
    r.report.door = "1";
    return r;
}

// The texts the plain inserts store, in the order of kPlainColumns.
constexpr const char* kPlainColumns = "swipe_time, name, card_no, info, result_text, open_kind, direction, door, photo";
constexpr int kPlainTexts = 8;
std::vector<std::string> plainTexts(int i) {
    const SwipeRecord r = benchRecord(i);
    return {r.report.logTime, r.name, r.cardNo, r.info, r.resultText, r.openKind, r.report.direction, r.report.door};
}

struct Rate {
    double rowsPerSecond = 0;
    double cpuMicrosPerRow = 0;
};

double cpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

Rate timed(int count, const std::function<void()>& run) {
    const auto start = Clock::now();
    const double cpu = cpuSeconds();
    run();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return {count / seconds, (cpuSeconds() - cpu) * 1e6 / count};
}

void execute(const std::string& sql) {
    DbConnection connection;
    connection.open(currentDsn, true);
    DbStream statement(connection, sql);
}

// The shipped tables of the backend in `work`; returns the shipped insert.
std::string prepareDatabase(Backend backend, const fs::path& work) {
    const std::string config = (work / "config.ini").string();
    writeShippedConfig(backend, SOURCE_DIR, currentDsn, config);
    initDatabases(0, config);
    ConnectionPool::instance().setConnectionStringSource(benchDsn);
    return readString("db", "sqlstr", "", 10240, config);
}

Rate storeRate(int count, const std::string& insertSql, const fs::path& work) {
    RecordStoreSettings settings;
    settings.insertSql = insertSql;
    settings.journalFolder = (work / "journal").string();
    settings.journalId = "bench";
    RecordStore store(settings, [](std::unique_ptr<DatabaseJob>) { return true; }, (work / "spool").string());
    std::promise<void> allKept;
    int kept = 0;
    for (int i = 0; i < count; ++i)
        store.keepRecord(benchRecord(i), 0, RecordOrigin::Live, [&](bool) {
            if (++kept == count) allKept.set_value();
        });
    allKept.get_future().wait();
    const Rate rate = timed(count, [&] { store.drainJournal(); });
    if (store.recordsAwaitingDatabase() != 0) std::fprintf(stderr, "the drain left records in the journal\n");
    ConnectionPool::instance().closePool(-1);
    return rate;
}

Rate plainSqliteRate(int count, const std::string& file) {
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, (std::string("INSERT INTO records (") + kPlainColumns + ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)").c_str(),
                       -1, &insert, nullptr);
    const Rate rate = timed(count, [&] {
        for (int i = 0; i < count; i += kTransactionRows) {
            sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
            for (int j = i; j < count && j < i + kTransactionRows; ++j) {
                const std::vector<std::string> texts = plainTexts(j);
                for (int k = 0; k < kPlainTexts; ++k)
                    sqlite3_bind_text(insert, k + 1, texts[k].c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_blob(insert, kPlainTexts + 1, "", 0, SQLITE_STATIC);
                sqlite3_step(insert);
                sqlite3_reset(insert);
            }
            sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        }
    });
    sqlite3_finalize(insert);
    sqlite3_close(db);
    return rate;
}

// COPY's text format: backslash, tab and line ends escaped.
std::string copyField(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\\' || c == '\t' || c == '\n' || c == '\r') out += '\\';
        out += c == '\t' ? 't' : c == '\n' ? 'n' : c == '\r' ? 'r' : c;
    }
    return out;
}

bool succeeded(PGresult* result, ExecStatusType expected) {
    const bool ok = PQresultStatus(result) == expected;
    if (!ok) std::fprintf(stderr, "libpq: %s", PQresultErrorMessage(result));
    PQclear(result);
    return ok;
}

Rate plainCopyRate(int count, const PostgresCluster& cluster) {
    const std::string dsn = cluster.connectionString();
    const std::size_t pwd = dsn.find("Pwd=") + 4;
    const std::string password = dsn.substr(pwd, dsn.find(';', pwd) - pwd);
    PGconn* db = PQconnectdb(("host=127.0.0.1 port=" + std::to_string(cluster.port()) +
                              " dbname=postgres user=postgres password=" + password + " client_encoding=GBK")
                                 .c_str());
    if (PQstatus(db) != CONNECTION_OK) std::fprintf(stderr, "libpq: %s", PQerrorMessage(db));
    const std::string copy = std::string("COPY records (") + kPlainColumns + ") FROM STDIN";
    const Rate rate = timed(count, [&] {
        for (int i = 0; i < count; i += kTransactionRows) {
            succeeded(PQexec(db, "BEGIN"), PGRES_COMMAND_OK);
            succeeded(PQexec(db, copy.c_str()), PGRES_COPY_IN);
            std::string rows;
            for (int j = i; j < count && j < i + kTransactionRows; ++j) {
                for (const std::string& text : plainTexts(j)) rows += copyField(text) + '\t';
                rows += "\\\\x\n";  // an empty bytea
            }
            PQputCopyData(db, rows.data(), static_cast<int>(rows.size()));
            PQputCopyEnd(db, nullptr);
            succeeded(PQgetResult(db), PGRES_COMMAND_OK);
            succeeded(PQexec(db, "COMMIT"), PGRES_COMMAND_OK);
        }
    });
    PQfinish(db);
    return rate;
}

// The best of kRounds, store and plain taking turns, each into an emptied
// table: the run folder's disk is shared, and one slow sync halves a run.
constexpr int kRounds = 3;

Rate best(const Rate& a, const Rate& b) { return a.rowsPerSecond >= b.rowsPerSecond ? a : b; }

void compare(const char* backend, const char* plainName, const std::string& emptyTable,
             const std::function<Rate()>& store, const std::function<Rate()>& plain) {
    Rate storeBest, plainBest;
    for (int round = 0; round < kRounds; ++round) {
        storeBest = best(storeBest, store());
        execute(emptyTable);
        plainBest = best(plainBest, plain());
        execute(emptyTable);
    }
    std::printf("%s  record store (ODBC, journal drain): %6.0f rows/s, %5.1f us CPU/row\n"
                "%s  %-32s %6.0f rows/s, %5.1f us CPU/row\n"
                "%s  ratio store/plain: %.2f\n",
                backend, storeBest.rowsPerSecond, storeBest.cpuMicrosPerRow, backend, plainName,
                plainBest.rowsPerSecond, plainBest.cpuMicrosPerRow, backend,
                storeBest.rowsPerSecond / plainBest.rowsPerSecond);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 20000;
    setConsoleStream(nullptr);
    const fs::path work = fs::temp_directory_path() / ("tolvane-bench-" + std::to_string(::getpid()));
    std::printf("records: %d, transactions of up to %d rows, best of %d rounds\n", count, kTransactionRows, kRounds);

    fs::create_directories(work / "sqlite");
    const std::string file = (work / "sqlite" / "records.db").string();
    currentDsn = "Driver=SQLite3;Database=" + file + ";Timeout=5000";
    std::string insertSql = prepareDatabase(Backend::Sqlite, work / "sqlite");
    compare(
        "SQLite     ", "plain SQLite C API (prepared):", "DELETE FROM records",
        [&] { return storeRate(count, insertSql, work / "sqlite"); }, [&] { return plainSqliteRate(count, file); });

    try {
        PostgresCluster cluster;
        fs::create_directories(work / "postgres");
        currentDsn = cluster.connectionString();
        insertSql = prepareDatabase(Backend::Postgres, work / "postgres");
        compare(
            "PostgreSQL ", "plain libpq COPY:", "TRUNCATE records",
            [&] { return storeRate(count, insertSql, work / "postgres"); },
            [&] { return plainCopyRate(count, cluster); });
    } catch (const std::exception& e) {
        std::printf("PostgreSQL  not measured: %s\n", e.what());
    }
    fs::remove_all(work);
    return 0;
}
