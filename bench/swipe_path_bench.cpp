// Messages per second of the swipe path inside one thread, without sockets,
// database or files: the frame splitter over a TCP byte stream, the parse of
// a swipe into a SwipeRecord, the decision on it, and all three together.
//
// Runs in a temporary run folder it makes the working directory, so a stray
// relative write lands there. The run log is not opened and its console is
// silenced: logLine still formats each line it would write (the parse writes
// one per swipe), but nothing reaches a file or the terminal. Verbose is off.
//
// Each benchmark takes a profile: 0 the default settings (the decision does
// not consult the lists; the parse still reads the person's attributes), 1
// the lists checked (common/server-verify=3, not-allow-repeat-time=60).
// Cards vary per message like a stadium gate: 10,000 visitors in the white
// list, each once per round; the stand-in clock moves on an hour a round, so
// the repeat rule lets every visitor through again.
//   build-release/bench/swipe_path_bench [--benchmark_filter=Combined]

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

#include "service/decision/swipe_decision.h"
#include "service/lists/list_keys.h"
#include "service/lists/list_person_lookup.h"
#include "service/lists/list_store.h"
#include "service/messages/swipe_parse.h"
#include "service/protocol/frame_splitter.h"
#include "utility/log/run_log.h"

using namespace tolvane::decision;
using namespace tolvane::lists;
using namespace tolvane::messages;
using namespace tolvane::protocol;

namespace {

constexpr int kVisitors = 10000;
constexpr long kFirstCard = 20000000;
constexpr int kBlackCards = 1000;
constexpr std::time_t kEventStart = 1765500000;
constexpr std::time_t kRoundGap = 3600;
const std::string kSource = "127.0.0.1:40001";

// The working directory for the life of the program: a fresh temporary folder,
// removed at the end.
class RunFolder {
public:
    RunFolder() {
        char pattern[] = "/tmp/swipe_path_bench.XXXXXX";
        if (!::mkdtemp(pattern)) std::abort();
        path_ = pattern;
        previous_ = std::filesystem::current_path();
        std::filesystem::current_path(path_);
    }
    ~RunFolder() {
        std::error_code ignored;
        std::filesystem::current_path(previous_, ignored);
        std::filesystem::remove_all(path_, ignored);
    }
    RunFolder(const RunFolder&) = delete;
    RunFolder& operator=(const RunFolder&) = delete;

private:
    std::filesystem::path path_, previous_;
};

// The synchronous swipe in its text form, as a controller (and ctlsim's load)
// sends it: number, reader item, device, controller result, time, reader,
// door, direction, and the record number the service acknowledges.
std::string swipeText(long card, long record) {
    return std::to_string(card) + "|1|GATE01|4|2026-12-12 10:00:00|1|1|1||||||||" + std::to_string(record);
}

// A TCP message: its 4-byte big-endian length, then the bytes.
std::string withLength(const std::string& body) {
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i) out[static_cast<std::size_t>(i)] = static_cast<char>(body.size() >> (24 - 8 * i));
    return out + body;
}

// What a gate's controllers send during one round: each visitor once.
struct Traffic {
    std::vector<std::string> bodies;
    std::string stream;  // the bodies one after the other on one TCP connection
};

const Traffic& traffic() {
    static const Traffic t = [] {
        Traffic made;
        for (int i = 0; i < kVisitors; ++i) {
            made.bodies.push_back(swipeText(kFirstCard + i, i + 1));
            made.stream += withLength(made.bodies.back());
        }
        return made;
    }();
    return t;
}

// The lists as a reload leaves them: every visitor white with attributes
// (list-file lines), other numbers black.
void fillLists(ListStore& store) {
    KeySet white, black;
    for (int i = 0; i < kVisitors; ++i) {
        const std::string card = std::to_string(kFirstCard + i);
        std::optional<ListLine> line = parseListLine(card + "=Visitor" + std::to_string(i) + "|block " +
                                                     std::to_string(i % 40) + "|M|01|" + card + "|Gate street " +
                                                     std::to_string(i) + "|1990-01-01");
        store.attributes().replace(line->key, std::move(*line->attributes));
        white.insert(line->key);
    }
    for (int i = 0; i < kBlackCards; ++i) black.insert(std::to_string(kFirstCard + kVisitors + i));
    store.publish(ListStore::White, std::move(white));
    store.publish(ListStore::Black, std::move(black));
}

ListStore& lists() {
    static ListStore store;
    static const bool filled = (fillLists(store), true);
    (void)filled;
    return store;
}

// The round's swipes as the parse leaves them.
const std::vector<SwipeRecord>& parsedTraffic() {
    static const std::vector<SwipeRecord> parsed = [] {
        ListPersonLookup lookup(lists());
        std::vector<SwipeRecord> made;
        for (const std::string& body : traffic().bodies)
            made.push_back(parseSwipe(body, kSource, lookup, false, SwipeParseSettings{}));
        return made;
    }();
    return parsed;
}

DecisionSettings settingsFor(int profile) {
    DecisionSettings s;  // as loadDecisionSettings reads a config.ini without these keys
    if (profile == 1) {
        s.serverVerify = 3;
        s.notAllowRepeatTime = 60;
    }
    return s;
}

const char* profileName(int profile) { return profile == 1 ? "lists checked" : "default settings"; }

