/*
 * Drives AsyncReportHandler with envelopes that appear to come over UDP from a local test socket.
 * It checks what the handler sends back, what it keeps in a RecordStore, what it writes to the
 * settings file and what text it passes to the speak callback. report() builds each envelope
 * addressed from the controller socket, and handle() parses it again before handleReport, so every
 * test goes through the same parsing. The fixture's store, lists, ids, stub rights and settings
 * path are shared by every handler a test creates. Board-id tests add a second socket for a new
 * board.
 */
#include "service/reports/report_handler.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <thread>

#include "service/protocol/command_frames.h"
#include "service/reports/board_id_command.h"
#include "service/store/record_journal.h"
#include "service/store/record_spool.h"
#include "tests/support/run_folder.h"
#include "tests/support/udp_client.h"
#include "utility/config/config_access.h"

using namespace tolvane::lists;
using namespace tolvane::protocol;
using namespace tolvane::reports;
using namespace tolvane::store;
using namespace tolvane::transport;
using namespace tolvane::workers;

namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

constexpr auto kSilence = milliseconds(200);

// Answers the rights requests as a test sets them.
class ScriptedRights : public RightsRequests {
public:
    // The same block, or none, is returned for every request.
    std::optional<std::string> block;
    // The result defaults to -1, which the rights test expects to produce no answer.
    int result = -1;
    std::optional<std::string> answerRightsRequest(const std::string&) override { return block; }
    int takeRightsResult(const std::string&) override { return result; }
};

class ReportHandlerFixture : public ::testing::Test {
protected:
    // The job callback accepts every job. Tests that change storeSettings reset the store and call
    // SetUp again so the rebuilt store uses them.
    void SetUp() override {
        // A clock that never lets a batch leave keeps the kept records countable.
        store.emplace(storeSettings, [](std::unique_ptr<DatabaseJob>) { return true; }, run.file("spool"),
                      [] { return std::time_t(0); });
    }
    void TearDown() override { store.reset(); }

    // Each call builds a fresh handler over the fixture's shared members. Spoken texts are
    // collected under a mutex, because handlers may speak from other threads.
    std::unique_ptr<AsyncReportHandler> handler(ReportSettings settings = {}) {
        return std::make_unique<AsyncReportHandler>(
            settings, lists, globalIds, rights, &*store,
            [this](const std::string& text) {
                std::lock_guard<std::mutex> guard(spokenLock);
                spoken.push_back(text);
            },
            config);
    }

    // The sequence defaults to 1. The bad-package test passes 42 and 43 to find the file it names.
    QueuedMessage report(std::uint8_t kind, std::uint32_t flag, const std::string& body, int sequence = 1) {
        QueuedMessage m;
        m.data = buildEnvelope(kind, flag, body);
        m.sourceText = controller.addressText();
        m.source = ACE_INET_Addr(controller.port(), "127.0.0.1");
        m.fromUdp = true;
        m.sequence = sequence;
        return m;
    }

    // A failed ASSERT here returns only from this helper, so the test continues and fails on its
    // next check.
    void handle(AsyncReportHandler& h, const QueuedMessage& m) {
        auto envelope = parseEnvelope(m.data);
        ASSERT_TRUE(envelope.has_value());
        h.handleReport(*envelope, m);
    }

    RunFolder run;
    std::string config = run.file("config.ini");
    RecordStoreSettings storeSettings;
    ListStore lists;
    GlobalIdRegistry globalIds{config};
    ScriptedRights rights;
    std::optional<RecordStore> store;
    UdpClient controller;
    std::mutex spokenLock;
    std::vector<std::string> spoken;
};

