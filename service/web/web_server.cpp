/*
 * Runs the console's HTTP(S) port on libmicrohttpd. answerConnection gathers each request's body
 * across the daemon's calls and builds a WebRequest. Context::answer then matches the route and
 * checks session, CSRF token and role before the handler runs. The answer leaves as a copied
 * buffer, a body pulled part by part, or an event stream read from the DecisionFeed. Each heap
 * object handed to the daemon is freed by its callback.
 */
#include "service/web/web_server.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "utility/log/run_log.h"
#include "utility/text/file_name.h"

namespace tolvane::web {

// The cookie whose value is looked up as the session token.
const char* const kSessionCookie = "tolvane_session";

namespace {

// A request body larger than this is refused (413); logins and actions are small.
constexpr std::size_t kBodyLimit = 16 * 1024;
// Memory per connection for the request line and headers: a longer one is refused (414/431).
constexpr std::size_t kConnectionMemory = 32 * 1024;
// A stream client's kernel send buffer: what it may leave unread besides the feed's ring.
constexpr int kStreamSendBuffer = 32 * 1024;
// A stream writes a comment this often when nothing happens, so a vanished client is noticed.
constexpr auto kStreamKeepAlive = std::chrono::seconds(15);

// What the daemon keeps for one request while its body arrives.
struct PendingRequest {
    // Never grows past kBodyLimit: a chunk that would pass it is dropped, and only tooLarge
    // records it.
    std::string body;
    bool tooLarge = false;
};

// One event-stream client: the text not yet handed to the daemon.
struct StreamClient {
    DecisionFeed& feed;
    std::uint64_t reader;
    // Formatted text not yet copied out; what does not fit the daemon's buffer waits here for the
    // next call.
    std::string pending;
};

std::string header(MHD_Connection* connection, MHD_ValueKind kind, const char* name) {
    const char* value = MHD_lookup_connection_value(connection, kind, name);
    return value ? value : "";
}

// Falls back to "?" when the daemon gives no address or it is neither IPv4 nor IPv6.
std::string clientAddress(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    char text[INET6_ADDRSTRLEN] = "?";
    if (info && info->client_addr) {
        const sockaddr* address = info->client_addr;
        if (address->sa_family == AF_INET)
            inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
        else if (address->sa_family == AF_INET6)
            inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text, sizeof text);
    }
    return text;
}

// A key sent without "=" has a null value and is stored as empty; a repeated key keeps its last
// value.
MHD_Result collectArgument(void* closure, MHD_ValueKind, const char* key, const char* value) {
    (*static_cast<std::map<std::string, std::string>*>(closure))[key] = value ? value : "";
    return MHD_YES;
}

// The connection's own thread waits inside feed.next for up to kStreamKeepAlive. An idle stream
// therefore writes a keep-alive comment every 15 seconds.
ssize_t readStream(void* closure, uint64_t, char* buffer, size_t max) {
    auto& client = *static_cast<StreamClient*>(closure);
    std::string message;
    // The first call finds ": stream" already pending and returns without waiting, so the headers
    // go out at once.
    while (client.pending.empty()) {
        switch (client.feed.next(client.reader, message,
                                 std::chrono::duration_cast<std::chrono::milliseconds>(kStreamKeepAlive))) {
        case DecisionFeed::Next::Message: client.pending = "event: decision\ndata: " + message + "\n\n"; break;
        case DecisionFeed::Next::Idle: client.pending = ": keep-alive\n\n"; break;
        // Ending with an error closes the connection rather than finishing the body cleanly.
        case DecisionFeed::Next::End: return MHD_CONTENT_READER_END_WITH_ERROR;
        }
    }
    // What else is there goes in the same write: one send per gathering of
    // decisions, not one per decision.
    while (client.pending.size() < max &&
           client.feed.next(client.reader, message, std::chrono::milliseconds(0)) == DecisionFeed::Next::Message)
        client.pending += "event: decision\ndata: " + message + "\n\n";
    // A pending text of 70000 bytes against a max of 65536 leaves 4464 bytes for the next call.
    const std::size_t size = std::min(max, client.pending.size());
    std::memcpy(buffer, client.pending.data(), size);
    client.pending.erase(0, size);
    return static_cast<ssize_t>(size);
}

// The headers every answer carries, then the route's own. Nothing is kept
// in caches unless the route says how (a second Cache-Control would win
// over the route's with no-store).
void addHeaders(MHD_Response* response, const WebResponse& answer) {
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, answer.contentType.c_str());
    const bool ownCaching = std::any_of(answer.headers.begin(), answer.headers.end(),
                                        [](const auto& header) { return header.first == "Cache-Control"; });
    if (!ownCaching) MHD_add_response_header(response, MHD_HTTP_HEADER_CACHE_CONTROL, "no-store");
    MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
    MHD_add_response_header(response, "X-Frame-Options", "DENY");
    for (const auto& [name, value] : answer.headers) MHD_add_response_header(response, name.c_str(), value.c_str());
}

