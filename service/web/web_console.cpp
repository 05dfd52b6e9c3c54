/*
 * Decides whether the console may start, then builds it. The accounts, session table and decision
 * feed come first, every route is added to the router, and only then does the server open its port
 * and start the threads that read them.
 */
#include "service/web/web_console.h"

#include "utility/db/connection_pool.h"
#include "utility/log/run_log.h"

namespace tolvane::web {

namespace {

bool isLoopback(const std::string& address) { return address.rfind("127.", 0) == 0; }

}  // namespace

std::unique_ptr<WebConsole> WebConsole::start(const WebSettings& settings, const ConsoleParts& parts) {
    // A port of 0 or below turns the console off without an error line.
    if (settings.port <= 0) return nullptr;
    if (!isLoopback(settings.address)) {
        if (!settings.tls()) {
            logError("ERROR：控制台不在本机地址上监听时必须使用TLS（web/cert-file和web/key-file），控制台未启动 "
                     "web/address=%s\n",
                     settings.address.c_str());
            return nullptr;
        }
        if (AccountFile(settings.accountsFile).empty()) {
            logError("ERROR：控制台尚无账户，不在本机地址上监听，控制台未启动 web/address=%s；"
                     "先运行 tolvane --web-user 名称 --role operator\n",
                     settings.address.c_str());
            return nullptr;
        }
    }
    auto console = std::make_unique<WebConsole>(settings, parts);
    // The server has already logged why its port did not open.
    if (!console->listening()) return nullptr;
    return console;
}

WebConsole::WebConsole(const WebSettings& settings, const ConsoleParts& parts)
    : settings_(settings),
      accounts_(settings.accountsFile),
      sessions_(std::chrono::minutes(settings.sessionMinutes)),
      feed_(static_cast<std::size_t>(settings.streamBuffer)) {
    addAuthRoutes(router_, sessions_, accounts_);
    addStatusRoutes(router_, parts, feed_);
    addActionRoutes(router_, parts);
    // The lambda asks the pool for the connection string at each call, rather than taking one copy
    // now.
    addRecordRoutes(router_, [] { return ConnectionPool::connectionStringFor(0); },
                    std::chrono::seconds(settings.querySeconds));
    addPageRoutes(router_);
    server_ = std::make_unique<WebServer>(settings_, router_, sessions_, feed_);
}

}  // namespace tolvane::web
