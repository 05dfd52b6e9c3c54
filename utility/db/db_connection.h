#pragma once
// An ODBC connection and the statement streams on it (unixODBC C API).
// Every ODBC handle is owned by the object that allocated it.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "utility/db/db_error.h"
#include "utility/db/sql_placeholders.h"

struct DbTimestamp {
    int year = 1900, month = 1, day = 1, hour = 0, minute = 0, second = 0;
};

struct DbLongRaw {
    std::string bytes;
};

// One thread at a time: the borrower of a pooled connection, or the owner of a
// connection of its own. Its streams are used on the same thread; only
// cancel() may come from another (a watchdog), and the connection's call lock
// keeps it off a statement that is being freed.
class DbConnection {
public:
    DbConnection();
    ~DbConnection();
    DbConnection(const DbConnection&) = delete;
    DbConnection& operator=(const DbConnection&) = delete;

    // Hands the whole string to the driver manager's driver-connect. Throws DbError.
    // A server that never answers is given up after kLoginTimeoutSeconds
    // (by the drivers that take a login time-out).
    static constexpr int kLoginTimeoutSeconds = 10;
    void open(const std::string& connectionString, bool autoCommit);
    void close();
    bool isOpen() const;

    void commit();
    void rollback();
    void setAutoCommit(bool on);  // throws DbError when the driver refuses

    void setMaxLongSize(std::size_t bytes) { maxLongSize_ = bytes; }
    std::size_t maxLongSize() const { return maxLongSize_; }

    void* handle() const;

    // Any thread, while the connection is open: stops the execute or fetch
    // running now (SQLCancel) and fails every later one with SQLSTATE HY008,
    // so a query of several statements ends too. For connections of one's
    // own (the pool's are never cancelled); opening it again clears it.
    void cancel();
    // Lets statements run again after a cancel (a new time limit begins).
    void clearCancel();

private:
    friend class DbStream;
    struct Handles;
    std::unique_ptr<Handles> handles_;
    std::size_t maxLongSize_ = 102400;
};

// One statement: input values go in with << in placeholder order, and the
// statement runs each time a complete set is bound (buffer size 1); rows come
// out column by column with >> until eof().
class DbStream {
public:
    DbStream(DbConnection& connection, const std::string& sqlText);

    // For many rows of an "INSERT ... VALUES (...)": complete sets wait and
    // run as one statement of as many rows as kMaxParameters allows, and
    // flush() runs the ones still waiting (a set left at destruction is not
    // run). Drivers such as SQLite's compile a statement anew at every run,
    // so one run per row cost a compile per row. A statement of another shape
    // runs each set as it is complete, as above.
    struct ManyRows {};
    DbStream(DbConnection& connection, const std::string& sqlText, ManyRows);
    void flush();
    // SQLite's limit of parameters in one statement on old builds; psqlODBC
    // loses track of a statement with a few thousand.
    static constexpr std::size_t kMaxParameters = 999;
    ~DbStream();
    DbStream(const DbStream&) = delete;
    DbStream& operator=(const DbStream&) = delete;

    DbStream& operator<<(const std::string& text);
    DbStream& operator<<(const char* text) { return *this << std::string(text); }
    DbStream& operator<<(int value) { return bindNumber(value); }
    DbStream& operator<<(unsigned value) { return bindNumber(static_cast<long long>(value)); }
    DbStream& operator<<(long long value) { return bindNumber(value); }
    DbStream& operator<<(double value);
    DbStream& operator<<(const DbTimestamp& value);
    DbStream& operator<<(const DbLongRaw& value);

    DbStream& operator>>(std::string& text);
    DbStream& operator>>(int& value);
    DbStream& operator>>(long long& value);
    DbStream& operator>>(DbLongRaw& value);

    std::size_t placeholderCount() const { return prepared_.inputs.size(); }

    // No (further) row to read.
    bool eof() const { return eof_; }

private:
    struct Value {
        std::string text;
        long long number = 0;
        double real = 0;
        DbTimestamp time;
        enum { Text, Number, Real, Time, Raw } kind = Text;
    };
    // Runs an ODBC call that may take long so that the connection's cancel() can stop it.
    template <class Call>
    short cancellable(Call call);
    DbStream(DbConnection& connection, const std::string& sqlText, bool manyRows);
    DbStream& bindNumber(long long value);
    DbStream& add(Value value);
    // Runs the first `rows` sets of values_.
    void execute(std::size_t rows);
    void prepareFor(std::size_t rows);
    void fetch();
    void checkColumn();
    [[noreturn]] void fail(const std::string& varInfo = "");

    DbConnection& connection_;
    std::string sqlText_;
    PreparedSql prepared_;   // one set
    PreparedSql running_;    // the statement prepared on the handle, for preparedRows_ sets
    std::size_t preparedRows_ = 0;
    std::size_t rowsPerRun_ = 1;
    struct Handles;
    std::unique_ptr<Handles> handles_;
    std::vector<Value> values_;
    int columns_ = 0;
    int column_ = 1;
    bool eof_ = true;
};
