#pragma once
// The three blocking plain-HTTP operations the service uses towards web
// services. Each call has its own connection and no shared state, so any
// thread may call at any time. Console lines go to standard output.

#include <optional>
#include <string>

// Whether a transfer ends as soon as the service starts stopping: for the
// maintenance thread's (uploads, list downloads), which a slow server would
// otherwise make the stop wait for. Not for what the stop itself still does
// (records reported on while the store is flushed, swipes still queued).
enum class EndAtStop { No, Yes };

class HttpClient {
public:
    // POST `body` (sent byte for byte) to scheme://host[:port]/path?query; the
    // scheme is ignored and the port defaults to 80. `headerBlock` replaces the
    // form content-type header. The reply body comes back line by line, each
    // line ended by CR LF, whatever the status; empty on any failure, when
    // the URL has no "//", when the exchange took longer than `timeoutMs`
    // to connect plus twice the silence it allows (a server sending a byte
    // now and then never falls silent), or when the reply ran past 4 MiB.
    static std::string postHttpString(const std::string& url, const std::string& body, long timeoutMs,
                                      int connectRetries, const std::optional<std::string>& headerBlock = {},
                                      EndAtStop endAtStop = EndAtStop::No);

    // GET; on status 200 appends the body to `output` and returns true.
    static bool getHttpString(const std::string& url, std::string& output, EndAtStop endAtStop = EndAtStop::No);

    // GET into a local file; only a 200 reply creates or replaces the file,
    // which then holds exactly the body. True when it did.
    static bool saveHttpFile(const std::string& url, const std::string& localPath, EndAtStop endAtStop = EndAtStop::No);
};

// The authority and path of a URL as the POST uses them.
struct HttpTarget {
    std::string host;
    unsigned short port = 80;
    std::string path = "/";
};
std::optional<HttpTarget> splitHttpUrl(const std::string& url);
