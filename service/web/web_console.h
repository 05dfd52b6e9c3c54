#pragma once
// The operators' web console: accounts, sessions, the routes and the HTTP(S)
// port, and the live decision feed its event streams read.
//
// Threads: main starts it (after the handlers exist) and destroys it before
// the parts it reads; the server's connection threads run the routes; the
// message workers offer decisions to the feed. The parts belong to the
// coordinator and outlive the console.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "service/lists/list_reload.h"
#include "service/lists/list_store.h"
#include "service/store/record_store.h"
#include "service/web/decision_feed.h"
#include "service/web/web_accounts.h"
#include "service/web/web_router.h"
#include "service/web/web_server.h"
#include "service/web/web_sessions.h"
#include "service/web/web_settings.h"

namespace tolvane::web {

// What the routes read and act on.
struct ConsoleParts {
    store::RecordStore& store;
    lists::ListStore& lists;
    lists::ListReloader& reloader;
    int deviceAdminPort = 65534;  // the door-open frame's route, as the swipe path sends it
    int devVersion = 1;
    int openDelayMs = 3000;
};

class WebConsole {
public:
    // Null when web/port is 0, or when a non-loopback address lacks TLS or
    // an account (logged as an error; the service runs without the console).
    static std::unique_ptr<WebConsole> start(const WebSettings& settings, const ConsoleParts& parts);
    WebConsole(const WebSettings& settings, const ConsoleParts& parts);

    observe::DecisionListener& decisions() { return feed_; }
    bool listening() const { return server_ && server_->listening(); }

private:
    WebSettings settings_;
    AccountFile accounts_;
    SessionTable sessions_;
    DecisionFeed feed_;
    WebRouter router_;
    std::unique_ptr<WebServer> server_;  // last: its threads use everything above
};

// The routes, by concern; each adds its calls to the router.
void addAuthRoutes(WebRouter& router, SessionTable& sessions, const AccountFile& accounts);
void addStatusRoutes(WebRouter& router, const ConsoleParts& parts, DecisionFeed& feed);
void addActionRoutes(WebRouter& router, const ConsoleParts& parts);
// The stored records: pages, one record, its photo, the CSV export; each on
// a database connection of its own, opened with `connectionString()`. A
// query (for the export: each page) is cancelled after `queryLimit`. And
// the decoded photos the live stream points at, from the photo folder.
void addRecordRoutes(WebRouter& router, std::function<std::string()> connectionString,
                     std::chrono::seconds queryLimit);
// The page app: "/" and its files.
void addPageRoutes(WebRouter& router);

// The last reload the console asked for: 0 and false until one ran.
struct ReloadOutcome {
    std::time_t time = 0;
    bool ok = false;
};
ReloadOutcome lastConsoleReload();

}  // namespace tolvane::web
