/*
 * Starts and stops the service around its event loop. run picks a reactor, takes a settings
 * snapshot and starts the database and message pools. It then builds the record store, the swipe
 * and report handlers and the router, opens the UDP, TCP and antiback endpoints, and turns the
 * reactor until the running flag clears. The client, maintenance and proxy threads run beside it:
 * the client and message paths act only once activeRouter_ is published, and the maintenance
 * thread waits for the snapshot. stop clears the flag, removes the handlers, ends the loop and
 * waits for run to set stopped_ before releasing the endpoints.
 */
#include "service/core/biz_handler.h"

#include <ace/Log_Msg.h>
#include <ace/OS_NS_unistd.h>
#include <ace/Reactor.h>
#include <ace/Select_Reactor.h>
#include <chrono>
#include <ctime>

#include "utility/process/running_flag.h"
#include "utility/process/service_manager_notify.h"
#include "service/antipassback/antiback_endpoint.h"
#include "service/core/debug_settings.h"
#include "service/decision/decision_settings.h"
#include "service/desk_reader/desk_reader_loop.h"
#include "service/limits/pass_limits.h"
#include "service/lists/one_time_list.h"
#include "service/maintenance/load_package.h"
#include "service/management/pipe_proxy.h"
#include "service/maintenance/maintenance_cycle.h"
#include "service/maintenance/maintenance_settings.h"
#include "service/maintenance/presence_folders.h"
#include "service/maintenance/socket_maintenance.h"
#include "service/online/service_online_checks.h"
#include "service/rights/rights_job_files.h"
#include "service/store/database_setup.h"
#include "service/store/record_store_settings.h"
#include "service/swipe/working_mode.h"
#include "service/uploads/record_uploader.h"
#include "service/uploads/updown_exchange.h"
#include "service/transport/client_acceptor.h"
#include "service/transport/device_sender.h"
#include "service/transport/dgram_endpoint.h"
#include "service/transport/message_sequence.h"
#include "service/transport/pending_rights_probe.h"
#include "service/transport/reactor_thread.h"
#include "service/transport/stream_manager.h"
#include "utility/config/static_settings.h"
#include "utility/db/connection_pool.h"
#include "utility/log/function_trace.h"
#include "utility/log/repeat_summary.h"
#include "utility/log/run_log.h"
#include "utility/sound/sound_output.h"
#include "utility/vendor/card_reader_sdt.h"

