/*
 * Wraps ODBC. DbConnection owns a connection handle on the process's shared ODBC 3 environment and
 * ends transactions on it. DbStream runs one SQL text on such a connection: it takes placeholder
 * values through operator<< and hands result columns back through operator>>. A stream prepares
 * its text on construction, or, for batches, once it knows how many rows a run carries. When a
 * full set of values has arrived, the stream binds them, executes and fetches the first result
 * row. Every execute and fetch goes through cancellable, which shares the connection's callLock
 * with cancel() so another thread can stop a running call; driver failures become DbError with the
 * driver's message and SQLSTATE.
 */
#include "utility/db/db_connection.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <tuple>
#include <sql.h>
#include <sqlext.h>

namespace {

// Long values are sent and read in pieces of this size: 150000 bytes go as 65536, 65536 and 18928.
constexpr SQLLEN kChunk = 65536;

// The ODBC 3 environment of the process.
class Environment {
public:
    Environment() {
        // The ODBC version must be set before any connection handle is allocated on the
        // environment.
        if (SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_) == SQL_SUCCESS)
            SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    }
    ~Environment() {
        if (env_) SQLFreeHandle(SQL_HANDLE_ENV, env_);
    }
    SQLHENV get() const { return env_; }

private:
    SQLHENV env_ = SQL_NULL_HENV;
};

// Created on the first call and kept until the process ends; every connection shares it.
SQLHENV environment() {
    static Environment env;
    return env.get();
}

// SQL_SUCCESS_WITH_INFO also counts, as for a string read that was truncated.
bool succeeded(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

// The first diagnostic record of a handle: "message" and SQLSTATE.
std::pair<std::string, std::string> diagnostics(SQLSMALLINT type, SQLHANDLE handle) {
    SQLCHAR state[6] = {0};
    SQLCHAR text[2048] = {0};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    // A null handle, or a failure to read the first record, gives a generic message and an empty
    // SQLSTATE.
    if (!handle || !succeeded(SQLGetDiagRec(type, handle, 1, state, &native, text, sizeof text, &length)))
        return {"unknown ODBC error", ""};
    return {reinterpret_cast<char*>(text), reinterpret_cast<char*>(state)};
}

// The array is indexed by SqlType's value in its declared order. For a Text placeholder named id
// of size 20, the result is ":id<char[20]>".
std::string describe(const SqlPlaceholder& p) {
    static const char* names[] = {"char", "int", "unsigned", "short", "long", "bigint", "double", "timestamp",
                                  "raw_long", "varchar_long"};
    std::string type = names[static_cast<int>(p.type)];
    if (p.type == SqlType::Text) type += "[" + std::to_string(p.size) + "]";
    return ":" + p.name + "<" + type + ">";
}

}  // namespace

// callLock guards inCall and cancelled, which both the calling thread and a cancelling thread
// touch; the destructor disconnects only a connection that was made.
struct DbConnection::Handles {
    SQLHDBC dbc = SQL_NULL_HDBC;
    bool connected = false;
    // The statement inside a cancellable call, and whether cancel() came.
    std::mutex callLock;
    SQLHSTMT inCall = SQL_NULL_HSTMT;
    bool cancelled = false;
    ~Handles() {
        if (connected) SQLDisconnect(dbc);
        if (dbc) SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    }
};

DbConnection::DbConnection() = default;
DbConnection::~DbConnection() = default;

// Any handle held before is closed first, even when the new open fails. The new handles are kept
// only after SQLDriverConnect succeeds; on failure they are freed during unwinding, and the
// DbError carries the driver's SQLSTATE.
void DbConnection::open(const std::string& connectionString, bool autoCommit) {
    close();
    auto handles = std::make_unique<Handles>();
    if (!succeeded(SQLAllocHandle(SQL_HANDLE_DBC, environment(), &handles->dbc)))
        throw DbError("cannot allocate an ODBC connection", "", "");
    // Autocommit is set before connecting, so the first statement already runs under the chosen
    // mode.
    SQLSetConnectAttr(handles->dbc, SQL_ATTR_AUTOCOMMIT,
                      reinterpret_cast<SQLPOINTER>(autoCommit ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF), 0);
    // Without it a server that never answers (a host that drops packets, a
    // hung server) holds the connecting thread, and a stop waiting for it,
    // for minutes or for good.
    SQLSetConnectAttr(handles->dbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(kLoginTimeoutSeconds), 0);
    SQLCHAR out[1024];
    SQLSMALLINT outLength = 0;
    SQLRETURN rc = SQLDriverConnect(handles->dbc, nullptr,
                                    reinterpret_cast<SQLCHAR*>(const_cast<char*>(connectionString.c_str())),
                                    SQL_NTS, out, sizeof out, &outLength, SQL_DRIVER_NOPROMPT);
    if (!succeeded(rc)) {
        auto [message, state] = diagnostics(SQL_HANDLE_DBC, handles->dbc);
        throw DbError(message, "", "", state);
    }
    handles->connected = true;
    handles_ = std::move(handles);
}

