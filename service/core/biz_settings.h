#pragma once
// Settings the coordinator takes once when its event loop starts; later edits
// of the file do not change them. The subsystems read their own keys in
// their own settings files.

#include <string>
#include <string_view>

#include "service/workers/fair_queue.h"
#include "utility/config/config_access.h"

namespace tolvane::core {

struct BizSettings {
    // common
    int saveType = 1;
    int devVersion = 1;
    int listUpdateIntervalSeconds = 180;
    // net
    int servicePort = 50000;
    int messageThreadCount = 1;
    // Bounds of the message queue: queue-max-messages, queue-max-bytes,
    // queue-max-messages-per-source, queue-max-bytes-per-source; a value
    // below 1 takes the default.
    workers::FairQueueLimits messageQueue{10000, 33554432, 256, 1048576};
    // db (with the application override)
    int databaseThreadCount = 1;
    // data
    std::string recordFormat;
    std::string xmlFormat;
    std::string dataDirectory;
    std::string antibackWave;
};

BizSettings loadBizSettings(int appId, std::string_view path = kConfigFile);

// Settings read when the service object is constructed, before main.
struct BizStaticSettings {
    int enableSyncMessageHandler = 1;
    int antibackPort = 65534;
    int deviceAdminPort = 65534;
};

BizStaticSettings loadBizStaticSettings(std::string_view path = kConfigFile);

// What main reads before anything starts.
struct StartSettings {
    int exceptionMode = 1;            // common/exception-handler
    std::string restartCommand;       // common/exception-restart-cmd (1024)
    bool deleteOldLog = true;         // data/del-hist-log-file
    bool deskReader = false;          // port/service-enabled
    int reactorType = 1;              // common/sdk-reactor-type
};
StartSettings loadStartSettings(std::string_view path = kConfigFile);

// net/reactor-fail-break, read once: a failed event-loop turn ends the loop.
bool reactorFailureEndsLoop();

// net/thread-cnt as the receive path reads it (default 3), once: below 1 the
// reactor thread handles each message itself.
int dispatchWorkerThreads();

// port/fix, read at every use: the desk reader is polled only while it names one.
int deskReaderPort();

}  // namespace tolvane::core