namespace tolvane::core {

using antipassback::AntibackEndpoint;
using decision::loadDecisionSettings;
using desk_reader::DeskReaderLoop;
using limits::PassLimits;
using limits::loadPassLimitQueries;
using lists::loadOneTimeListSettings;
using lists::refreshOneTimeWhiteList;
using maintenance::MaintenanceCycle;
using maintenance::MaintenanceTask;
using maintenance::currentSocketSweepSettings;
using maintenance::maintainSockets;
using maintenance::presenceKeepDays;
using maintenance::removeOldPresenceFolders;
using maintenance::runLoadPackage;
using maintenance::testInputMessage;
using management::PipeProxy;
using management::loadPipeSettings;
using management::sendThroughPipe;
using observe::Observability;
using observe::loadMetricsSettings;
using observe::loadMqttSettings;
using online::ServiceOnlineChecks;
using online::loadOnlineSettings;
using reports::AsyncReportHandler;
using reports::ReportSettings;
using reports::loadReportSettings;
using rights::hasPendingRightsJob;
using routing::MessageRouter;
using store::RecordStore;
using store::initDatabases;
using store::loadRecordStoreSettings;
using swipe::SwipeHandler;
using swipe::SwipeSettings;
using swipe::configuredWorkingModeWindows;
using swipe::loadSwipeSettings;
using transport::ClientAcceptor;
using transport::DgramEndpoint;
using transport::EndpointRef;
using transport::QueuedMessage;
using transport::StreamManager;
using transport::currentMessageSequence;
using transport::loadReceiveSettings;
using transport::loadStreamSettings;
using transport::markReactorThread;
using transport::setPendingRightsAnswer;
using transport::setPipeRoute;
using uploads::RecordUploader;
using uploads::UpdownExchange;
using uploads::serviceUpdownEnvironment;
using workers::DatabaseJob;
using web::WebConsole;
using web::loadWebSettings;
using workers::StopReason;

namespace {

const char* const kThreadSourceName = "services";
// The step for the polling waits on settings, on the router becoming ready and on the stall hook.
const auto kPollInterval = std::chrono::milliseconds(200);

// Test hook (debug/stall-event-loop): holds the event-loop thread as a hung
// loop would, so the watchdog pings stop.
void stallWhileRequested() {
    // Returns at once unless the debug setting asks for a stall; the stall also ends as soon as
    // the service stops.
    if (!eventLoopStallRequested()) return;
    logLine("事件循环停转（debug/stall-event-loop=1，仅供测试）\n");
    while (serviceRunning() && eventLoopStallRequested()) pauseWhileRunning(kPollInterval);
}

}  // namespace

BizHandler::BizHandler() : staticSettings_(loadBizStaticSettings()) {}

// stop normally joins the proxy thread first; joinable() keeps this from joining it a second time.
BizHandler::~BizHandler() {
    if (proxyThread_.joinable()) proxyThread_.join();
}

// The settings are loaded before the lock is taken, so the waiting maintenance thread is held only
// for the swap.
void BizHandler::takeSettingsSnapshot() {
    BizSettings snapshot = loadBizSettings(applicationId());
    std::lock_guard<std::mutex> guard(settingsLock_);
    settings_ = std::move(snapshot);
    settingsReady_ = true;
    settingsTaken_.notify_all();
}

// Wakes at least every kPollInterval to check the running flag. A stop that comes before run takes
// the snapshot therefore returns false instead of waiting forever.
bool BizHandler::waitForSettings() {
    std::unique_lock<std::mutex> guard(settingsLock_);
    while (!settingsReady_) {
        if (!serviceRunning()) return false;
        settingsTaken_.wait_for(guard, kPollInterval);
    }
    return true;
}

// Returns false only when an endpoint cannot be registered with the reactor. Type 0 uses the
// process-wide reactor; any other value gets a select reactor owned here.
bool BizHandler::run(int reactorType) {
    if (reactorType == 0) {
        reactor_ = ACE_Reactor::instance();
    } else {
        // An unknown type is logged and treated as type 1.
        if (reactorType != 1)
            logLine("common/sdk-reactor-type=%d 不是有效的类型，改用类型1\n", reactorType);
        // The reactor takes ownership of its implementation (ACE's protocol).
        ownReactor_ = std::make_unique<ACE_Reactor>(new ACE_Select_Reactor, true);
        reactor_ = ownReactor_.get();
    }

    // Taken before anything below reads settings_; from here on, waitForSettings lets the
    // maintenance thread go on.
    takeSettingsSnapshot();
    // Application 2 refreshes its one-time white list once, at start.
    if (applicationId() == 2) refreshOneTimeWhiteList(loadOneTimeListSettings());
    stopped_ = false;
    // stop() waits for the flag; it must be set again on every way out.
    struct StoppedOnExit {
        std::atomic<bool>& flag;
        // The destructor runs on both returns and when an exception leaves run, so stopped_
        // becomes true however run ends.
        ~StoppedOnExit() { flag = true; }
    } stoppedOnExit{stopped_};

    // The database workers start before buildHandlers, whose record store hands its jobs to this
    // pool.
    if (settings_.databaseThreadCount > 0) {
        databasePool_.setOwnerPresent(true);
        databasePool_.startWorkers(settings_.databaseThreadCount);
    }
    buildHandlers();
    // The message workers start only after the handlers are built, since they hand their messages
    // back to this object.
    if (settings_.messageThreadCount > 0) {
        messagePool_.setOwner(this);
        messagePool_.setLimits(settings_.messageQueue);
        messagePool_.startWorkers(settings_.messageThreadCount);
    }

    if (!openEndpoints()) {
        // The pools started above are stopped before returning false.
        stopPools();
        return false;
    }

    logLine("begin to run reactor event loop\n");
    logLine("服务启动完成\n");
    runEventLoop();
    logLine("run reactor event loop ended\n");
    stopPools();
    // The second argument is true here, unlike the each-second call in maintainThread.
    flushRepeatSummaries(std::time(nullptr), true);
    return true;
}

void BizHandler::buildHandlers() {
    recordStore_ = std::make_unique<RecordStore>(
        loadRecordStoreSettings(settings_.saveType, settings_.recordFormat, settings_.xmlFormat,
                                settings_.dataDirectory),
        [this](std::unique_ptr<DatabaseJob> job) {
            // With no database workers the job runs on the caller's thread and counts as taken.
            // Otherwise the pool's answer to enqueue is returned.
            if (settings_.databaseThreadCount <= 0) {  // no database workers: write here
                job->run();
                return true;
            }
            return databasePool_.enqueue(std::move(job));
        });
    recordStore_->startTimer();

    SwipeSettings swipeSettings = loadSwipeSettings();
    // The swipe handler decides only when the sync message handler is enabled in the static
    // settings.
    swipeSettings.decide = staticSettings_.enableSyncMessageHandler != 0;
    swipeSettings.deviceAdminPort = staticSettings_.deviceAdminPort;
    swipeSettings.devVersion = settings_.devVersion;
    const auto decisionSettings = loadDecisionSettings();
    // Pass limits and online checks are built for the current application and its database flag.
    swipeHandler_ = std::make_unique<SwipeHandler>(
        swipeSettings, decisionSettings, lists_, recordStore_.get(),
        std::make_unique<PassLimits>(loadPassLimitQueries(applicationId()), applicationDatabaseFlag()),
        std::make_unique<ServiceOnlineChecks>(loadOnlineSettings(), applicationDatabaseFlag()));
    ReportSettings reportSettings = loadReportSettings();
    reportSettings.devVersion = settings_.devVersion;
    reportSettings.deviceAdminPort = staticSettings_.deviceAdminPort;
    reportHandler_ = std::make_unique<AsyncReportHandler>(
        reportSettings, lists_, globalIds_, rightsRequests_, recordStore_.get(),
        [](const std::string& text) { speak(text); });
    const web::WebSettings webSettings = loadWebSettings();
    const observe::ObservedParts observed{messagePool_, databasePool_, *recordStore_, lists_};
    // The console's stream needs the observer even with metrics and MQTT off.
    observe_ = webSettings.port > 0 ? std::make_unique<Observability>(loadMetricsSettings(), loadMqttSettings(), observed)
                                    : Observability::start(loadMetricsSettings(), loadMqttSettings(), observed);
    web_ = WebConsole::start(webSettings, {*recordStore_, lists_, listReloader_, staticSettings_.deviceAdminPort,
                                           settings_.devVersion, decisionSettings.openDelayMs});
    // The console's decision view listens to the observer; stopPools clears this listener before
    // the console is destroyed.
    if (web_) observe_->setListener(&web_->decisions());
    swipeHandler_->setObserver(observe_.get());
    reportHandler_->setObserver(observe_.get());
    router_ = std::make_unique<MessageRouter>(*reportHandler_, *swipeHandler_);
    // Published last, with release order. A thread that loads a non-null router with acquire also
    // sees every handler built above.
    activeRouter_.store(router_.get(), std::memory_order_release);
}

bool BizHandler::openEndpoints() {
    logLine("open service port %d\n", settings_.servicePort);
    // Connection checks tell each controller whether its rights job files hold work.
    setPendingRightsAnswer(hasPendingRightsJob);
    // A port that failed to open is only logged; only the registration below decides whether run
    // goes on.
    auto* endpoint = new DgramEndpoint(static_cast<unsigned short>(settings_.servicePort), this);
    serviceEndpoint_ = EndpointRef::adopt(endpoint);
    if (!endpoint->isOpen())
        logLine("ＥＲＲＯＲ：打开服务端口失败，open service port %d FAILED.\n", settings_.servicePort);
    if (reactor_->register_handler(endpoint, ACE_Event_Handler::READ_MASK) == -1) {
        ACE_ERROR((LM_ERROR, "%p\n", "ACE_Reactor::register_handler"));
        return false;
    }
    // TCP controllers on the same port number; without it UDP is still served.
    acceptor_ = std::make_unique<ClientAcceptor>(this, loadStreamSettings(), loadReceiveSettings());
    const ACE_INET_Addr any(static_cast<u_short>(settings_.servicePort));
    // A failed open drops the acceptor, so stop skips closeAll for it and TCP clients are not
    // served.
    if (acceptor_->open(any, reactor_) != 0) acceptor_.reset();
    const int antibackPort = staticSettings_.antibackPort;
    // Port 0 in the static settings leaves the antiback service off.
    if (antibackPort != 0) {
        logLine("open antiback port %d\n", antibackPort);
        auto* antiback = new AntibackEndpoint(static_cast<unsigned short>(antibackPort));
        antibackEndpoint_ = EndpointRef::adopt(antiback);
        if (!antiback->isOpen())
            logLine("ＥＲＲＯＲ：打开反潜回/限次服务端口失败，open antiback port %d FAILED.\n", antibackPort);
        if (reactor_->register_handler(antiback, ACE_Event_Handler::READ_MASK) == -1) {
            ACE_ERROR((LM_ERROR, "%p\n", "ACE_Reactor::register_handler"));
            return false;
        }
    }
    return true;
}

// The order matters. Message workers stop first, so no new records arrive. The store's waiting
// batch is then flushed to the database workers, which stop after it. The console is destroyed
// after its observer listener is cleared and before the observer stops serving, and the connection
// pool is closed last.
void BizHandler::stopPools() {
    if (settings_.messageThreadCount > 0) messagePool_.stopWorkers(StopReason::MessageWorkers);
    // Records still waiting for a batch go to the database workers before they stop.
    if (recordStore_) {
        recordStore_->stopTimer();
        recordStore_->flushNow();
    }
    databasePool_.stopWorkers(StopReason::DatabaseWorkers);
    if (observe_) observe_->setListener(nullptr);
    web_.reset();
    if (observe_) observe_->stopServing();
    ConnectionPool::instance().closePool(-1);
}

void BizHandler::runEventLoop() {
    // This thread also runs stop(), whose handler removal closes the endpoints.
    markReactorThread();
    // Readiness is reported only once the endpoints are registered and the loop is about to turn.
    notifyServiceReady();
    // Fed between turns: a loop stuck in a handler stops the pings.
    WatchdogFeeder watchdog;
    ACE_Time_Value turn;
    // Each turn runs the reactor for at most one second, so a cleared running flag is seen within
    // about a second.
    while (serviceRunning()) {
        watchdog.onTurn();
        stallWhileRequested();
        // run_reactor_event_loop counts the time value down: reset it each turn.
        turn.set(1, 0);
        int result = reactor_->run_reactor_event_loop(turn);
        if (result < 0) {
            logLine("run reactor event loop return %d\n", result);
            // Unless the setting says a failure ends the loop, the turn is retried after a
            // one-second pause.
            if (reactorFailureEndsLoop()) break;
            ACE_OS::sleep(1);
        } else if (reactor_->reactor_event_loop_done() && turn > ACE_Time_Value::zero) {
            // An ended loop returns at once; do not spin until the flag clears.
            ACE_OS::sleep(turn);
        }
    }
}

// Returns false when a handler removal failed; the rest of the shutdown goes on regardless.
bool BizHandler::stop() {
    logLine("BizHandler::stop called\n");
    // Cleared first, so the event loop, the desk reader loop, the maintenance cycle, the pipe
    // proxy and the stall hook all see the stop.
    clearServiceRunning();
    bool removed = true;
    if (reactor_ && serviceEndpoint_) {
        if (reactor_->remove_handler(serviceEndpoint_.get(), ACE_Event_Handler::READ_MASK) == -1) {
            ACE_ERROR((LM_ERROR, "%p\n", "ACE_Reactor::remove_handler"));
            removed = false;
        }
        ACE_DEBUG((LM_DEBUG, "(%P|%t) exiting\n"));
    }
    if (acceptor_) acceptor_->closeAll();
    if (reactor_ && antibackEndpoint_) {
        if (reactor_->remove_handler(antibackEndpoint_.get(), ACE_Event_Handler::READ_MASK) == -1) {
            ACE_ERROR((LM_ERROR, "%p\n", "ACE_Reactor::remove_handler"));
            removed = false;
        }
    }
    if (reactor_) {
        logLine("end run reactor event loop\n");
        // Makes run_reactor_event_loop return, so the loop in runEventLoop sees the cleared flag
        // and run can go on to stopPools.
        reactor_->end_reactor_event_loop();
    }
    if (proxyThread_.joinable()) proxyThread_.join();
    while (!stopped_) std::this_thread::sleep_for(std::chrono::milliseconds(500));
    StreamManager::instance().clear();
    serviceEndpoint_ = EndpointRef();
    acceptor_.reset();
    antibackEndpoint_ = EndpointRef();
    return removed;
}

// The process-wide reactor is only forgotten; an own reactor is destroyed together with its select
// implementation.
void BizHandler::releaseReactor() {
    reactor_ = nullptr;
    ownReactor_.reset();
}

void BizHandler::startProxyThread() {
    // The pipe route is set before the proxy thread starts.
    setPipeRoute(sendThroughPipe);
    proxyThread_ = std::thread(&BizHandler::proxyThread, this);
}

void BizHandler::clientThread() {
    // The trace texts of the three threads keep the spelling older logs have.
    FunctionTrace trace("BizHandler::ClientThread", kThreadSourceName, __LINE__);
    // A card read before the handlers exist would be taken off the reader and lost.
    while (serviceRunning() && !activeRouter_.load(std::memory_order_acquire))
        std::this_thread::sleep_for(kPollInterval);
    // Each card read goes to handleLocalCard and from there to the swipe handler. The read pauses
    // through pauseWhileRunning, so a stop cuts them short.
    DeskReaderLoop loop({serviceRunning, deskReaderPort,
                         [](IdFields& card, std::string& portText, const std::string& photoPath) {
                             return readOneCard(card, portText, photoPath, processPhotoDecoder(), pauseWhileRunning);
                         },
                         [this](const IdFields& card, const std::string& portText) {
                             handleLocalCard(card, portText);
                         },
                         [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); }});
    loop.run();
}