void DbConnection::close() { handles_.reset(); }

bool DbConnection::isOpen() const { return handles_ != nullptr; }

// Gives DbStream the raw connection handle, or null when the connection is closed.
void* DbConnection::handle() const { return handles_ ? handles_->dbc : nullptr; }

// Until this is called after a cancel, each execute and fetch on this connection throws HY008.
void DbConnection::clearCancel() {
    if (!handles_) return;
    std::lock_guard<std::mutex> guard(handles_->callLock);
    handles_->cancelled = false;
}

// The flag is set even when no call is running, so the next cancellable call throws before it
// starts.
void DbConnection::cancel() {
    if (!handles_) return;
    std::lock_guard<std::mutex> guard(handles_->callLock);
    handles_->cancelled = true;
    // Only a running call: some drivers close an idle statement's cursor on
    // SQLCancel, under the feet of its owner.
    if (handles_->inCall) SQLCancel(handles_->inCall);
}

// On a closed connection this does nothing; a failed commit throws with "COMMIT" as the SQL text.
void DbConnection::commit() {
    if (!handles_) return;
    if (!succeeded(SQLEndTran(SQL_HANDLE_DBC, handles_->dbc, SQL_COMMIT))) {
        auto [message, state] = diagnostics(SQL_HANDLE_DBC, handles_->dbc);
        throw DbError(message, "COMMIT", "", state);
    }
}

void DbConnection::setAutoCommit(bool on) {
    if (!handles_) return;
    if (!succeeded(SQLSetConnectAttr(handles_->dbc, SQL_ATTR_AUTOCOMMIT,
                                     reinterpret_cast<SQLPOINTER>(on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF), 0))) {
        auto [message, state] = diagnostics(SQL_HANDLE_DBC, handles_->dbc);
        throw DbError(message, on ? "AUTOCOMMIT ON" : "AUTOCOMMIT OFF", "", state);
    }
}

// The rollback's result is ignored, and a closed connection does nothing.
void DbConnection::rollback() {
    if (handles_) SQLEndTran(SQL_HANDLE_DBC, handles_->dbc, SQL_ROLLBACK);
}

struct DbStream::Handles {
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    ~Handles() {
        if (stmt) SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    }
};

DbStream::DbStream(DbConnection& connection, const std::string& sqlText) : DbStream(connection, sqlText, false) {}

DbStream::DbStream(DbConnection& connection, const std::string& sqlText, ManyRows)
    : DbStream(connection, sqlText, true) {}

// Throws when the connection is closed, when prepareSql rejects the text, or when no statement
// handle can be allocated.
DbStream::DbStream(DbConnection& connection, const std::string& sqlText, bool manyRows)
    : connection_(connection), sqlText_(sqlText), handles_(std::make_unique<Handles>()) {
    if (!connection.isOpen()) throw DbError("connection is closed", sqlText, "");
    try {
        prepared_ = prepareSql(sqlText);
    } catch (const std::exception& e) {
        throw DbError(e.what(), sqlText, "");
    }
    SQLHDBC dbc = static_cast<SQLHDBC>(connection.handle());
    if (!succeeded(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &handles_->stmt))) {
        auto [message, state] = diagnostics(SQL_HANDLE_DBC, dbc);
        throw DbError(message, sqlText, "", state);
    }
    // Batch mode applies only when the text has a values row that can be repeated. Rows per run
    // fill up to kMaxParameters parameters, with at least one: 4 parameter positions give
    // kMaxParameters / 4 rows.
    if (manyRows && repeatValuesRow(prepared_, 1))
        rowsPerRun_ = std::max<std::size_t>(1, kMaxParameters / prepared_.positions.size());
    // Many rows are prepared for the count that runs.
    if (rowsPerRun_ > 1) return;
    // A single-row statement is prepared now. One with no inputs runs at once, so its rows can be
    // read straight after construction.
    prepareFor(1);
    if (prepared_.inputs.empty()) execute(1);
}

