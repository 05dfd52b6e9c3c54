#pragma once
// The console's HTTP(S) port: a libmicrohttpd daemon with a thread per
// connection (an event stream holds its thread while it lasts). It checks
// size caps, sessions, CSRF tokens and roles, then hands the request to the
// router's handler.
//
// Threads: main constructs and destroys it; the daemon's threads call the
// router, the session table and the feed, which lock themselves.
// Destruction closes the feed's readers first, then stops the daemon and
// waits for its threads. Owns the daemon and the certificate's bytes.

#include <memory>
#include <string>

#include "service/web/decision_feed.h"
#include "service/web/web_router.h"
#include "service/web/web_sessions.h"
#include "service/web/web_settings.h"

struct MHD_Daemon;

namespace tolvane::web {

extern const char* const kSessionCookie;

class WebServer {
public:
    WebServer(const WebSettings& settings, const WebRouter& router, SessionTable& sessions, DecisionFeed& feed);
    ~WebServer();
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    bool listening() const { return daemon_ != nullptr; }

    // Called by the daemon (C callbacks); public for them only.
    struct Context;

private:
    struct StopDaemon {
        void operator()(MHD_Daemon* daemon) const;
    };
    std::unique_ptr<Context> context_;
    std::string cert_;
    std::string key_;
    std::unique_ptr<MHD_Daemon, StopDaemon> daemon_;
};

}  // namespace tolvane::web
