/*
 * Keeps routes as split path patterns. It finds the first route, in the order they were added,
 * whose segments and method fit a request, and returns its handler, access level and {name}
 * values. It also builds compact JSON bodies.
 */
#include "service/web/web_router.h"


namespace tolvane::web {

namespace {

// Splits after the leading slash. "/api/v1/devices/42" gives api, v1, devices, 42, and "/" gives
// one empty segment. "/a/" gives a and an empty segment, so a trailing slash changes the count.
std::vector<std::string> segmentsOf(const std::string& path) {
    std::vector<std::string> segments;
    std::size_t start = 1;
    while (start <= path.size()) {
        const std::size_t end = path.find('/', start);
        segments.push_back(path.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return segments;
}

// "{}" is too short to be a parameter and matches only itself.
bool isParameter(const std::string& segment) {
    return segment.size() > 2 && segment.front() == '{' && segment.back() == '}';
}

}  // namespace

WebResponse jsonError(int status, const std::string& message, const std::string& parameter) {
    Json::Value body;
    body["error"] = message;
    if (!parameter.empty()) body["parameter"] = parameter;
    return jsonAnswer(body, status);
}

WebResponse jsonAnswer(const Json::Value& value, int status) {
    WebResponse response;
    response.status = status;
    Json::StreamWriterBuilder writer;
    writer["emitUTF8"] = true;
    writer["indentation"] = "";
    response.body = Json::writeString(writer, value);
    return response;
}

void WebRouter::add(const std::string& method, const std::string& pattern, Access access, Handler handler) {
    routes_.push_back({method, segmentsOf(pattern), access, std::move(handler)});
}

WebRouter::Match WebRouter::match(const std::string& method, const std::string& path) const {
    Match found;
    if (path.empty() || path[0] != '/') return found;
    const std::vector<std::string> segments = segmentsOf(path);
    for (const Route& route : routes_) {
        if (route.segments.size() != segments.size()) continue;
        std::map<std::string, std::string> params;
        bool same = true;
        for (std::size_t i = 0; i < segments.size() && same; ++i) {
            // An empty request segment never fills a parameter; it falls to the literal compare
            // and fails against "{id}".
            if (isParameter(route.segments[i]) && !segments[i].empty())
                params[route.segments[i].substr(1, route.segments[i].size() - 2)] = segments[i];
            else
                same = route.segments[i] == segments[i];
        }
        if (!same) continue;
        // Set before the method check and kept while the scan goes on. A later route with the same
        // path and the right method can still win; otherwise the caller answers 405 rather than
        // 404.
        found.pathKnown = true;
        // A GET route also answers HEAD.
        if (route.method != method && !(route.method == "GET" && method == "HEAD")) continue;
        found.handler = &route.handler;
        found.access = route.access;
        found.params = std::move(params);
        return found;
    }
    return found;
}

}  // namespace tolvane::web
