// Which database failures keep the data for another try (outage) and which
// mean the database refused the values themselves.

#include "utility/db/db_error.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <gtest/gtest.h>

#include "tests/support/database_backends.h"
#include "tests/support/silent_server.h"
#include "utility/db/db_connection.h"

namespace {

constexpr DbFailure Outage = DbFailure::Outage;
constexpr DbFailure Refused = DbFailure::Refused;

TEST(DbFailureClass, ByStateThenByTheNativeMessage) {
    struct Case {
        const char* state;
        const char* message;
        DbFailure expected;
    };
    const Case cases[] = {
        // PostgreSQL and other drivers that report the server's SQLSTATE
        {"08S01", "Communication link failure", Outage},
        {"08001", "could not connect to server: Connection refused", Outage},
        {"57P01", "terminating connection due to administrator command", Outage},
        {"57014", "canceling statement due to statement timeout", Outage},
        {"53100", "could not extend file: No space left on device", Outage},
        {"40001", "could not serialize access due to concurrent update", Outage},
        {"40P01", "deadlock detected", Outage},
        {"HYT00", "Timeout expired", Outage},
        {"58030", "could not write to file", Outage},
        {"25006", "ERROR: cannot execute INSERT in a read-only transaction", Outage},
        {"42P01", "relation \"records\" does not exist", Outage},  // a store not set up keeps its records
        {"", "unknown ODBC error", Outage},
        {"HY000", "The connection has been lost;\nError while preparing parameters", Outage},
        {"23505", "ERROR: duplicate key value violates unique constraint \"records_card\"", Refused},
        {"23514", "ERROR: card 1007 refused", Refused},
        {"23502", "ERROR: null value in column \"name\" violates not-null constraint", Refused},
        {"22001", "ERROR: value too long for type character varying(8)", Refused},
        {"22P02", "ERROR: invalid input syntax for type integer: \"x\"", Refused},
        {"44000", "new row violates check option for view", Refused},
        // an outage state wins over words of a refusal
        {"08S01", "connection lost while checking a constraint failed earlier", Outage},
        // the SQLite driver: HY000 and SQLite's own text
        {"HY000", "[SQLite]database is locked", Outage},
        {"HY000", "[SQLite]database is locked (5)", Outage},
        {"HY000", "[SQLite]database table is locked (6)", Outage},
        {"HY000", "[SQLite]attempt to write a readonly database (8)", Outage},
        {"HY000", "[SQLite]unable to open database file (14)", Outage},
        {"HY000", "[SQLite]connect failed", Outage},
        {"HY000", "[SQLite]disk I/O error (10)", Outage},
        {"HY000", "[SQLite]database or disk is full (13)", Outage},
        {"HY000", "[SQLite]database disk image is malformed (11)", Outage},
        {"HY000", "[SQLite]no such table: records (1)", Outage},
        {"HY000", "[SQLite]UNIQUE constraint failed: records.card_no (19)", Refused},
        {"HY000", "[SQLite]NOT NULL constraint failed: records.name (19)", Refused},
        {"HY000", "[SQLite]FOREIGN KEY constraint failed", Refused},
        {"HY000", "[SQLite]datatype mismatch (20)", Refused},
        {"HY000", "[SQLite]string or blob too big (18)", Refused},
        {"HY000", "[SQLite]cannot store TEXT value in INTEGER column records.n (19)", Refused},
    };
    for (const Case& c : cases)
        EXPECT_EQ(classifyDbFailure(c.state, c.message), c.expected) << "[" << c.state << "] " << c.message;
}

// The same from the real drivers, so a driver that words its reports
// differently shows up here.
class DbFailureFromDriver : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        dsn = freshDatabase(GetParam(), dir);
        if (GetParam() == Backend::Sqlite) dsn += ";Timeout=100;FKSupport=1";  // a short busy wait, foreign keys
        connection.open(dsn, false);
        { DbStream create(connection, "CREATE TABLE t (a VARCHAR(8) UNIQUE, n INTEGER NOT NULL)"); }
        connection.commit();
    }
    // The failure `step` ends in; the transaction is rolled back after it.
    DbFailure failureOf(const std::function<void()>& step) {
        DbFailure failure = Outage;
        try {
            step();
            ADD_FAILURE() << "no error";
        } catch (const DbError& e) {
            failure = e.failure();
            last = "[" + e.sqlState + "] " + e.message;
        }
        connection.rollback();
        return failure;
    }
    void insert(const std::string& a, const std::string& n = "1") {
        DbStream s(connection, "INSERT INTO t VALUES(:a<char[32]>, :n<char[16]>)");
        s << a << n;
    }
    TempDir dir;
    std::string dsn;
    DbConnection connection;
    std::string last;  // the driver's report of the last failure
};