TEST_F(ReportHandlerFixture, UploadedRecordsAreAcknowledgedAndKeptAsConfigured) {
    const std::string withFlag = "12345678|1|DEV01|4|2026-12-12 09:00:00|1|1|1||||||||1";
    const std::string withoutFlag = "12345678|1|DEV01|4|2026-12-12 09:00:00|1|1|1";
    struct Case {
        const char* what;
        std::uint8_t kind;
        const std::string& body;
        const char* saveAsync;  // common/save-asyn-rec, or null for the default
        int appId;
        std::size_t kept;
    } cases[] = {
        {"event log: acknowledged only", kEventLog, withFlag, "1", 0, 0},
        {"operation log: acknowledged only", kOperationLog, withFlag, "1", 2, 0},
        {"record flag 1 with the default", kCardRecord, withFlag, nullptr, 0, 1},
        {"no record flag with the default", kCardRecord, withoutFlag, nullptr, 0, 0},
        {"every record", kCardRecord, withoutFlag, "1", 0, 1},
        {"none", kCardRecord, withFlag, "0", 0, 0},
        {"app2 keeps a card record once more", kCardRecord, withFlag, "1", 2, 2},
        {"app2 and nothing else", kCardRecord, withFlag, "0", 2, 1},
        {"identity record: no app2 copy", kIdCardRecord, withFlag, "1", 2, 1},
    };
    // The flag rises each case so each acknowledgement is told apart from any answer left over
    // from an earlier case.
    std::uint32_t flag = 1000;
    for (const Case& c : cases) {
        // Removing the settings file lets a null case run on the default.
        fs::remove(config);
        if (c.saveAsync) writeString("common", "save-asyn-rec", c.saveAsync, config);
        ReportSettings settings;
        settings.appId = c.appId;
        auto h = handler(settings);
        const std::size_t before = store->waitingRecords();
        handle(*h, report(c.kind, ++flag, c.body));

        // The store outlives the cases, so only the increase is compared.
        EXPECT_EQ(store->waitingRecords() - before, c.kept) << c.what;
        auto answer = controller.receive();
        ASSERT_TRUE(answer.has_value()) << c.what;
        EXPECT_EQ(*answer, buildRecordAckFrame(0x44, flag, {}, 1)) << c.what;
    }
}

// Application 2 keeps an uploaded card record twice. A copy kept without the
// other would be kept again when the controller resends the record: both go
// to the journal in one entry, alike.
TEST_F(ReportHandlerFixture, BothCopiesOfARecordKeptForUploadAreKeptTogether) {
    // The store is rebuilt with a journal folder before the settings are written.
    store.reset();
    storeSettings.journalFolder = run.file("journal");
    SetUp();
    writeString("common", "save-asyn-rec", "1", config);
    ReportSettings settings;
    settings.appId = 2;
    auto h = handler(settings);
    handle(*h, report(kCardRecord, 90, "12345678|1|DEV01|4|2026-12-12 09:00:00|1|1|1||||||||1"));
    EXPECT_EQ(controller.receive(), buildRecordAckFrame(0x44, 90, {}, 1));
    // The store is closed before its journal is read.
    store.reset();

    RecordJournal journal(run.file("journal"));
    const std::vector<JournalEntry> entries = journal.readAfter(0, 10);
    ASSERT_EQ(entries.size(), 1u) << "kept in one step";
    std::vector<SwipeRecord> copies;
    ASSERT_TRUE(deserializeRecords(entries.front().payload, copies));
    ASSERT_EQ(copies.size(), 2u);
    // Both copies carry the same extra text, beginning with the prefix the handler adds to
    // uploaded records.
    EXPECT_EQ(copies[0].extraText.rfind("异步日志接收于", 0), 0u) << copies[0].extraText;
    EXPECT_EQ(copies[1].extraText, copies[0].extraText);
}

// With a one-hour repeat window, three uploads of the same card at different minutes are all kept.
TEST_F(ReportHandlerFixture, AnUploadedBacklogIsNotThinnedByTheRepeatRule) {
    store.reset();
    storeSettings.notSaveRepeatTime = 3600;
    SetUp();
    auto h = handler();
    for (std::uint32_t flag = 1; flag <= 3; ++flag)
        handle(*h, report(kCardRecord, flag, "12345678|1|DEV01|4|2026-12-12 09:0" + std::to_string(flag) +
                                                  ":00|1|1|1||||||||1"));
    EXPECT_EQ(store->waitingRecords(), 3u);
}

// The controller forgets an acknowledged upload: one the store cannot keep
// (its journal folder cannot be made) must not be acknowledged.
TEST_F(ReportHandlerFixture, AnUploadTheStoreCannotKeepIsNotAcknowledged) {
    store.reset();
    const std::string blocked = run.file("journal");
    // A plain file at the journal path stops the folder from being created.
    writeFileBytes(blocked, "a file where the journal folder should be");
    storeSettings.journalFolder = blocked;
    SetUp();
    auto h = handler();
    handle(*h, report(kCardRecord, 77, "12345678|1|DEV01|4|2026-12-12 09:00:00|1|1|1||||||||1"));
    // kSilence bounds how long the absence of an answer is awaited.
    EXPECT_FALSE(controller.receive(kSilence).has_value()) << "kept nowhere, so not acknowledged";
    handle(*h, report(kEventLog, 78, "12345678|1|DEV01|4|2026-12-12 09:00:00|1|1|1"));
    EXPECT_EQ(controller.receive(), buildRecordAckFrame(0x44, 78, {}, 1)) << "a log that is not kept is still answered";
}