// A body made part by part (WebResponse::parts): memory holds one part.
struct PartedBody {
    std::function<bool(std::string&)> next;
    std::string pending;
    bool more = true;
};

// Calls next() until a part with bytes arrives, so an empty part with more to follow is skipped
// rather than read as the end.
ssize_t readParts(void* closure, uint64_t, char* buffer, size_t max) {
    auto& body = *static_cast<PartedBody*>(closure);
    while (body.pending.empty()) {
        if (!body.more) return MHD_CONTENT_READER_END_OF_STREAM;
        try {
            body.more = body.next(body.pending);
        } catch (const std::exception&) {
            // The client sees a broken download rather than a short file.
            return MHD_CONTENT_READER_END_WITH_ERROR;
        }
    }
    const std::size_t size = std::min(max, body.pending.size());
    std::memcpy(buffer, body.pending.data(), size);
    body.pending.erase(0, size);
    return static_cast<ssize_t>(size);
}

void freeParts(void* closure) { std::unique_ptr<PartedBody> owned(static_cast<PartedBody*>(closure)); }

MHD_Result queueParts(MHD_Connection* connection, const WebResponse& answer) {
    // The answer's body goes first, then the parts.
    auto body = std::make_unique<PartedBody>(PartedBody{answer.parts, answer.body, true});
    // MHD_SIZE_UNKNOWN sends no Content-Length, since the total is not known before the last part.
    MHD_Response* response = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 64 * 1024, &readParts, body.get(),
                                                               &freeParts);
    // On failure the unique_ptr still owns the body and frees it.
    if (!response) return MHD_NO;
    body.release();  // freeParts owns it now
    addHeaders(response, answer);
    const MHD_Result result = MHD_queue_response(connection, static_cast<unsigned>(answer.status), response);
    MHD_destroy_response(response);
    return result;
}

// Runs when the daemon frees the stream response, and detaches the reader from the feed before
// deleting it.
void freeStream(void* closure) {
    std::unique_ptr<StreamClient> client(static_cast<StreamClient*>(closure));
    client->feed.detach(client->reader);
}

MHD_Result queue(MHD_Connection* connection, const WebResponse& answer) {
    // MUST_COPY is needed because answer dies when the caller returns, while the daemon sends
    // later.
    MHD_Response* response = MHD_create_response_from_buffer(answer.body.size(), const_cast<char*>(answer.body.data()),
                                                              MHD_RESPMEM_MUST_COPY);
    if (!response) return MHD_NO;
    addHeaders(response, answer);
    const MHD_Result result = MHD_queue_response(connection, static_cast<unsigned>(answer.status), response);
    MHD_destroy_response(response);
    return result;
}

}  // namespace

// Reached by every callback through the daemon's closure pointer. The router, session table and
// feed belong to WebConsole, which destroys its server before them.
struct WebServer::Context {
    const WebRouter& router;
    SessionTable& sessions;
    DecisionFeed& feed;
    bool secure;

