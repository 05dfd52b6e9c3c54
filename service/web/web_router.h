#pragma once
// The console's routes: method and path pattern ("/api/v1/devices/{id}"),
// who may call it, and the handler. A new call is one add() line.
//
// Threads: filled by main before the server starts, then only read by the
// connection threads (no lock).

#include <functional>
#include <json/json.h>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "service/web/web_sessions.h"

namespace tolvane::web {

struct WebRequest {
    std::string method;
    std::string path;
    std::map<std::string, std::string> query;   // URL arguments, UTF-8
    std::map<std::string, std::string> params;  // the pattern's {names}
    std::string body;
    std::string address;                        // the client's, for the log
    bool secure = false;                        // came over TLS
    std::optional<Session> session;             // set for every route but the public ones
};

struct WebResponse {
    int status = 200;
    std::string contentType = "application/json; charset=utf-8";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    bool eventStream = false;  // the body is the live decision stream
    // A body sent as it is made (an export of any size), after `body`: each call appends
    // the next part to its argument and returns false once nothing follows.
    // Runs on the connection's thread, one call per part.
    std::function<bool(std::string& part)> parts;
};

// A JSON answer: {"error": message, "parameter": parameter} when it names one.
WebResponse jsonError(int status, const std::string& message, const std::string& parameter = std::string());

// A JSON answer (UTF-8, non-ASCII written as it is).
WebResponse jsonAnswer(const Json::Value& value, int status = 200);

enum class Access { Public, Viewer, Operator };

class WebRouter {
public:
    using Handler = std::function<WebResponse(const WebRequest&)>;

    void add(const std::string& method, const std::string& pattern, Access access, Handler handler);

    struct Match {
        const Handler* handler = nullptr;
        Access access = Access::Public;
        std::map<std::string, std::string> params;
        bool pathKnown = false;  // some route has this path (for 405 against 404)
    };
    Match match(const std::string& method, const std::string& path) const;

private:
    struct Route {
        std::string method;
        std::vector<std::string> segments;  // "{name}" matches any one segment
        Access access;
        Handler handler;
    };
    std::vector<Route> routes_;
};

}  // namespace tolvane::web
