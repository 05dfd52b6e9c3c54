// Whole datagrams from a few sources through the receive pass, the message
// router and the real report and swipe handlers, in a run folder of their
// own. Device ids, board ids, rights files, bad-package files and presence
// folders all take their names or lines from the network, so after every
// input config.ini must hold the same sections and nothing may have appeared
// outside the run folder.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>

#include "service/decision/decision_settings.h"
#include "service/limits/pass_limits.h"
#include "service/lists/global_ids.h"
#include "service/lists/list_store.h"
#include "service/reports/report_handler.h"
#include "service/reports/report_settings.h"
#include "service/reports/rights_requests.h"
#include "service/rights/sync_right_manager.h"
#include "service/routing/message_router.h"
#include "service/store/record_store.h"
#include "service/swipe/swipe_handler.h"
#include "service/swipe/swipe_settings.h"
#include "service/transport/receive_pass.h"
#include "service/transport/stream_manager.h"
#include "tests/support/fake_endpoint.h"
#include "utility/log/run_log.h"

using namespace tolvane::decision;
using namespace tolvane::limits;
using namespace tolvane::lists;
using namespace tolvane::reports;
using namespace tolvane::rights;
using namespace tolvane::routing;
using namespace tolvane::store;
using namespace tolvane::swipe;
using namespace tolvane::transport;
using namespace tolvane::workers;

namespace fs = std::filesystem;

namespace {

// Board ids and global ids are written back to it; reports are kept, bad
// packages saved, prompts silent.
const char* const kConfig =
    "; fuzz run folder\n"
    "[app]\nappid=2\n"
    "[common]\nenable-allocId=1\nsave-asyn-rec=1\nallocId=10000\n"
    "[net]\nsave-bad-package=1\nmax-bad-files=100\nmax-bad-bytes=1048576\n"
    "[data]\nenable-service-sound=0\n"
    "[db]\nx=1\n";

std::set<std::string> sectionsOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::set<std::string> sections;
    std::string line;
    while (std::getline(in, line)) {
        const std::size_t start = line.find_first_not_of(" \t");
        if (start != std::string::npos && line[start] == '[') sections.insert(line.substr(start, line.find(']') + 1));
    }
    return sections;
}

std::set<std::string> entriesOf(const fs::path& folder) {
    std::set<std::string> names;
    for (auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "message_handlers_fuzz: %s\n", what.c_str());
    std::abort();
}

class RoutingSink : public MessageSink {
public:
    explicit RoutingSink(MessageRouter& router) : router_(router) {}
    void dispatch(std::unique_ptr<QueuedMessage> message) override { router_.handleMessage(*message); }

private:
    MessageRouter& router_;
};

// Everything a run of the handlers needs, built once in the run folder: the
// sandbox holds only "outer", which holds only "run".
struct Harness {
    // Declared first, so the folder goes after everything that writes into it.
    struct Sandbox {
        fs::path path;
        ~Sandbox() {
            std::error_code error;
            if (!path.empty()) fs::remove_all(path, error);
        }
    } sandboxOwner;
    fs::path sandbox;
    fs::path run;
    std::set<std::string> sections;
    ListStore lists;
    std::unique_ptr<GlobalIdRegistry> globalIds;
    std::unique_ptr<SyncRightManager> rightsManager;
    std::unique_ptr<ManagedRightsRequests> rights;
    std::unique_ptr<RecordStore> store;
    std::unique_ptr<AsyncReportHandler> reports;
    std::unique_ptr<SwipeHandler> swipes;
    std::unique_ptr<MessageRouter> router;
    std::unique_ptr<RoutingSink> sink;
    FakeEndpoint* endpoint = new FakeEndpoint;  // lives for the whole run

    Harness() {
        char pattern[] = "/tmp/tolvane-fuzz-XXXXXX";
        if (!::mkdtemp(pattern)) fail("no sandbox");
        sandbox = pattern;
        sandboxOwner.path = sandbox;
        run = sandbox / "outer" / "run";
        fs::create_directories(run);
        std::ofstream(run / "config.ini", std::ios::binary) << kConfig;
        if (::chdir(run.c_str()) != 0) fail("cannot enter the run folder");
        sections = sectionsOf("config.ini");

        globalIds = std::make_unique<GlobalIdRegistry>("./config.ini");
        rightsManager = std::make_unique<SyncRightManager>(loadRightsSettings());
        rights = std::make_unique<ManagedRightsRequests>(*rightsManager);
        // Batches never leave: there is no database.
        store = std::make_unique<RecordStore>(RecordStoreSettings{}, [](std::unique_ptr<DatabaseJob>) { return true; },
                                              "./spool", [] { return std::time_t(0); });
        reports = std::make_unique<AsyncReportHandler>(loadReportSettings(), lists, *globalIds, *rights, store.get(),
                                                       [](const std::string&) {});
        swipes = std::make_unique<SwipeHandler>(loadSwipeSettings(), loadDecisionSettings(), lists, store.get(),
                                                std::make_unique<PassLimits>(PassLimitQueries{}, 0),
                                                std::make_unique<OnlineChecks>());
        router = std::make_unique<MessageRouter>(*reports, *swipes);
        sink = std::make_unique<RoutingSink>(*router);
    }

    void check() const {
        if (sectionsOf(run / "config.ini") != sections) fail("config.ini changed its sections");
        if (entriesOf(sandbox) != std::set<std::string>{"outer"} ||
            entriesOf(sandbox / "outer") != std::set<std::string>{"run"})
            fail("a file was written outside the run folder");
    }

    // The run folder but its settings, now and then, so long runs do not fill the disk.
    void tidy() const {
        for (auto& entry : fs::directory_iterator(run)) {
            const std::string name = entry.path().filename().string();
            if (name != "config.ini") {
                std::error_code error;
                fs::remove_all(entry.path(), error);
            }
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool quiet = (setConsoleStream(nullptr), true);
    (void)quiet;
    static Harness harness;
    static unsigned long inputs = 0;

    // Each datagram: one byte of source number and length, then its bytes.
    std::size_t at = 0;
    while (at < size) {
        const unsigned source = data[at] & 3;
        const std::size_t length = std::min<std::size_t>(size - at - 1, 1 + (data[at] >> 2) * 24);
        ++at;
        // Replies go to the discard port of the host itself.
        const std::string sourceText = "127.0.0.1:" + std::to_string(9 + source);
        ACE_INET_Addr address(static_cast<u_short>(9 + source), "127.0.0.1");
        harness.endpoint->appendReceived(sourceText,
                                         std::string_view(reinterpret_cast<const char*>(data) + at, length));
        runReceivePass(*harness.endpoint, sourceText, address, harness.sink.get(), ReceiveSettings{});
        at += length;
    }
    StreamManager::instance().clear();
    harness.check();
    if (++inputs % 512 == 0) harness.tidy();
    return 0;
}
