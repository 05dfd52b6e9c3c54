#include "service/core/biz_handler.h"

#include <ace/Log_Msg.h>
#include <ace/OS_NS_unistd.h>
#include <ace/Reactor.h>
#include <ace/Select_Reactor.h>
#include <chrono>

#include "service/core/load_package.h"
#include "service/core/running_flag.h"
#include "utility/config/config_access.h"
#include "utility/config/static_settings.h"
#include "utility/log/function_trace.h"
#include "utility/log/run_log.h"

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
    stopped_ = false;

    logLine("begin to run reactor event loop\n");
    logLine("服务启动完成\n");
    runEventLoop();
    logLine("run reactor event loop ended\n");

    // stop() waits for this flag; it must be set on every way out of run().
    stopped_ = true;
    return 0;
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
    if (reactor_) {
        ACE_DEBUG((LM_DEBUG, "(%P|%t) exiting\n"));
        logLine("end run reactor event loop\n");
        reactor_->end_reactor_event_loop();
    }
    if (proxyThread_.joinable()) proxyThread_.join();
    while (!stopped_) std::this_thread::sleep_for(std::chrono::milliseconds(500));
    return 0;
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
    while (serviceRunning()) {
        runLoadPackage([this](const std::string& bytes, bool fromUdp) { handleMessage(bytes, fromUdp, false); });
        std::this_thread::sleep_for(kPollInterval);
    }
}

void BizHandler::ProxyThread() {
    FunctionTrace trace("BizHandler::ProxyThread", kThreadSourceName, __LINE__);
    waitWhileRunning();
}

void BizHandler::handleMessage(const std::string& bytes, bool fromUdp, bool fromHttp) {
    logLine("处理线程：收到消息，长度=%d，UDP=%d，HTTP=%d\n", static_cast<int>(bytes.size()), fromUdp ? 1 : 0,
            fromHttp ? 1 : 0);
}

BizHandler& bizHandler() {
    static BizHandler instance;
    return instance;
}

namespace {
// Constructed before main, so its static settings are read at start-up.
BizHandler& constructedBeforeMain = bizHandler();
}  // namespace