TEST_P(DbFailureFromDriver, RefusedValues) {
    EXPECT_EQ(failureOf([&] { insert("same"); insert("same"); }), Refused) << "unique " << last;
    EXPECT_EQ(failureOf([&] { DbStream s(connection, "INSERT INTO t VALUES('x', NULL)"); }), Refused) << "not null " << last;
    if (GetParam() == Backend::Postgres) {
        EXPECT_EQ(failureOf([&] { insert("longer than eight"); }), Refused) << "too long " << last;
        EXPECT_EQ(failureOf([&] { insert("x", "not a number"); }), Refused) << "type " << last;
    }
}

TEST_P(DbFailureFromDriver, RefusalAtCommitByADeferredCheck) {
    if (GetParam() == Backend::Postgres) {
        DbStream(connection, "CREATE FUNCTION refuse_marked() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
                             "IF NEW.a = 'marked' THEN RAISE EXCEPTION 'card % refused', NEW.a USING ERRCODE = "
                             "'check_violation'; END IF; RETURN NULL; END $$");
        DbStream(connection, "CREATE CONSTRAINT TRIGGER refuse_marked AFTER INSERT ON t DEFERRABLE INITIALLY DEFERRED "
                             "FOR EACH ROW EXECUTE FUNCTION refuse_marked()");
    } else {
        // SQLite checks a deferred foreign key at COMMIT.
        DbStream(connection, "CREATE TABLE child (a VARCHAR(8) REFERENCES t(a) DEFERRABLE INITIALLY DEFERRED)");
    }
    connection.commit();
    EXPECT_EQ(failureOf([&] {
                  if (GetParam() == Backend::Postgres)
                      insert("marked");
                  else
                      DbStream(connection, "INSERT INTO child VALUES('nowhere')");
                  connection.commit();
              }),
              Refused)
        << last;
}

TEST_P(DbFailureFromDriver, StoreFaults) {
    if (GetParam() == Backend::Sqlite) {
        // another writer holds the file
        DbConnection other;
        other.open(dsn, false);
        { DbStream s(other, "INSERT INTO t VALUES('other', 1)"); }
        EXPECT_EQ(failureOf([&] { insert("mine"); }), Outage) << "busy " << last;
        other.rollback();
        // the file moved away and a folder in its place
        const std::string file = dsn.substr(dsn.find("Database=") + 9, dsn.find(';', dsn.find("Database=")) -
                                                                           dsn.find("Database=") - 9);
        std::filesystem::rename(file, file + ".away");
        std::filesystem::create_directory(file);
        EXPECT_EQ(failureOf([&] { insert("mine"); connection.commit(); }), Outage) << "read-only " << last;
        DbConnection fresh;
        EXPECT_EQ(failureOf([&] { fresh.open(dsn, false); }), Outage) << "cannot open " << last;
        std::filesystem::remove(file);
        std::filesystem::rename(file + ".away", file);
    } else {
        EXPECT_EQ(failureOf([&] {
                      DbStream(connection, "SET TRANSACTION READ ONLY");
                      insert("mine");
                  }),
                  Outage)
            << "read-only " << last;
        DbConnection other;
        other.open(dsn, false);
        { DbStream s(other, "LOCK TABLE t IN EXCLUSIVE MODE"); }
        EXPECT_EQ(failureOf([&] {
                      DbStream(connection, "SET LOCAL lock_timeout = '100ms'");
                      insert("mine");
                  }),
                  Outage)
            << "lock time-out " << last;
        other.rollback();
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, DbFailureFromDriver, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         [](const auto& info) { return backendName(info.param); });

// Without a login time-out the connect waits for a server that never
// answers as long as the connection lasts, with the database worker, and a
// stop, behind it.
TEST(DbConnectionOpen, AServerThatNeverAnswersIsGivenUp) {
    SilentServer silent;
    auto attempt = std::async(std::launch::async, [&] {
        DbConnection connection;
        try {
            connection.open(silent.postgresConnectionString(), true);
        } catch (const DbError& error) {
            return error.failure();
        }
        return DbFailure::Refused;  // connected: not what this server does
    });
    // Several times the time-out: a liveness bound, not a speed measurement.
    const std::future_status status = attempt.wait_for(std::chrono::seconds(DbConnection::kLoginTimeoutSeconds * 6));
    silent.close();  // ends a connect that still waits
    EXPECT_EQ(status, std::future_status::ready) << "the connect still waits on a server that never answers";
    EXPECT_EQ(attempt.get(), Outage);
}

}  // namespace