DbStream::~DbStream() = default;

template <class Call>
short DbStream::cancellable(Call call) {
    DbConnection::Handles& connection = *connection_.handles_;
    {
        std::lock_guard<std::mutex> guard(connection.callLock);
        if (connection.cancelled) throw DbError("statement cancelled", sqlText_, "", "HY008");
        connection.inCall = handles_->stmt;
    }
    const SQLRETURN rc = call();
    std::lock_guard<std::mutex> guard(connection.callLock);
    connection.inCall = SQL_NULL_HSTMT;
    return rc;
}

void DbStream::prepareFor(std::size_t rows) {
    if (rows == preparedRows_) return;
    // running_ is the text for this row count: prepared_ itself for one row, or else the values
    // row repeated rows times.
    running_ = rows == 1 ? prepared_ : *repeatValuesRow(prepared_, rows);
    SQLFreeStmt(handles_->stmt, SQL_CLOSE);
    // Reset before preparing, so a prepare that throws from fail() leaves no count that would skip
    // the next prepare.
    preparedRows_ = 0;
    if (!succeeded(SQLPrepare(handles_->stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(running_.odbcText.c_str())),
                              SQL_NTS)))
        fail();
    preparedRows_ = rows;
}

// Runs only the whole sets left in values_, and a partial set stays. Example: 3 inputs and 7
// values run 2 rows, erase 6 values and keep 1.
void DbStream::flush() {
    const std::size_t set = prepared_.inputs.size();
    const std::size_t rows = set ? values_.size() / set : 0;
    if (rows == 0) return;
    execute(rows);
    values_.erase(values_.begin(), values_.begin() + static_cast<std::ptrdiff_t>(rows * set));
}

// Always throws; the statement's SQLSTATE is preferred over the connection's.
void DbStream::fail(const std::string& varInfo) {
    auto [message, state] = diagnostics(SQL_HANDLE_STMT, handles_->stmt);
    // Some drivers leave a lost link's report on the connection.
    if (state.empty()) std::tie(message, state) = diagnostics(SQL_HANDLE_DBC, static_cast<SQLHDBC>(connection_.handle()));
    throw DbError(message, sqlText_, varInfo, state);
}

DbStream& DbStream::operator<<(const std::string& text) {
    Value v;
    v.kind = Value::Text;
    v.text = text;
    return add(std::move(v));
}

// The decimal text is kept as well, for placeholders of text type.
DbStream& DbStream::bindNumber(long long value) {
    Value v;
    v.kind = Value::Number;
    v.number = value;
    v.text = std::to_string(value);
    return add(std::move(v));
}

// std::to_string gives six decimals, so 1.5 becomes "1.500000" when it is bound as text.
DbStream& DbStream::operator<<(double value) {
    Value v;
    v.kind = Value::Real;
    v.real = value;
    v.text = std::to_string(value);
    return add(std::move(v));
}

DbStream& DbStream::operator<<(const DbTimestamp& value) {
    Value v;
    v.kind = Value::Time;
    v.time = value;
    return add(std::move(v));
}

DbStream& DbStream::operator<<(const DbLongRaw& value) {
    Value v;
    v.kind = Value::Raw;
    v.text = value.bytes;
    return add(std::move(v));
}

// Values fill the inputs in order; once inputs times rowsPerRun_ values have come, the statement
// runs and the values are cleared. With 2 inputs and one row per run, the statement runs on the
// second value. The throw is reached for a statement with no inputs, or after a run threw and left
// a full set in values_.
DbStream& DbStream::add(Value value) {
    if (values_.size() >= prepared_.inputs.size() * rowsPerRun_)
        throw DbError("more values than placeholders", sqlText_, "");
    values_.push_back(std::move(value));
    if (values_.size() == prepared_.inputs.size() * rowsPerRun_) {
        execute(rowsPerRun_);
        values_.clear();
    }
    return *this;
}