// The connection check's last body field is added to the global ids. A signal change is answered
// with the time for a year of 2013 or a missing year, but not for 2024. A time request is answered
// whatever its body says.
TEST_F(ReportHandlerFixture, ChecksAndClockRequestsAreAnswered) {
    auto h = handler();
    handle(*h, report(kConnectionCheck, 0, "1|2|3|4|5|GLOBAL-7"));
    EXPECT_EQ(controller.receive(), buildCheckAnswerFrame());
    EXPECT_EQ(globalIds.ids(), (std::set<std::string>{"GLOBAL-7"}));

    // This builds the current-layout time frame for local time at the given moment.
    auto timeFrame = [](std::time_t at) {
        std::tm local;
        ::localtime_r(&at, &local);
        return buildTimeFrame(local, 1);
    };
    struct Case {
        const char* what;
        std::uint8_t kind;
        const char* body;
        bool answered;
    } cases[] = {
        {"signal change from an unset clock", kSignalChange, "1|2|2013", true},
        {"signal change from a set clock", kSignalChange, "1|2|2024", false},
        {"signal change without a year", kSignalChange, "1", true},
        {"time request", kTimeRequest, "2026-12-12 09:00:00", true},
    };
    for (const Case& c : cases) {
        const std::time_t before = std::time(nullptr);
        handle(*h, report(c.kind, 0, c.body));
        const std::time_t after = std::time(nullptr);
        auto answer = controller.receive(c.answered ? milliseconds(2000) : kSilence);
        ASSERT_EQ(answer.has_value(), c.answered) << c.what;
        if (answer) {
            // Both the before and after times are accepted, so a second ticking over during
            // handling does not fail the case.
            EXPECT_TRUE(*answer == timeFrame(before) || *answer == timeFrame(after)) << c.what;
        }
    }
}

// A rights request is answered with command 0x56 carrying the block; no block or an empty one
// gives no answer. A rights result is answered with 0x58 and one byte: 7 and 0 pass through, 300
// becomes 1, and a negative result gives no answer.
TEST_F(ReportHandlerFixture, RightsAnswersCarryTheBlockOrTheResultCode) {
    auto h = handler();
    struct Case {
        const char* what;
        std::uint8_t kind;
        std::optional<std::string> block;
        int result;
        std::optional<std::string> answer;  // data after the record flag
    } cases[] = {
        {"a rights block", kRightsRequest, std::string("BLOCK"), -1, std::string("BLOCK")},
        {"nothing due", kRightsRequest, std::nullopt, -1, std::nullopt},
        {"an empty block", kRightsRequest, std::string(), -1, std::nullopt},
        {"result 7", kRightsResult, std::nullopt, 7, std::string("\x07")},
        {"result 300 is answered 1", kRightsResult, std::nullopt, 300, std::string("\x01")},
        {"result 0", kRightsResult, std::nullopt, 0, std::string(1, '\0')},
        {"a negative result", kRightsResult, std::nullopt, -1, std::nullopt},
    };
    for (const Case& c : cases) {
        rights.block = c.block;
        rights.result = c.result;
        handle(*h, report(c.kind, 55, "DEV01|x|y|0"));
        auto answer = controller.receive(c.answer ? milliseconds(2000) : kSilence);
        ASSERT_EQ(answer.has_value(), c.answer.has_value()) << c.what;
        if (answer) {
            EXPECT_EQ(*answer, buildRecordAckFrame(c.kind == kRightsRequest ? 0x56 : 0x58, 55, *c.answer, 1))
                << c.what;
        }
    }
}

class BoardIds : public ReportHandlerFixture {
protected:
    // New-board commands go to the newBoard socket's port.
    ReportSettings boardSettings() {
        ReportSettings s;
        s.boardIdsEnabled = true;
        s.boardIdCommandPort = newBoard.port();
        return s;
    }
    // The text of a text command frame.
    static std::string commandText(const std::string& frame) {
        // The returned text runs from "setId=" to the first zero byte, the start of the frame's
        // padding. It is empty when "setId=" is absent.
        const std::size_t at = frame.find("setId=");
        return at == std::string::npos ? std::string() : std::string(frame.c_str() + at);
    }
    UdpClient newBoard;
};

