/*
 * Turns config keys into the coordinator's settings structs: each loader starts from its struct's
 * defaults and overwrites fields from [common], [net], [db] and [data] of the given file, while
 * the three single-value readers at the end use readInt without a path. The queue bounds go
 * through readBound, which keeps the default unless the file gives a positive value.
 */
#include "service/core/biz_settings.h"

namespace tolvane::core {

namespace {

// The current bound is the fallback, and only a value of 1 or more replaces it: queue-max-messages
// = 0 leaves 10000, and 500 sets 500.
void readBound(const char* key, std::size_t& bound, std::string_view path) {
    const int value = readInt("net", key, static_cast<int>(bound), path);
    if (value >= 1) bound = static_cast<std::size_t>(value);
}

}  // namespace

BizSettings loadBizSettings(int appId, std::string_view path) {
    BizSettings s;
    auto common = [&](const char* key, int fallback) { return readInt("common", key, fallback, path); };
    auto data = [&](const char* key, std::size_t size) { return readString("data", key, "", size, path); };

    s.saveType = common("save-type", 1);
    s.devVersion = common("dev-version", 1);
    s.listUpdateIntervalSeconds = common("list-update-interval", 180);

    s.servicePort = readInt("net", "port", 50000, path);
    s.messageThreadCount = readInt("net", "thread-cnt", 1, path);
    readBound("queue-max-messages", s.messageQueue.items, path);
    readBound("queue-max-bytes", s.messageQueue.bytes, path);
    readBound("queue-max-messages-per-source", s.messageQueue.itemsPerSource, path);
    readBound("queue-max-bytes-per-source", s.messageQueue.bytesPerSource, path);
    // The only key read with the application id, through readAppInt.
    s.databaseThreadCount = readAppInt("db", "thread-cnt", 1, appId, path);

    s.recordFormat = data("format", 10240);
    s.xmlFormat = data("xmlFormat", 10240);
    s.dataDirectory = data("datadir", 10240);
    s.antibackWave = data("antiback-wave", 1024);
    return s;
}

BizStaticSettings loadBizStaticSettings(std::string_view path) {
    BizStaticSettings s;
    s.enableSyncMessageHandler = readInt("common", "enable-sync-msg-handler", 1, path);
    s.antibackPort = readInt("net", "antiback-service-port", 65534, path);
    s.deviceAdminPort = readInt("net", "dev-admin-port", 65534, path);
    return s;
}

StartSettings loadStartSettings(std::string_view path) {
    StartSettings s;
    s.exceptionMode = readInt("common", "exception-handler", 1, path);
    s.restartCommand = readString("common", "exception-restart-cmd", "", 1024, path);
    s.deleteOldLog = readInt("data", "del-hist-log-file", 1, path) != 0;
    s.deskReader = readInt("port", "service-enabled", 0, path) != 0;
    s.reactorType = readInt("common", "sdk-reactor-type", 1, path);
    return s;
}

// Function-local static: the key is read on the first call only, so later edits take effect after
// a restart.
bool reactorFailureEndsLoop() {
    static const bool breakOnFailure = readInt("net", "reactor-fail-break", 0) != 0;
    return breakOnFailure;
}

int dispatchWorkerThreads() {
    // Same key as messageThreadCount, but with default 3 instead of 1, and read only once.
    static const int workerThreads = readInt("net", "thread-cnt", 3);
    return workerThreads;
}

int deskReaderPort() { return readInt("port", "fix", 0); }

}  // namespace tolvane::core
