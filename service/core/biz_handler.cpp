#include "service/core/biz_handler.h"

#include <ace/Log_Msg.h>
#include <ace/OS_NS_unistd.h>
#include <ace/Reactor.h>
#include <ace/Select_Reactor.h>
#include <chrono>
#include <cstdio>

#include "service/core/load_package.h"
#include "service/core/running_flag.h"
#include "service/decision/service_actions.h"
#include "service/decision/time_windows.h"
#include "service/lists/one_time_list.h"
#include "service/maintenance/socket_maintenance.h"
#include "service/messages/swipe_parse.h"
#include "service/online/service_online_checks.h"
#include "service/protocol/command_frames.h"
#include "service/protocol/envelope.h"
#include "service/store/database_setup.h"
#include "service/store/record_store_settings.h"
#include "service/transport/device_sender.h"
#include "service/transport/dgram_endpoint.h"
#include "service/transport/message_sequence.h"
#include "service/transport/stream_manager.h"
#include "utility/config/config_access.h"
#include "utility/config/static_settings.h"
#include "utility/db/connection_pool.h"
#include "utility/log/function_trace.h"
#include "utility/log/hex_dump.h"
#include "utility/log/run_log.h"
#include "utility/log/text_file.h"
#include "utility/text/file_name.h"

namespace {

const char* const kThreadSourceName = "services";
const auto kPollInterval = std::chrono::milliseconds(200);

void waitWhileRunning() {
    while (serviceRunning()) std::this_thread::sleep_for(kPollInterval);
}

}  // namespace

BizHandler::BizHandler() : staticSettings_(loadBizStaticSettings()) {}

BizHandler::~BizHandler() {
    if (proxyThread_.joinable()) proxyThread_.join();
}

int BizHandler::run(int reactorType) {
    if (reactorType == 0) {
        reactor_ = ACE_Reactor::instance();
    } else {
        if (reactorType != 1)
            logLine("common/sdk-reactor-type=%d 不是有效的类型，改用类型1\n", reactorType);
        // The reactor takes ownership of its implementation (ACE's protocol).
        ownReactor_ = std::make_unique<ACE_Reactor>(new ACE_Select_Reactor, true);
        reactor_ = ownReactor_.get();
    }

    settings_ = loadBizSettings(applicationId());
    if (applicationId() == 2) refreshOneTimeWhiteList();
    stopped_ = false;
    // stop() waits for the flag; it must be set again on every way out.
    struct StoppedOnExit {
        std::atomic<bool>& flag;
        ~StoppedOnExit() { flag = true; }
    } stoppedOnExit{stopped_};

    if (settings_.databaseThreadCount > 0) {
        databasePool_.setOwnerPresent(true);
        databasePool_.startWorkers(settings_.databaseThreadCount);
    }
    recordStore_ = std::make_unique<RecordStore>(
        loadRecordStoreSettings(settings_.saveType, settings_.recordFormat, settings_.xmlFormat,
                                settings_.dataDirectory),
        [this](std::unique_ptr<DatabaseJob> job) {
            if (settings_.databaseThreadCount <= 0) {  // no database workers: write here
                job->run();
                return true;
            }
            return databasePool_.enqueue(std::move(job)) == 0;
        });
    recordStore_->startTimer();
    decisionSettings_ = loadDecisionSettings(settings_);
    passLimits_ = std::make_unique<PassLimits>(configuredPassLimitQueries(), applicationDatabaseFlag());
    onlineChecks_ = std::make_unique<ServiceOnlineChecks>(kConfigFile, applicationDatabaseFlag());
    decisionReady_ = true;
    if (settings_.messageThreadCount > 0) {
        messagePool_.setOwner(this);
        messagePool_.startWorkers(settings_.messageThreadCount);
    }

    if (openEndpoints() != 0) {
        stopPools();
        return -1;
    }

    logLine("begin to run reactor event loop\n");
    logLine("服务启动完成\n");
    runEventLoop();
    logLine("run reactor event loop ended\n");
    stopPools();
    return 0;
}

int BizHandler::openEndpoints() {
    logLine("open service port %d\n", settings_.servicePort);
    auto* endpoint = new Dgram_Endpoint(static_cast<unsigned short>(settings_.servicePort), this);
    serviceEndpoint_ = EndpointRef::adopt(endpoint);
    if (!endpoint->isOpen())
        logLine("ＥＲＲＯＲ：打开服务端口失败，open service port %d FAILED.\n", settings_.servicePort);
    if (reactor_->register_handler(endpoint, ACE_Event_Handler::READ_MASK) == -1) {
        ACE_ERROR((LM_ERROR, "%p\n", "ACE_Reactor::register_handler"));
        return -1;
    }
    return 0;
}