    // Only the eventStream flag of the handler's answer is used here; that answer's body and
    // headers are not sent.
    MHD_Result stream(MHD_Connection* connection) {
        const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
        const int socket = info ? info->connect_fd : -1;
        // A small send buffer keeps a slow client from holding much kernel memory.
        if (socket >= 0) ::setsockopt(socket, SOL_SOCKET, SO_SNDBUF, &kStreamSendBuffer, sizeof kStreamSendBuffer);
        // The reader is attached before the response exists. If create fails, it is detached by
        // hand below, since freeStream is not called then.
        auto client = std::make_unique<StreamClient>(StreamClient{feed, feed.attach(socket), ": stream\n\n"});
        MHD_Response* response = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 64 * 1024, &readStream, client.get(),
                                                                   &freeStream);
        if (!response) {
            feed.detach(client->reader);
            return MHD_NO;
        }
        client.release();  // freeStream owns it now
        MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, "text/event-stream; charset=utf-8");
        MHD_add_response_header(response, MHD_HTTP_HEADER_CACHE_CONTROL, "no-store");
        const MHD_Result result = MHD_queue_response(connection, MHD_HTTP_OK, response);
        MHD_destroy_response(response);
        return result;
    }

    // The checks run in a fixed order, and each can end the request. An unknown path gets 404 and
    // a known path with another method gets 405. Non-public routes then need a session, a CSRF
    // token on POST, and the operator role where asked.
    WebResponse answer(MHD_Connection* connection, WebRequest& request) {
        WebRouter::Match match = router.match(request.method, request.path);
        if (!match.handler)
            return match.pathKnown ? jsonError(MHD_HTTP_METHOD_NOT_ALLOWED, "method not allowed")
                                   : jsonError(MHD_HTTP_NOT_FOUND, "not found");
        request.params = std::move(match.params);
        if (match.access != Access::Public) {
            request.session = sessions.find(header(connection, MHD_COOKIE_KIND, kSessionCookie));
            if (!request.session) {
                // API paths get a 401 JSON error; any other path counts as a page and is
                // redirected with 303 to /login.
                if (request.path.rfind("/api/", 0) == 0) return jsonError(MHD_HTTP_UNAUTHORIZED, "login required");
                WebResponse redirect;
                redirect.status = MHD_HTTP_SEE_OTHER;
                redirect.contentType = "text/plain; charset=utf-8";
                redirect.headers.push_back({MHD_HTTP_HEADER_LOCATION, "/login"});
                return redirect;
            }
            // Only POST needs the token. A missing header reads as empty and never equals the
            // 64-character token that SessionTable::open issues.
            if (request.method == "POST" && header(connection, MHD_HEADER_KIND, "X-CSRF-Token") != request.session->csrf)
                return jsonError(MHD_HTTP_FORBIDDEN, "missing or wrong X-CSRF-Token");
            if (match.access == Access::Operator && request.session->role != Role::Operator)
                return jsonError(MHD_HTTP_FORBIDDEN, "operator role required");
        }
        return (*match.handler)(request);
    }
};

