/*
 * Asks an open connection's ODBC driver for its product name through SQLGetInfo; a closed
 * connection or a failed call yields an empty string.
 */
#include "utility/db/dbms_name.h"

#include <sql.h>
#include <sqlext.h>

std::string dbmsName(const DbConnection& connection) {
    if (!connection.isOpen()) return {};
    SQLCHAR name[128] = {};
    SQLSMALLINT length = 0;
    const SQLRETURN rc = SQLGetInfo(static_cast<SQLHDBC>(connection.handle()), SQL_DBMS_NAME, name, sizeof name, &length);
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) return {};
    return reinterpret_cast<const char*>(name);
}