void BizHandler::stopPools() {
    if (settings_.messageThreadCount > 0) messagePool_.stopWorkers(2);
    // Records still waiting for a batch go to the database workers before they stop.
    if (recordStore_) {
        recordStore_->stopTimer();
        recordStore_->flushNow();
    }
    databasePool_.stopWorkers(3);
    ConnectionPool::instance().closePool(-1);
}

void BizHandler::runEventLoop() {
    static const bool breakOnFailure = readInt("net", "reactor-fail-break", 0) != 0;
    ACE_Time_Value turn;
    while (serviceRunning()) {
        // run_reactor_event_loop counts the time value down: reset it each turn.
        turn.set(1, 0);
        int result = reactor_->run_reactor_event_loop(turn);
        if (result < 0) {
            logLine("run reactor event loop return %d\n", result);
            if (breakOnFailure) break;
            ACE_OS::sleep(1);
        } else if (reactor_->reactor_event_loop_done() && turn > ACE_Time_Value::zero) {
            // An ended loop returns at once; do not spin until the flag clears.
            ACE_OS::sleep(turn);
        }
    }
}

int BizHandler::stop() {
    logLine("BizHandler::stop called\n");
    clearServiceRunning();
    int result = 0;
    if (reactor_ && serviceEndpoint_) {
        if (reactor_->remove_handler(serviceEndpoint_.get(), ACE_Event_Handler::READ_MASK) == -1) {
            ACE_ERROR((LM_ERROR, "%p\n", "ACE_Reactor::remove_handler"));
            result = -1;
        }
        ACE_DEBUG((LM_DEBUG, "(%P|%t) exiting\n"));
    }
    if (reactor_) {
        logLine("end run reactor event loop\n");
        reactor_->end_reactor_event_loop();
    }
    if (proxyThread_.joinable()) proxyThread_.join();
    while (!stopped_) std::this_thread::sleep_for(std::chrono::milliseconds(500));
    StreamManager::instance().clear();
    serviceEndpoint_ = EndpointRef();
    return result;
}

void BizHandler::releaseReactor() {
    reactor_ = nullptr;
    ownReactor_.reset();
}

void BizHandler::startProxyThread() { proxyThread_ = std::thread(&BizHandler::ProxyThread, this); }

void BizHandler::ClientThread() {
    FunctionTrace trace("BizHandler::ClientThread", kThreadSourceName, __LINE__);
    while (serviceRunning()) {
        // The desk reader is polled only while port/fix names one.
        std::this_thread::sleep_for(readInt("port", "fix", 0) == 0 ? std::chrono::milliseconds(500) : kPollInterval);
    }
}

void BizHandler::MaintainThread() {
    FunctionTrace trace("BizHandler::MaintainThread", kThreadSourceName, __LINE__);
    initDatabases(applicationId());
    for (int cycle = 0; serviceRunning();) {
        listReloader_.reloadLists();
        // The app2 record upload joins the cycle here once it exists.
        maintenanceWait(++cycle);
    }
}

