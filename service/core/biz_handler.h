#pragma once
// The service's coordinator: owns the reactor, the endpoints, the worker
// pools, the settings snapshot and the long-running threads, and wires the
// subsystems together. Logic lives in the subsystems; this class only
// starts, connects and stops them.

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "service/core/biz_settings.h"
#include "service/decision/decision_settings.h"
#include "service/decision/pass_limits.h"
#include "service/decision/swipe_decision.h"
#include "service/lists/global_ids.h"
#include "service/lists/list_person_lookup.h"
#include "service/lists/list_reload.h"
#include "service/lists/list_store.h"
#include "service/store/record_store.h"
#include "service/transport/queued_message.h"
#include "service/transport/socket_base.h"
#include "service/workers/db_thread_pool.h"
#include "service/workers/msg_thread_pool.h"

class ACE_Reactor;

class BizHandler : public MessageHandler, public MessageSink {
public:
    BizHandler();
    ~BizHandler() override;
    BizHandler(const BizHandler&) = delete;
    BizHandler& operator=(const BizHandler&) = delete;

    // Opens the ports and runs the event loop in one-second turns while the
    // running flag is set, then drains the workers. Type 0 uses the process
    // default reactor, type 1 a select reactor of its own. Returns 0, or -1
    // when a handler cannot be registered.
    int run(int reactorType);

    // Removes the endpoints, ends the event loop, ends the proxy thread and
    // waits until run() has finished. Returns 0, or -1 when a handler cannot
    // be removed.
    int stop();

    // Frees the reactor; called once the event loop library is done with it.
    void releaseReactor();

    // Starts BizHandler::ProxyThread and keeps its handle. Throws
    // std::system_error when the thread cannot be created.
    void startProxyThread();

    // Bodies of the long-running threads.
    void ClientThread();
    void MaintainThread();
    void ProxyThread();

    // A controller message (or the test input), on a worker or the reactor thread.
    void handleMessage(const QueuedMessage& message) override;

    // A card read on the host's own desk reader: decided, prompted, stored.
    int handleLocalCard(const IdFields* card, const std::string& readerText);

    // The display frame for a display text command, sent by the given route.
    int sendDisplayText(const std::string& commandText, const ACE_INET_Addr& peer, int route, int adminPort);

    // The working mode for the time of day, to a TCP controller's admin port.
    void sendWorkingMode(const ACE_INET_Addr& peer);

    // From the receive path: handled at once without workers, queued otherwise.
    void dispatch(std::unique_ptr<QueuedMessage> message) override;

    ListStore& lists() { return lists_; }
    GlobalIdRegistry& globalIds() { return globalIds_; }

    // Where decided records go; null before run() has started.
    RecordStore* recordStore() { return recordStore_.get(); }

    const BizSettings& settings() const { return settings_; }
    const BizStaticSettings& staticSettings() const { return staticSettings_; }
    bool stopped() const { return stopped_.load(); }

private:
    int openEndpoints();
    void runEventLoop();
    void maintenanceWait(int cycle);
    void runTestHook();
    void stopPools();

    ACE_Reactor* reactor_ = nullptr;
    std::unique_ptr<ACE_Reactor> ownReactor_;
    EndpointRef serviceEndpoint_;
    std::unique_ptr<RecordStore> recordStore_;
    ListStore lists_;
    ListReloader listReloader_{lists_};
    GlobalIdRegistry globalIds_;
    ListPersonLookup personLookup_{lists_};
    DecisionSettings decisionSettings_;
    RepeatTimes repeatTimes_;
    std::unique_ptr<OnlineChecks> onlineChecks_;
    UsedSerials usedSerials_;
    std::unique_ptr<PassLimits> passLimits_;
    std::atomic<bool> decisionReady_{false};
    Msg_Thread_Pool messagePool_;
    DB_Thread_Pool databasePool_;
    std::thread proxyThread_;
    std::atomic<bool> stopped_{true};
    BizStaticSettings staticSettings_;
    BizSettings settings_;
};

// The service's one instance, constructed before main.
BizHandler& bizHandler();
