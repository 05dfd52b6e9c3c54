#pragma once
// The metrics port: GET /metrics answers the registry's text, anything else
// 404. A libmicrohttpd daemon with its own polling thread.

#include <functional>
#include <memory>
#include <string>

#include "service/observe/observe_settings.h"

struct MHD_Daemon;

namespace tolvane::observe {

// Threads: main constructs and destroys it; the daemon's own thread calls
// `render` for every scrape, so render must be safe there. It owns the
// daemon: destruction stops the thread and closes the port. No lock of its
// own.
class MetricsServer {
public:
    // Listens at once; listening() tells whether the port could be opened.
    MetricsServer(const MetricsSettings& settings, std::function<std::string()> render);
    ~MetricsServer();
    MetricsServer(const MetricsServer&) = delete;
    MetricsServer& operator=(const MetricsServer&) = delete;

    bool listening() const { return daemon_ != nullptr; }

private:
    struct StopDaemon {
        void operator()(MHD_Daemon* daemon) const;
    };
    std::function<std::string()> render_;
    std::unique_ptr<MHD_Daemon, StopDaemon> daemon_;
};

}  // namespace tolvane::observe