// ODBC's prepare, bind, execute and result description, with the driver
// handles and the buffers they point into alive together: split up, each
// part would have to hand the bound buffers' lifetimes to the next.
void DbStream::execute(std::size_t rows) {
    // The previous run's cursor is closed and its bindings dropped before binding anew.
    prepareFor(rows);
    SQLHSTMT stmt = handles_->stmt;
    SQLFreeStmt(stmt, SQL_CLOSE);
    SQLFreeStmt(stmt, SQL_RESET_PARAMS);
    // Bound buffers must stay put until the statement has run.
    struct Bound {
        long long number = 0;
        double real = 0;
        SQL_TIMESTAMP_STRUCT time{};
        SQLLEN indicator = 0;
    };
    // Sized once and never resized, so the addresses handed to SQLBindParameter stay valid through
    // SQLExecute and the data-at-exec loop.
    std::vector<Bound> bound(running_.positions.size());
    // Parameter i+1 takes the value of input positions[i]; values_ is indexed by input, in the
    // order the values were added.
    for (std::size_t i = 0; i < running_.positions.size(); ++i) {
        const std::size_t input = running_.positions[i];
        const SqlPlaceholder& p = running_.inputs[input];
        Value& v = values_[input];
        Bound& b = bound[i];
        SQLRETURN rc;
        const SQLUSMALLINT number = static_cast<SQLUSMALLINT>(i + 1);
        switch (p.type) {
        case SqlType::Int:
        case SqlType::Unsigned:
        case SqlType::Short:
        case SqlType::Long:
        case SqlType::BigInt:
            // Every integer type is sent as 64-bit. A value given as text is parsed with atoll,
            // which gives 0 for text that is not a number.
            b.number = v.kind == Value::Number ? v.number : std::atoll(v.text.c_str());
            rc = SQLBindParameter(stmt, number, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, &b.number, 0,
                                  nullptr);
            break;
        case SqlType::Double:
            b.real = v.kind == Value::Real ? v.real : std::atof(v.text.c_str());
            rc = SQLBindParameter(stmt, number, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0, &b.real, 0, nullptr);
            break;
        case SqlType::Timestamp:
            b.time.year = static_cast<SQLSMALLINT>(v.time.year);
            b.time.month = static_cast<SQLUSMALLINT>(v.time.month);
            b.time.day = static_cast<SQLUSMALLINT>(v.time.day);
            b.time.hour = static_cast<SQLUSMALLINT>(v.time.hour);
            b.time.minute = static_cast<SQLUSMALLINT>(v.time.minute);
            b.time.second = static_cast<SQLUSMALLINT>(v.time.second);
            // Column size 19 is the length of yyyy-mm-dd hh:mm:ss, and the fraction stays 0.
            rc = SQLBindParameter(stmt, number, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 19, 0,
                                  &b.time, sizeof b.time, nullptr);
            break;
        case SqlType::LongRaw:
        case SqlType::LongText:
            // Sent in pieces after SQLExecute asks for it.
            b.indicator = SQL_LEN_DATA_AT_EXEC(static_cast<SQLLEN>(v.text.size()));
            // The buffer pointer passed is the input's index, which SQLParamData hands back as the
            // token that finds the value. An empty value still declares size 1.
            rc = SQLBindParameter(stmt, number, SQL_PARAM_INPUT,
                                  p.type == SqlType::LongRaw ? SQL_C_BINARY : SQL_C_CHAR,
                                  p.type == SqlType::LongRaw ? SQL_LONGVARBINARY : SQL_LONGVARCHAR,
                                  v.text.size() ? v.text.size() : 1, 0, reinterpret_cast<SQLPOINTER>(input), 0,
                                  &b.indicator);
            break;
        case SqlType::Text:
        default:
            // The string's own buffer is bound with its length as the indicator, so no terminating
            // NUL is needed, and values_ must not change until the run ends.
            b.indicator = static_cast<SQLLEN>(v.text.size());
            rc = SQLBindParameter(stmt, number, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR,
                                  v.text.empty() ? 1 : v.text.size(), 0, const_cast<char*>(v.text.data()),
                                  static_cast<SQLLEN>(v.text.size()), &b.indicator);
            break;
        }
        if (!succeeded(rc)) fail(describe(p));
    }

    // SQL_NEED_DATA asks for the data-at-exec values, one parameter at a time.
    SQLRETURN rc = cancellable([stmt] { return SQLExecute(stmt); });
    while (rc == SQL_NEED_DATA) {
        SQLPOINTER token = nullptr;
        // A return other than SQL_NEED_DATA is the statement's final result and goes on to the
        // check below.
        rc = SQLParamData(stmt, &token);
        if (rc != SQL_NEED_DATA) break;
        const std::string& bytes = values_[reinterpret_cast<std::size_t>(token)].text;
        SQLRETURN put = SQL_SUCCESS;
        // An empty value still needs one zero-length put before it counts as sent.
        if (bytes.empty()) put = SQLPutData(stmt, const_cast<char*>(""), 0);
        for (std::size_t at = 0; at < bytes.size() && succeeded(put); at += kChunk) {
            SQLLEN piece = static_cast<SQLLEN>(bytes.size() - at < static_cast<std::size_t>(kChunk) ? bytes.size() - at
                                                                                                     : kChunk);
            put = SQLPutData(stmt, const_cast<char*>(bytes.data() + at), piece);
        }
        if (!succeeded(put)) fail(describe(running_.inputs[reinterpret_cast<std::size_t>(token)]));
    }
    // SQL_NO_DATA is accepted, as from an update or delete that touched no rows.
    if (!succeeded(rc) && rc != SQL_NO_DATA) fail();

    SQLSMALLINT columns = 0;
    SQLNumResultCols(stmt, &columns);
    columns_ = columns;
    // With no result set the stream starts at its end; otherwise the first row is fetched, so
    // reading starts at that row's column 1.
    eof_ = true;
    if (columns_ > 0) fetch();
}