namespace {

// The daemon calls this several times per request: first with *state null, then once per body
// chunk, then with *uploadSize 0.
MHD_Result answerConnection(void* closure, MHD_Connection* connection, const char* url, const char* method,
                            const char* /*version*/, const char* uploadData, size_t* uploadSize, void** state) {
    auto& context = *static_cast<WebServer::Context*>(closure);
    if (!*state) {
        *state = new PendingRequest;  // freed by requestCompleted (the daemon's protocol)
        return MHD_YES;
    }
    auto& pending = *static_cast<PendingRequest*>(*state);
    if (*uploadSize != 0) {
        // With 10000 bytes held, a 7000-byte chunk gives 17000, over 16384, so it is dropped and
        // tooLarge set. The chunk is still marked consumed so the daemon reads on to the end.
        if (pending.body.size() + *uploadSize > kBodyLimit) pending.tooLarge = true;
        else pending.body.append(uploadData, *uploadSize);
        *uploadSize = 0;
        return MHD_YES;
    }
    // An oversized body is answered 413 only once it has been read in full, and no handler runs.
    if (pending.tooLarge) return queue(connection, jsonError(MHD_HTTP_CONTENT_TOO_LARGE, "request body too large"));
    WebRequest request;
    request.method = method;
    request.path = url;
    request.body = std::move(pending.body);
    request.address = clientAddress(connection);
    request.secure = context.secure;
    MHD_get_connection_values(connection, MHD_GET_ARGUMENT_KIND, &collectArgument, &request.query);
    const WebResponse response = context.answer(connection, request);
    if (response.eventStream) return context.stream(connection);
    if (response.parts) return queueParts(connection, response);
    return queue(connection, response);
}

// The daemon calls this when each request ends, completed or not, so the PendingRequest from the
// first call is freed.
void requestCompleted(void*, MHD_Connection*, void** state, MHD_RequestTerminationCode) {
    std::unique_ptr<PendingRequest> pending(static_cast<PendingRequest*>(*state));
    *state = nullptr;
}

}  // namespace

void WebServer::StopDaemon::operator()(MHD_Daemon* daemon) const { MHD_stop_daemon(daemon); }

WebServer::WebServer(const WebSettings& settings, const WebRouter& router, SessionTable& sessions, DecisionFeed& feed)
    : context_(std::make_unique<Context>(Context{router, sessions, feed, settings.tls()})) {
    // Only IPv4: an IPv6 text such as "::1" fails inet_pton here, leaving the daemon unset and
    // listening() false.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(settings.port));
    if (inet_pton(AF_INET, settings.address.c_str(), &address.sin_addr) != 1) {
        logError("ERROR：控制台地址无效 web/address=%s\n", settings.address.c_str());
        return;
    }
    unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_THREAD_PER_CONNECTION | MHD_USE_ERROR_LOG;
    if (settings.tls()) {
        // Kept as members because the daemon is handed pointers to their bytes.
        cert_ = readWholeFile(settings.certFile);
        key_ = readWholeFile(settings.keyFile);
        if (cert_.empty() || key_.empty()) {
            logError("ERROR：控制台证书或密钥无法读取 web/cert-file=%s web/key-file=%s\n", settings.certFile.c_str(),
                     settings.keyFile.c_str());
            return;
        }
        flags |= MHD_USE_TLS;
    }
    const bool tls = settings.tls();
    // At 400 connections with a 256 KiB stack each, threads take up to 100 MiB of stack. Without
    // TLS, MHD_OPTION_END replaces MHD_OPTION_HTTPS_MEM_CERT, so the certificate and key arguments
    // after it are not read.
    daemon_.reset(MHD_start_daemon(
        flags, static_cast<uint16_t>(settings.port), nullptr, nullptr, &answerConnection, context_.get(),
        MHD_OPTION_SOCK_ADDR, &address, MHD_OPTION_CONNECTION_TIMEOUT, 60u, MHD_OPTION_CONNECTION_LIMIT, 400u,
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, kConnectionMemory, MHD_OPTION_THREAD_STACK_SIZE,
        static_cast<size_t>(256 * 1024), MHD_OPTION_NOTIFY_COMPLETED, &requestCompleted, nullptr,
        tls ? MHD_OPTION_HTTPS_MEM_CERT : MHD_OPTION_END, cert_.c_str(), MHD_OPTION_HTTPS_MEM_KEY, key_.c_str(),
        MHD_OPTION_END));
    if (daemon_)
        logLine("控制台已启动 %s://%s:%d/\n", tls ? "https" : "http", settings.address.c_str(), settings.port);
    else
        logError("ERROR：打开控制台端口失败 web/port=%d\n", settings.port);
}

WebServer::~WebServer() {
    // Streams wait in the feed: wake them, or stopping the daemon waits for their keep-alive.
    context_->feed.close();
    // Stopping waits for the connection threads, which still use context_, so this must run before
    // the members are destroyed.
    daemon_.reset();
}

}  // namespace tolvane::web
