#pragma once
// The service's coordinator: creates the subsystems, connects them, starts
// them and stops them. It decides, parses, stores and schedules nothing
// itself: messages go to the router (service/routing), swipes to the swipe
// handler (service/swipe), upkeep to the maintenance cycle
// (service/maintenance).
//
// Threads: main builds it and calls run() (which becomes the reactor thread)
// and then stop(); clientThread, maintainThread and proxyThread are the
// bodies of the threads main starts before run(). handleMessage is called by
// the message workers, by the reactor thread without workers, and by the
// maintenance thread for the test input; it does nothing until run() has
// built the handlers. dispatch runs on the reactor thread. The settings
// snapshot is written once by run() before it announces it (settingsReady);
// the maintenance thread reads it only after that. The coordinator owns
// everything it builds; the handlers live until it is destroyed.

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "service/core/biz_settings.h"
#include "service/lists/global_ids.h"
#include "service/lists/list_reload.h"
#include "service/lists/list_store.h"
#include "service/observe/observability.h"
#include "service/reports/report_handler.h"
#include "service/routing/message_router.h"
#include "service/store/record_store.h"
#include "service/swipe/swipe_handler.h"
#include "service/transport/queued_message.h"
#include "service/transport/socket_base.h"
#include "service/web/web_console.h"
#include "service/workers/database_pool.h"
#include "service/workers/message_pool.h"
#include "utility/identity/id_fields.h"

class ACE_Reactor;

namespace tolvane::transport {
class ClientAcceptor;
}  // namespace tolvane::transport

namespace tolvane::core {

class BizHandler : public transport::MessageHandler, public transport::MessageSink {
public:
    BizHandler();
    ~BizHandler() override;
    BizHandler(const BizHandler&) = delete;
    BizHandler& operator=(const BizHandler&) = delete;

    // Takes the settings snapshot, builds the handlers, starts the pools,
    // opens the ports and runs the event loop in one-second turns while the
    // running flag is set, then drains the workers. Type 0 uses the process
    // default reactor, type 1 a select reactor of its own. False when a
    // handler cannot be registered.
    bool run(int reactorType);

    // Removes the endpoints, ends the event loop, ends the proxy thread and
    // waits until run() has finished. False when a handler cannot be removed.
    bool stop();

    // Frees the reactor; called once the event loop library is done with it.
    void releaseReactor();

    // Starts BizHandler::proxyThread and keeps its handle. Throws
    // std::system_error when the thread cannot be created.
    void startProxyThread();

    // Bodies of the long-running threads.
    void clientThread();
    void maintainThread();
    void proxyThread();

    // A controller message (or the test input), to the router.
    void handleMessage(const transport::QueuedMessage& message) override;

    // A card read on the host's own desk reader; false (the card dropped)
    // before the handlers exist.
    bool handleLocalCard(const IdFields& card, const std::string& readerText);

    // The working mode for the time of day, to a TCP controller: after every
    // message of a connection, on the reactor thread.
    void sendWorkingMode(const ACE_INET_Addr& peer) override;

    // From the receive path (reactor thread): handled at once without
    // workers, queued otherwise.
    void dispatch(std::unique_ptr<transport::QueuedMessage> message) override;
    bool hasRoomFor(const std::string& source, std::size_t size) const override;

    lists::ListStore& lists() { return lists_; }
    lists::GlobalIdRegistry& globalIds() { return globalIds_; }

    // Where decided records go; null before run() has started.
    store::RecordStore* recordStore() { return recordStore_.get(); }

    const BizSettings& settings() const { return settings_; }
    const BizStaticSettings& staticSettings() const { return staticSettings_; }
    bool stopped() const { return stopped_.load(); }

private:
    void takeSettingsSnapshot();
    // False when the service stopped before the snapshot was taken.
    bool waitForSettings();
    void buildHandlers();
    // False when a handler cannot be registered.
    bool openEndpoints();
    void runEventLoop();
    void stopPools();

    ACE_Reactor* reactor_ = nullptr;
    std::unique_ptr<ACE_Reactor> ownReactor_;
    transport::EndpointRef serviceEndpoint_;
    std::unique_ptr<transport::ClientAcceptor> acceptor_;  // null when the TCP port could not be opened
    transport::EndpointRef antibackEndpoint_;  // null when net/antiback-service-port is 0

    BizStaticSettings staticSettings_;
    BizSettings settings_;
    std::mutex settingsLock_;  // guards settingsReady_ only
    std::condition_variable settingsTaken_;
    bool settingsReady_ = false;

    lists::ListStore lists_;
    lists::ListReloader listReloader_{lists_};
    lists::GlobalIdRegistry globalIds_;
    // Metrics and the decision stream (null when both are off); declared
    // before what it observes so late acknowledgements still find it.
    std::unique_ptr<observe::Observability> observe_;
    std::unique_ptr<store::RecordStore> recordStore_;
    // The operators' console (null when off); stopped with the pools, before what it reads.
    std::unique_ptr<web::WebConsole> web_;
    std::unique_ptr<swipe::SwipeHandler> swipeHandler_;
    rights::SyncRightManager rightsManager_{rights::loadRightsSettings()};
    reports::ManagedRightsRequests rightsRequests_{rightsManager_};
    std::unique_ptr<reports::AsyncReportHandler> reportHandler_;
    std::unique_ptr<routing::MessageRouter> router_;
    std::atomic<routing::MessageRouter*> activeRouter_{nullptr};  // set once the handlers are built

    workers::MessagePool messagePool_;
    workers::DatabasePool databasePool_;
    std::thread proxyThread_;
    std::atomic<bool> stopped_{true};
};

}  // namespace tolvane::core
