#include "service/store/database_setup.h"

#include <map>
#include <string>
#include <vector>

#include "service/store/record_store_settings.h"
#include "utility/db/db_connection.h"
#include "utility/log/run_log.h"
#include "utility/text/ascii_case.h"
#include "utility/text/text_split.h"

namespace tolvane::store {

namespace {

bool mentionsAccess(const std::string& text) { return asciiLowercase(text).find("access") != std::string::npos; }

// The object is there, most likely made by another host starting at the same
// moment. PostgreSQL says "already exists" (42P07 relations, 42710 other
// objects) or, when both creators passed IF NOT EXISTS before either
// committed, lets the slower one hit the unique index of its catalog.
// Drivers with a generic state (SQLite: HY000) say it in words only.
bool createdMeanwhile(const DbError& error) {
    if (error.sqlState == "42P07" || error.sqlState == "42710") return true;
    if (error.sqlState == "23505")
        return error.message.find("\"pg_type_") != std::string::npos ||
               error.message.find("\"pg_class_") != std::string::npos;
    return (error.sqlState.empty() || error.sqlState == "HY000") &&
           asciiLowercase(error.message).find("already exists") != std::string::npos;
}

void logFailure(const std::string& name, const DbError& error) {
    logLine("\n=======================================================\n"
            "尝试创建数据库表失败\n数据库：%s，错误：%s",
            name.c_str(), exceptionReport(__FILE__, __LINE__, error).c_str());
}

// Each statement in a transaction of its own, so one that fails neither
// skips the later ones nor leaves them in an aborted transaction.
void runStatements(const std::string& dsn, const std::string& name, const std::vector<std::string>& statements) {
    DbConnection connection;
    try {
        connection.open(dsn, false);
    } catch (const DbError& error) {
        logFailure(name, error);
        return;
    }
    for (const std::string& statement : statements) {
        try {
            DbStream run(connection, statement);
            connection.commit();
        } catch (const DbError& error) {
            connection.rollback();
            if (createdMeanwhile(error))
                logLine("数据库：%s，已有此对象，继续：%s\n", name.c_str(), trimText(error.message).c_str());
            else
                logFailure(name, error);
        }
    }
}

}  // namespace

void initDatabases(int appId, const std::string& configPath) {
    const DatabaseSetupSettings settings = loadDatabaseSetupSettings(appId, configPath);
    std::map<std::string, std::string> databases;  // connection string -> name
    auto collect = [&](const std::string& dsn, const char* name) {
        if (!dsn.empty() && !mentionsAccess(dsn)) databases.emplace(dsn, name);
    };
    if (settings.enableWhite) collect(settings.whiteDsn, "白名单数据库");
    if (settings.enableBlack) collect(settings.blackDsn, "黑名单数据库");
    collect(settings.recordDsn, "刷卡记录数据库");

    std::vector<std::string> statements;
    for (const std::string& piece : splitText(settings.createSql, ";"))
        if (!trimText(piece).empty()) statements.push_back(piece);
    if (statements.empty()) return;

    for (const auto& [dsn, name] : databases) runStatements(dsn, name, statements);
}

}  // namespace tolvane::store