void BizHandler::maintainThread() {
    FunctionTrace trace("BizHandler::MaintainThread", kThreadSourceName, __LINE__);
    // The databases are set up before the wait; if the service stops first, the thread ends
    // without running the cycle.
    initDatabases(applicationId());
    if (!waitForSettings()) return;

    // The cycle takes the list-update interval once, but asks for the socket sweep interval
    // through the lambda each time.
    MaintenanceCycle cycle(settings_.listUpdateIntervalSeconds,
                           {serviceRunning, [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); },
                            [] { return currentSocketSweepSettings().intervalSeconds; }});
    UpdownExchange updown(serviceUpdownEnvironment());
    // List reloads run the up/down exchange as their step through this lambda.
    listReloader_.setUpdownStep([&updown] { updown.run(); });
    cycle.add({"list reload", MaintenanceTask::When::CycleStart, [this] { listReloader_.reloadLists(); }});
    RecordUploader recordUploader(applicationId(), applicationDatabaseFlag());
    cycle.add({"app2 upload", MaintenanceTask::When::CycleStart, [&recordUploader] { recordUploader.runCycle(); }});
    cycle.add({"presence folders", MaintenanceTask::When::CycleStart,
               [] { removeOldPresenceFolders("stat", presenceKeepDays(), std::time(nullptr)); }});
    // Each second, input from a load package is fed through handleMessage with the current message
    // sequence, marked as from UDP or not as runLoadPackage reports.
    cycle.add({"test input", MaintenanceTask::When::EachSecond, [this] {
                   runLoadPackage([this](const std::string& bytes, bool fromUdp) {
                       handleMessage(testInputMessage(bytes, fromUdp, currentMessageSequence()));
                   });
               }});
    cycle.add({"repeated complaints", MaintenanceTask::When::EachSecond,
               [] { flushRepeatSummaries(std::time(nullptr), false); }});
    cycle.add({"socket sweep", MaintenanceTask::When::Sweep,
               [] { maintainSockets(currentSocketSweepSettings().timeoutSeconds, std::time(nullptr)); }});
    cycle.runWhileRunning();
}

