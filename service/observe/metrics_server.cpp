/*
 * Serves the registry's text over HTTP from a libmicrohttpd daemon. The constructor parses the
 * configured IPv4 address and starts the daemon with `answer` as the request handler and a pointer
 * to render_ as its closure, then logs whether the port opened. The daemon's own thread runs
 * answer for each request, and destruction stops it through StopDaemon.
 */
#include "service/observe/metrics_server.h"

#include <arpa/inet.h>
#include <cstring>
#include <microhttpd.h>
#include <netinet/in.h>

#include "utility/log/run_log.h"

namespace tolvane::observe {

namespace {

constexpr const char* kContentType = "text/plain; version=0.0.4; charset=utf-8";

MHD_Result answer(void* closure, MHD_Connection* connection, const char* url, const char* method,
                  const char* /*version*/, const char* /*uploadData*/, size_t* /*uploadSize*/, void** /*state*/) {
    // The closure is &render_. Members are destroyed in reverse order, so daemon_ stops the
    // daemon's thread before render_ goes away.
    const auto& render = *static_cast<const std::function<std::string()>*>(closure);
    const bool metrics = std::strcmp(url, "/metrics") == 0 &&
                         (std::strcmp(method, "GET") == 0 || std::strcmp(method, "HEAD") == 0);
    const std::string body = metrics ? render() : std::string("not found\n");
    // MUST_COPY makes the library copy the body, because body is a local that is freed when answer
    // returns.
    MHD_Response* response =
        MHD_create_response_from_buffer(body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY);
    if (!response) return MHD_NO;
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, kContentType);
    const MHD_Result result = MHD_queue_response(connection, metrics ? MHD_HTTP_OK : MHD_HTTP_NOT_FOUND, response);
    MHD_destroy_response(response);
    return result;
}

}  // namespace

void MetricsServer::StopDaemon::operator()(MHD_Daemon* daemon) const { MHD_stop_daemon(daemon); }

MetricsServer::MetricsServer(const MetricsSettings& settings, std::function<std::string()> render)
    : render_(std::move(render)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(settings.port));
    // On an unparsable address the daemon is never started, so daemon_ stays null and listening()
    // reports false.
    if (inet_pton(AF_INET, settings.address.c_str(), &address.sin_addr) != 1) {
        logLine("ERROR：指标服务地址无效 metrics/address=%s\n", settings.address.c_str());
        return;
    }
    // The socket address binds the daemon to the configured interface, and an idle connection is
    // closed after 10 seconds.
    daemon_.reset(MHD_start_daemon(MHD_USE_INTERNAL_POLLING_THREAD, static_cast<uint16_t>(settings.port), nullptr,
                                   nullptr, &answer, &render_, MHD_OPTION_SOCK_ADDR, &address,
                                   MHD_OPTION_CONNECTION_TIMEOUT, 10u, MHD_OPTION_END));
    if (daemon_)
        logLine("指标服务已启动 http://%s:%d/metrics\n", settings.address.c_str(), settings.port);
    else
        logLine("ERROR：打开指标端口失败 metrics/port=%d\n", settings.port);
}

MetricsServer::~MetricsServer() = default;

}  // namespace tolvane::observe
