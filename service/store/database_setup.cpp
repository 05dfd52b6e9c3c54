#include "service/store/database_setup.h"

#include <algorithm>
#include <cctype>
#include <map>

#include "service/store/record_store_settings.h"
#include "utility/db/db_connection.h"
#include "utility/log/run_log.h"
#include "utility/text/text_split.h"

namespace {

bool mentionsAccess(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text.find("access") != std::string::npos;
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

    for (const auto& [dsn, name] : databases) {
        DbConnection connection;
        try {
            connection.open(dsn, true);
            for (const std::string& statement : statements) DbStream run(connection, statement);
        } catch (const DbError& error) {
            logLine("\n=======================================================\n"
                    "尝试创建数据库表，如果提示已经存在的错误信息，请忽略。\n数据库：%s，错误：%s",
                    name.c_str(), exceptionReport(__FILE__, __LINE__, error).c_str());
        }
    }
}