void BizHandler::proxyThread() {
    FunctionTrace trace("BizHandler::ProxyThread", kThreadSourceName, __LINE__);
    // Ends by itself within a turn of its poll once the running flag clears.
    PipeProxy(loadPipeSettings(), serviceRunning).run();
}

void BizHandler::handleMessage(const QueuedMessage& message) {
    // Before the handlers exist there is nothing to decide with.
    if (MessageRouter* router = activeRouter_.load(std::memory_order_acquire)) router->handleMessage(message);
}

bool BizHandler::handleLocalCard(const IdFields& card, const std::string& readerText) {
    // False tells the caller that the card was not taken, because the handlers are not built yet.
    if (!activeRouter_.load(std::memory_order_acquire)) return false;
    swipeHandler_->handleLocalCard(card, readerText, currentMessageSequence());
    return true;
}

void BizHandler::sendWorkingMode(const ACE_INET_Addr& peer) {
    swipe::sendWorkingMode(peer, configuredWorkingModeWindows(), std::time(nullptr));
}

bool BizHandler::hasRoomFor(const std::string& source, std::size_t size) const {
    // With fewer than one dispatch worker, messages are handled inline, so there is always room.
    return dispatchWorkerThreads() < 1 || messagePool_.hasRoomForMessage(source, size);
}

void BizHandler::dispatch(std::unique_ptr<QueuedMessage> message) {
    // With no dispatch worker threads, the message is handled on the calling thread.
    if (dispatchWorkerThreads() < 1) {
        handleMessage(*message);
        return;
    }
    // What the queue cannot take is dropped unacknowledged; the pool counts and logs it.
    messagePool_.enqueueMessage(std::move(message));
}

}  // namespace tolvane::core