// Each fetch resets column_ to 1. The end of the rows sets eof_, so the next read throws.
void DbStream::fetch() {
    SQLRETURN rc = cancellable([this] { return SQLFetch(handles_->stmt); });
    if (rc == SQL_NO_DATA) {
        eof_ = true;
        return;
    }
    if (!succeeded(rc)) fail();
    eof_ = false;
    column_ = 1;
}

void DbStream::checkColumn() {
    if (eof_) throw DbError("no row to read", sqlText_, "column " + std::to_string(column_));
}

// Reads the column in pieces of the 4096-byte buffer, and a truncated piece holds 4095 characters
// plus the terminator. Example: a 10000-character value comes as 4095, 4095 and 1810; NULL gives
// an empty string.
DbStream& DbStream::operator>>(std::string& text) {
    checkColumn();
    text.clear();
    char buffer[4096];
    for (;;) {
        SQLLEN length = 0;
        SQLRETURN rc = SQLGetData(handles_->stmt, static_cast<SQLUSMALLINT>(column_), SQL_C_CHAR, buffer,
                                  sizeof buffer, &length);
        if (rc == SQL_NO_DATA) break;
        if (!succeeded(rc)) fail("column " + std::to_string(column_));
        if (length == SQL_NULL_DATA) break;
        std::size_t got = length == SQL_NO_TOTAL || length >= static_cast<SQLLEN>(sizeof buffer)
                              ? sizeof buffer - 1
                              : static_cast<std::size_t>(length);
        text.append(buffer, got);
        // SQL_SUCCESS marks the last piece, while SQL_SUCCESS_WITH_INFO means more remains.
        if (rc == SQL_SUCCESS) break;
    }
    // Reading past the last column fetches the next row, so columns must be read in order and each
    // one only once.
    if (++column_ > columns_) fetch();
    return *this;
}

DbStream& DbStream::operator>>(long long& value) {
    checkColumn();
    SQLBIGINT number = 0;
    SQLLEN length = 0;
    SQLRETURN rc = SQLGetData(handles_->stmt, static_cast<SQLUSMALLINT>(column_), SQL_C_SBIGINT, &number, 0, &length);
    if (!succeeded(rc)) fail("column " + std::to_string(column_));
    // NULL reads as 0.
    value = length == SQL_NULL_DATA ? 0 : number;
    if (++column_ > columns_) fetch();
    return *this;
}

DbStream& DbStream::operator>>(int& value) {
    long long wide = 0;
    *this >> wide;
    value = static_cast<int>(wide);
    return *this;
}

DbStream& DbStream::operator>>(DbLongRaw& value) {
    checkColumn();
    value.bytes.clear();
    std::string buffer(static_cast<std::size_t>(kChunk), '\0');
    for (;;) {
        SQLLEN length = 0;
        SQLRETURN rc = SQLGetData(handles_->stmt, static_cast<SQLUSMALLINT>(column_), SQL_C_BINARY, buffer.data(),
                                  kChunk, &length);
        if (rc == SQL_NO_DATA) break;
        if (!succeeded(rc)) fail("column " + std::to_string(column_));
        if (length == SQL_NULL_DATA) break;
        // Binary data has no terminator, so a truncated piece fills the whole 64 KiB buffer.
        std::size_t got = length == SQL_NO_TOTAL || length > kChunk ? static_cast<std::size_t>(kChunk)
                                                                    : static_cast<std::size_t>(length);
        value.bytes.append(buffer.data(), got);
        if (rc == SQL_SUCCESS) break;
    }
    if (++column_ > columns_) fetch();
    return *this;
}