// Does nothing: no doors, prompts, store or presence folder. Every record is
// reported kept so the whole pipeline runs. The trace takes the service's
// way to the run log, so its cost stays in the measure.
class NoActions : public DecisionActions {
public:
    bool checkPassLimits(const SwipeRecord&, const PassLimit&) override { return true; }
    bool isManualInAutoOut(const SwipeRecord&) override { return false; }
    void openDoor(int, int) override {}
    void pause(int) override {}
    void playPrompt(const std::string&) override {}
    bool saveRecord(const SwipeRecord&) override { return true; }
    void markPresence(Direction, const std::string&) override {}
    void showOnDisplay(const std::string&) override {}
    void forwardOnlineReply(const std::string&) override {}
    std::time_t now() override { return clock; }
    void trace(const char* line) override { logVerbose("%s", line); }

    std::time_t clock = kEventStart;
};

// A TCP connection's bytes as the stream endpoint hands them on: whatever
// fits in the receive buffer, read again whenever the splitter waits. Each
// read ends where a message ends: the splitter drops a text message cut by a
// read, and the rest of the buffer with it.
class StreamFeed {
public:
    explicit StreamFeed(const Traffic& traffic) : stream_(traffic.stream) {
        std::size_t end = 0;
        for (const std::string& body : traffic.bodies) ends_.push_back(end += body.size() + 4);
    }

    // The next step that is not a wait for bytes; counts finished rounds.
    FrameStep next(ReceiveBuffer& buffer) {
        for (;;) {
            FrameStep step = takeFrame(buffer, false);
            if (step.kind != FrameStep::NeedMore && step.kind != FrameStep::Empty) return step;
            if (next_ == ends_.size()) {
                next_ = 0;
                ++rounds;
            }
            const std::size_t from = next_ == 0 ? 0 : ends_[next_ - 1];
            std::size_t to = from;
            while (next_ < ends_.size() && ends_[next_] - from <= buffer.freeSpace()) to = ends_[next_++];
            buffer.append(std::string_view(stream_).substr(from, to - from));
        }
    }

    long rounds = 0;

private:
    const std::string& stream_;
    std::vector<std::size_t> ends_;  // where each message ends in the stream
    std::size_t next_ = 0;           // the first message not yet read
};

// What the swipe handler does with a framed message before the decision.
bool decidable(const SwipeRecord& record) { return record.valid && record.cardNo.size() >= 8; }

struct Quiet {
    Quiet() {
        setVerbose(false);
        setConsoleStream(nullptr);
    }
};

void BM_Framing(benchmark::State& state) {
    ReceiveBuffer buffer;
    StreamFeed feed(traffic());
    std::size_t bytes = 0;
    for (auto _ : state) {
        FrameStep step = feed.next(buffer);
        if (step.kind != FrameStep::Message) {
            state.SkipWithError("the splitter did not take a message");
            break;
        }
        bytes += step.bytes.size() + 4;
        benchmark::DoNotOptimize(step.bytes.data());
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_Framing);

void BM_Parse(benchmark::State& state) {
    const std::vector<std::string>& bodies = traffic().bodies;
    ListPersonLookup lookup(lists());
    const SwipeParseSettings settings;
    std::size_t i = 0;
    for (auto _ : state) {
        SwipeRecord record = parseSwipe(bodies[i], kSource, lookup, false, settings, static_cast<int>(i));
        if (!decidable(record)) {
            state.SkipWithError("a swipe was not accepted");
            break;
        }
        benchmark::DoNotOptimize(record);
        if (++i == bodies.size()) i = 0;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Parse);

// The decision on a parsed record; the time includes one copy of the record,
// as decide() changes it.
void BM_Decision(benchmark::State& state) {
    const int profile = static_cast<int>(state.range(0));
    state.SetLabel(profileName(profile));
    ListStore& store = lists();
    const std::vector<SwipeRecord>& parsed = parsedTraffic();
    const DecisionSettings settings = settingsFor(profile);
    RepeatTimes repeats;
    OnlineChecks online;
    NoActions actions;
    long passed = 0;
    std::size_t i = 0;
    for (auto _ : state) {
        SwipeRecord record = parsed[i];
        SwipeDecision decision(settings, store, repeats, actions, online);
        const DecisionOutcome outcome = decision.decide(record);
        passed += outcome.passed && outcome.stored;
        if (++i == parsed.size()) {
            i = 0;
            actions.clock += kRoundGap;
        }
    }
    if (passed != state.iterations()) state.SkipWithError("a visitor was refused or not kept");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Decision)->Arg(0)->Arg(1);

// Bytes in, decision out: what a message worker and the reactor do for one
// swipe, less the log file, the reply and the store.
void BM_Combined(benchmark::State& state) {
    const int profile = static_cast<int>(state.range(0));
    state.SetLabel(profileName(profile));
    ListStore& store = lists();
    ListPersonLookup lookup(store);
    const SwipeParseSettings parseSettings;
    const DecisionSettings settings = settingsFor(profile);
    RepeatTimes repeats;
    OnlineChecks online;
    NoActions actions;
    ReceiveBuffer buffer;
    StreamFeed feed(traffic());
    long passed = 0;
    int sequence = 0;
    for (auto _ : state) {
        FrameStep step = feed.next(buffer);
        actions.clock = kEventStart + feed.rounds * kRoundGap;
        SwipeRecord record = parseSwipe(step.bytes, kSource, lookup, false, parseSettings, ++sequence);
        if (!decidable(record)) continue;
        SwipeDecision decision(settings, store, repeats, actions, online);
        const DecisionOutcome outcome = decision.decide(record);
        passed += outcome.passed && outcome.stored;
    }
    if (passed != state.iterations()) state.SkipWithError("a visitor was refused or not kept");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Combined)->Arg(0)->Arg(1);

}  // namespace

int main(int argc, char** argv) {
    const Quiet quiet;
    const RunFolder folder;
    // Made before the first measurement, so no benchmark pays for them.
    parsedTraffic();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