void BizHandler::maintenanceWait(int cycle) {
    const int listInterval = settings_.listUpdateIntervalSeconds;
    const int maintainInterval = readInt("net", "socket-maintain-interval", 60);
    const int timeout = readInt("net", "socket-maintain-timeout", 300);
    if (maintainInterval == 0) {
        // One sleep, but still ending soon after the service stops.
        for (int i = 0; i < listInterval * 10 && serviceRunning(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return;
    }
    if (listInterval <= 0) return;
    bool due = false;
    for (int i = 0; i < listInterval && serviceRunning(); ++i) {
        if ((i + static_cast<long long>(listInterval) * cycle) % maintainInterval == 0) due = true;
        std::this_thread::sleep_for(std::chrono::seconds(1));
        runTestHook();
    }
    if (due && timeout != 0) maintainSockets(timeout, std::time(nullptr));
}

void BizHandler::runTestHook() {
    runLoadPackage([this](const std::string& bytes, bool fromUdp) {
        QueuedMessage message;
        message.data = bytes;
        message.sourceText = "1.1.1.1:11111";
        message.source = ACE_INET_Addr(u_short(11111), "1.1.1.1");
        message.fromUdp = fromUdp;
        handleMessage(message);
    });
}

void BizHandler::ProxyThread() {
    FunctionTrace trace("BizHandler::ProxyThread", kThreadSourceName, __LINE__);
    waitWhileRunning();
}

namespace {

void saveBadPackage(const std::string& bytes, const char* reason) {
    static const bool enabled = readInt("net", "save-bad-package", 1) != 0;
    if (!enabled) return;
    makeDirectory("./xml");
    char path[96];
    std::snprintf(path, sizeof path, "./xml/msg-%08d-bad(%s).bin", currentMessageSequence(), reason);
    writeTextFile(path, bytes, "wb");
}

const char* const kClosingLine = "-----------------------------------------------------------\n\n";

}  // namespace

void BizHandler::handleMessage(const QueuedMessage& message) {
    const std::string& data = message.data;
    auto envelope = parseEnvelope(data);
    if (!decisionReady_) return;  // before the service is up: nothing to decide with

    if (envelope && data.size() == envelope->body.size() + kEnvelopeHeaderSize) {
        // Reports of stored records, events and requests are handled apart.
        logLine("异步消息：类型=%d，内容=%s\n", envelope->kind, std::string(envelope->body).c_str());
        if (envelope->kind == kConnectionCheck) globalIds_.registerGlobalId(std::string(envelope->body));
        logLine("%s", kClosingLine);
        return;
    }

    logLine("-------------------------同步消息--------------------------\n");
    SwipeRecord record = parseSwipe(data, message.sourceText, personLookup_, message.fromHttp);
    if (!record.valid) {
        logLine("-------------------------非法消息--------------------------\n");
        saveBadPackage(data, "invalid");
        logLine("非法数据包，长度=%d，数据=%s\n", static_cast<int>(data.size()),
                hexDump(data.data(), static_cast<int>(data.size())).c_str());
        logLine("%s", kClosingLine);
        return;
    }
    logLine("DEBUG：数据格式合法\n");
    if (record.cardNo.size() < 8) {
        logLine("ERROR：忽略长度小于8字节的消息[卡号<8]\n");
        saveBadPackage(data, "idsize");
        return;
    }

    ReplyTarget target;
    target.address = message.source;
    target.route = message.fromUdp ? kRouteRegisteredOrDirect : kRouteRegistered;
    target.adminPort = staticSettings_.deviceAdminPort;
    target.devVersion = settings_.devVersion;
    bool stored = false;
    if (staticSettings_.enableSyncMessageHandler != 0) {
        ServiceActions actions(*passLimits_, recordStore_.get(), target, currentMessageSequence());
        SwipeDecision decision(decisionSettings_, lists_, repeatTimes_, actions, *onlineChecks_, &usedSerials_);
        stored = decision.decide(record).stored;
    }
    if (record.ackNo != 0 && stored) sendSyncAck(target, record.ackNo);
    logLine("%s", kClosingLine);
}

int BizHandler::handleLocalCard(const IdFields* card, const std::string& readerText) {
    if (!card || !decisionReady_) return -1;
    SwipeRecord record = SwipeRecord::fromIdCard(*card, readerText);
    ReplyTarget none;
    ServiceActions actions(*passLimits_, recordStore_.get(), none, currentMessageSequence());
    SwipeDecision decision(decisionSettings_, lists_, repeatTimes_, actions, *onlineChecks_, &usedSerials_);
    decision.decideLocalCard(record);
    return 0;
}

int BizHandler::sendDisplayText(const std::string& commandText, const ACE_INET_Addr& peer, int route, int adminPort) {
    return sendToDevice(buildDisplayTextFrame(commandText), peer, route, adminPort);
}

void BizHandler::sendWorkingMode(const ACE_INET_Addr& peer) {
    static const WorkingModeWindows windows{
        readInt("common", "mode-switch-begin1", 0), readInt("common", "mode-switch-end1", 86400),
        readInt("common", "mode-switch-begin2", 0), readInt("common", "mode-switch-end2", 86400),
        readInt("common", "mode-switch1", -1),      readInt("common", "mode-switch2", -1),
        readInt("common", "mode-switch3", -1)};
    const int mode = workingModeAt(timeOfDayUtc8(std::time(nullptr)), windows);
    if (mode != -1) sendToDevice(buildWorkingModeFrame(mode), peer, kRouteAdminPort, 65534);
}

void BizHandler::dispatch(std::unique_ptr<QueuedMessage> message) {
    static const int workerThreads = readInt("net", "thread-cnt", 3);
    if (workerThreads < 1) {
        handleMessage(*message);
        return;
    }
    if (messagePool_.enqueueMessage(std::move(message)) != 0) logLine("网络通信：入队消息失败(ERROR)\n");
}

BizHandler& bizHandler() {
    static BizHandler instance;
    return instance;
}

namespace {
// Constructed before main, so its static settings are read at start-up.
BizHandler& constructedBeforeMain = bizHandler();
}  // namespace