// A stored allocId of 10099 gives the next board 10100, writes 10100 back and speaks text carrying
// the id. rawId=1 draws an id and rawId=2 draws none, and the application message itself gets no
// reply.
TEST_F(BoardIds, ANewBoardGetsTheNextIdAndItsAddress) {
    writeString("common", "allocId", "10099", config);
    auto h = handler(boardSettings());
    handle(*h, report(kDeviceApplication, 0, "model=X;rawId=1;ver=2"));
    auto command = newBoard.receive();
    ASSERT_TRUE(command.has_value());
    EXPECT_EQ(commandText(*command), "setId=10100;setIp=192.168.0.100;setIpAlloc=0");
    EXPECT_EQ(readInt("common", "allocId", 0, config), 10100);
    EXPECT_EQ(spoken, (std::vector<std::string>{"分配了10100"}));

    handle(*h, report(kDeviceApplication, 0, "model=X;rawId=2"));
    EXPECT_FALSE(newBoard.receive(kSilence).has_value()) << "a board with an id";
    EXPECT_FALSE(controller.receive(kSilence).has_value()) << "the application message itself is not answered";
}

// Twenty requests from four threads must raise allocId by exactly 20 from the unset value and
// speak twenty different texts, so no id is handed out twice. spoken is read only after every
// thread is joined.
TEST_F(BoardIds, BoardsAskingAtOnceGetDistinctIds) {
    auto h = handler(boardSettings());
    constexpr int kThreads = 4, kEach = 5;
    std::vector<std::thread> boards;
    for (int t = 0; t < kThreads; ++t)
        boards.emplace_back([&] {
            for (int i = 0; i < kEach; ++i) handle(*h, report(kDeviceApplication, 0, "rawId=1"));
        });
    for (std::thread& b : boards) b.join();
    EXPECT_EQ(readInt("common", "allocId", 0, config), 10000 + kThreads * kEach);
    EXPECT_EQ(std::set<std::string>(spoken.begin(), spoken.end()).size(), static_cast<std::size_t>(kThreads * kEach));
}

// A template with %s sends nothing and leaves allocId unwritten.
TEST_F(BoardIds, NothingIsSentWhenTheIdCannotBeKeptOrTheTemplateIsUnsafe) {
    ReportSettings unsafe = boardSettings();
    unsafe.boardIdCommand = "setId=%d;name=%s";
    handle(*handler(unsafe), report(kDeviceApplication, 0, "rawId=1"));
    EXPECT_FALSE(newBoard.receive(kSilence).has_value()) << "unsafe template";
    EXPECT_EQ(readInt("common", "allocId", 0, config), 0) << "no id used up";

    // A settings file that cannot be written: every later board would get the same id.
    fs::create_directory(config);
    // A directory at the settings path makes the write-back fail, so no command goes out and
    // nothing is spoken.
    handle(*handler(boardSettings()), report(kDeviceApplication, 0, "rawId=1"));
    EXPECT_FALSE(newBoard.receive(kSilence).has_value()) << "id not written back";
    EXPECT_TRUE(spoken.empty());
}

// Templates with %%, and with up to two integer conversions using flags or a small width, are
// accepted. More conversions, %s, %n, a '*' width, a width of 999, a length modifier or a trailing
// '%' give no text.
TEST(BoardIdCommand, TakesAtMostTwoIntegerConversions) {
    struct Case {
        const char* commandTemplate;
        std::optional<std::string> text;
    } cases[] = {
        {kDefaultBoardIdCommand, std::string("setId=10001;setIp=192.168.0.101;setIpAlloc=0")},
        {"id=%d", std::string("id=10001")},
        {"100%% id=%05d low=%x", std::string("100% id=10001 low=1")},
        {"no conversion", std::string("no conversion")},
        {"%d%d%d", std::nullopt},
        {"%s", std::nullopt},
        {"%n", std::nullopt},
        {"%*d", std::nullopt},
        {"%999d", std::nullopt},
        {"%ld", std::nullopt},
        {"trailing %", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(boardIdCommand(c.commandTemplate, 10001), c.text) << c.commandTemplate;
}

// A message of unknown kind 11 gets no answer. Its raw bytes are saved under xml/ in the working
// folder, named with the message sequence padded to eight digits.
TEST_F(ReportHandlerFixture, AnUnknownKindIsKeptAsABadPackageAndNotAnswered) {
    const QueuedMessage message = report(11, 0, "what is this", 42);
    handle(*handler(), message);
    EXPECT_FALSE(controller.receive(kSilence).has_value());
    EXPECT_EQ(readFileBytes("xml/msg-00000042-bad(unknown).bin"), message.data);

    ReportSettings quiet;
    quiet.saveBadPackages = false;
    // With saveBadPackages off, no file is written.
    handle(*handler(quiet), report(11, 0, "again", 43));
    EXPECT_FALSE(fs::exists("xml/msg-00000043-bad(unknown).bin"));
}

}  // namespace
