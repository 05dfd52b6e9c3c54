// Rights batches over real job files in a run folder, with a clock the test
// moves.

#include "service/rights/sync_right_manager.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

#include "service/rights/rights_job_files.h"
#include "service/rights/rights_record.h"
#include "tests/service/rights/rights_lines.h"
#include "tests/support/run_folder.h"
#include "utility/text/file_name.h"
#include "utility/text/text_split.h"

using namespace tolvane::rights;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Finds the low card half of record index: past the header, 28 bytes per record, then 8 bytes into
// the record, read little-endian.
std::uint32_t cardLow(const std::string& reply, int index) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = value << 8 | static_cast<unsigned char>(reply.at(kRightsReplyHeaderSize + 28 * index + 8 + i));
    return value;
}

// Returns -1 for no reply, so loops over the records run zero times; otherwise it returns (size -
// header) / record size.
int recordCount(const std::optional<std::string>& reply) {
    return reply ? static_cast<int>((reply->size() - kRightsReplyHeaderSize) / kRightRecordSize) : -1;
}

// The default record differs from line to line only in its card number, so cardLow identifies each
// line sent.
std::string cardLine(int card) { return rightsLineWith({{"卡号", std::to_string(card)}}); }

// A writer that has opened the waiting file, as the one-time list's writer
// does for each append, and is stopped before it writes.
class StalledWriter {
public:
    // "ab" opens the file for appending. A handle held across a rename stays on the same file,
    // which is how the later write lands in the processing file after a request has moved it.
    explicit StalledWriter(const std::string& gbkPath) : file_(openFile(gbkPath, "ab")) {}
    ~StalledWriter() {
        if (file_) std::fclose(file_);
    }
    // Copying is deleted because the destructor closes file_, and two owners would close it twice.
    StalledWriter(const StalledWriter&) = delete;
    StalledWriter& operator=(const StalledWriter&) = delete;
    bool opened() const { return file_ != nullptr; }
    // Writing also closes the file and clears file_, so the destructor skips it. The writer is
    // meant for one write, after opened() returned true.
    void write(const std::string& text) {
        std::fwrite(text.data(), 1, text.size(), file_);
        std::fclose(file_);
        file_ = nullptr;
    }

private:
    FILE* file_;
};

// Builds lines for cards first to last inclusive, each ending in "\n"; the text is empty when
// first > last.
std::string cardLines(int first, int last) {
    std::string text;
    for (int card = first; card <= last; ++card) text += cardLine(card) + "\n";
    return text;
}

class SyncRights : public ::testing::Test {
protected:
    RunFolder run;
    std::chrono::steady_clock::time_point now{};
    // The manager gets its time from this lambda, so tests move time by adding to now, which
    // starts at the clock's epoch.
    SyncRightManager manager{RightsSettings{}, [this] { return now; }};

    // Appends records for cards first..last to the pending file, as other code does.
    void addPending(const std::string& id, int first, int last) {
        appendPending(id, cardLines(first, last));
    }
    void appendPending(const std::string& id, const std::string& text) {
        // The job folder may not exist yet. Append mode keeps lines already waiting.
        makeDirectory(kRightsJobFolder);
        FILE* file = openFile(waitingRightsJobPath(id), "ab");
        ASSERT_TRUE(file);
        std::fwrite(text.data(), 1, text.size(), file);
        std::fclose(file);
    }
    std::vector<std::string> fileLines(const std::string& gbkPath) {
        // Lines are split on "\n" alone, so any "\r" would stay in the line.
        return splitText(readFileBytes(fsName(gbkPath)), "\n");
    }
    // Every line of every batch log of the controller, oldest file first.
    std::vector<std::string> logLines(const std::string& id) {
        std::vector<std::string> names;
        const std::string folder = std::string(kRightsJobFolder) + "/log";
        if (!fs::exists(fsName(folder))) return {};
        for (const auto& entry : fs::directory_iterator(fsName(folder))) {
            const std::string name = entry.path().filename().string();
            // rfind at position 0 is a prefix test, so only logs whose names start with id + "-日志"
            // are read and other controllers' logs are skipped.
            if (name.rfind(fsName(id + "-日志"), 0) == 0) names.push_back(entry.path().string());
        }
        std::sort(names.begin(), names.end());
        std::vector<std::string> lines;
        for (const std::string& name : names)
            for (std::string& line : splitText(readFileBytes(name), "\n")) lines.push_back(std::move(line));
        return lines;
    }
    std::vector<std::string> expectedCardLines(const std::string& prefix, int first, int last) {
        std::vector<std::string> lines;
        for (int card = first; card <= last; ++card) lines.push_back(prefix + cardLine(card));
        return lines;
    }
    std::vector<std::uint32_t> cardRange(int first, int last) {
        std::vector<std::uint32_t> cards;
        for (int card = first; card <= last; ++card) cards.push_back(static_cast<std::uint32_t>(card));
        return cards;
    }
    // Requests and confirms one batch as a controller does; its cards, or
    // none when nothing was sent.
    std::vector<std::uint32_t> syncOnce(SyncRightManager& rights, const std::string& id) {
        // Eleven seconds clears the ten-second window in which a repeated request for an
        // unconfirmed batch is ignored.
        now += 11s;
        const auto reply = rights.handleGetRight(id + "|0|0");
        std::vector<std::uint32_t> cards;
        for (int i = 0; i < recordCount(reply); ++i) cards.push_back(cardLow(*reply, i));
        // Four seconds passes the three-second window in which a success for a full batch is
        // ignored once, so the confirmation is taken.
        now += 4s;
        if (reply) {
            // A fourth field of 0 reports success; -1 would mean the manager had no batch to
            // confirm.
            EXPECT_GE(rights.handleAckRight(id + "|0|0|0"), 0);
        }
        return cards;
    }
    // Batches until a request gets nothing; the cards sent, in order.
    std::vector<std::uint32_t> syncAll(SyncRightManager& rights, const std::string& id) {
        std::vector<std::uint32_t> sent;
        // Stops at the first request with no records, which includes a request whose lines were
        // all refused.
        for (auto cards = syncOnce(rights, id); !cards.empty(); cards = syncOnce(rights, id))
            sent.insert(sent.end(), cards.begin(), cards.end());
        return sent;
    }
};

TEST_F(SyncRights, PendingRecordsLeaveInBatchesOfThirty) {
    addPending("D1", 1, 45);
    auto first = manager.handleGetRight("D1|0|0");
    ASSERT_EQ(recordCount(first), 30);
    // The header's last bytes are record size 28 (0x1C) and count 30 (0x1E); each record repeats
    // the count in byte 2 and its index in byte 3.
    EXPECT_EQ(first->substr(16, 4), std::string("\xDD\xDD\x1C\x1E"));
    for (int i = 0; i < 30; ++i) {
        EXPECT_EQ(first->at(kRightsReplyHeaderSize + 28 * i + 2), 30);
        EXPECT_EQ(first->at(kRightsReplyHeaderSize + 28 * i + 3), i);
        EXPECT_EQ(cardLow(*first, i), static_cast<std::uint32_t>(i + 1));
    }
    EXPECT_EQ(run.log().count("本次同步的权限数量=30"), 1);
    // The whole pending file moved; what arrives now waits for its turn.
    EXPECT_EQ(fileLines(runningRightsJobPath("D1")).size(), 45u);
    EXPECT_EQ(fileSize(waitingRightsJobPath("D1")), 0);
    addPending("D1", 46, 47);

    now += 5s;
    // The confirmation comes 5 seconds after the request, past the full-batch window, and returns
    // 15, the lines still to send.
    EXPECT_EQ(manager.handleAckRight("D1|0|0|0"), 15);
    // Confirmed lines stay in the file until all of it is done.
    EXPECT_EQ(fileLines(runningRightsJobPath("D1")), expectedCardLines("", 1, 45));
    EXPECT_EQ(logLines("D1"), expectedCardLines("同步操作成功，数据=", 1, 30));

    auto second = manager.handleGetRight("D1|0|0");
    // A request right after a confirmation is answered at once; the ten-second wait only held back
    // repeats while a batch was unconfirmed. Byte 19, the header count, is 15.
    ASSERT_EQ(recordCount(second), 15);
    EXPECT_EQ(second->at(19), 15);
    EXPECT_EQ(cardLow(*second, 0), 31u);
    // A batch of 15 is not full, so an instant success is taken and returns 0 left.
    EXPECT_EQ(manager.handleAckRight("D1|0|0|0"), 0);
    EXPECT_EQ(fileSize(runningRightsJobPath("D1")), 0);
    EXPECT_EQ(logLines("D1"), expectedCardLines("同步操作成功，数据=", 1, 45));

    // Only now do the late arrivals go out.
    auto third = manager.handleGetRight("D1|0|0");
    ASSERT_EQ(recordCount(third), 2);
    EXPECT_EQ(cardLow(*third, 0), 46u);
    // The third request moved the waiting file again, leaving it empty.
    EXPECT_EQ(fileLines(waitingRightsJobPath("D1")), std::vector<std::string>{});
}

TEST_F(SyncRights, RepeatedRequestWithinTenSecondsGetsNothing) {
    addPending("D1", 1, 3);
    auto reply = manager.handleGetRight("D1|0|0");
    ASSERT_TRUE(reply);
    // At 9.999 seconds after an unconfirmed batch the request is refused and logged; at exactly 10
    // seconds the same reply bytes go out again.
    now += 9s + 999ms;
    EXPECT_FALSE(manager.handleGetRight("D1|0|0"));
    EXPECT_EQ(run.log().count("本次同步权限被忽略"), 1);
    now += 1ms;
    EXPECT_EQ(manager.handleGetRight("D1|0|0"), reply);
}

TEST_F(SyncRights, FailedConfirmationSendsTheSameBatchAgain) {
    addPending("D1", 1, 45);
    auto reply = manager.handleGetRight("D1|0|0");
    ASSERT_EQ(recordCount(reply), 30);
    const std::string running = readFileBytes(fsName(runningRightsJobPath("D1")));
    now += 5s;
    // A nonzero result is a failure: the call returns 1, the processing file stays byte for byte,
    // and nothing is logged.
    EXPECT_EQ(manager.handleAckRight("D1|0|0|1"), 1);
    EXPECT_EQ(readFileBytes(fsName(runningRightsJobPath("D1"))), running);
    EXPECT_EQ(logLines("D1"), std::vector<std::string>{});
    // Only 5 seconds after the first request, the identical batch is sent again, so a failed
    // confirmation lifts the ten-second wait.
    EXPECT_EQ(manager.handleGetRight("D1|0|0"), reply);
}

TEST_F(SyncRights, EarlySuccessForAFullBatchIsIgnoredOnce) {
    const struct {
        int cards;
        std::chrono::milliseconds delay;
        int result;  // of the first confirmation
    } cases[] = {
        {45, 0ms, -1}, {45, 3000ms, -1}, {45, 3001ms, 15}, {15, 0ms, 0},
    };
    // A success 3000 ms or less after a full batch of 30 returns -1 and keeps the batch, and the
    // next success is then taken. A batch of 15 has no such window, so its instant success returns
    // 0.
    for (const auto& c : cases) {
        RunFolder folder;
        SyncRightManager rights{RightsSettings{}, [this] { return now; }};
        addPending("D1", 1, c.cards);
        ASSERT_TRUE(rights.handleGetRight("D1|0|0"));
        now += c.delay;
        EXPECT_EQ(rights.handleAckRight("D1|0|0|0"), c.result) << c.cards << " after " << c.delay.count();
        if (c.result == -1) {
            // The batch stays; a later success confirms it.
            EXPECT_EQ(fileLines(runningRightsJobPath("D1")).size(), 45u);
            EXPECT_EQ(rights.handleAckRight("D1|0|0|0"), 15);
        }
    }
}

TEST_F(SyncRights, RefusedLinesAreLoggedAndRemoved) {
    const std::string bad = rightsLineWith({{"次数余额", "-1"}});
    // The pending text mixes a refused line, a CR LF ending, an empty line and a blank-only line
    // between two good records.
    appendPending("D1", cardLine(1) + "\n" + bad + "\r\n\n   \n" + cardLine(2) + "\n");
    auto reply = manager.handleGetRight("D1|0|0");
    ASSERT_EQ(recordCount(reply), 2);
    EXPECT_EQ(cardLow(*reply, 1), 2u);
    EXPECT_EQ(manager.handleAckRight("D1|0|0|0"), 0);
    // Blank lines leave no log entry. The refusal is logged when the request reads the file, ahead
    // of the two successes logged at confirmation.
    EXPECT_EQ(logLines("D1"), (std::vector<std::string>{"同步操作失败，数据=" + bad, "同步操作成功，数据=" + cardLine(1),
                                                        "同步操作成功，数据=" + cardLine(2)}));

    // Nothing but refused lines: nothing to send, and they do not block the file.
    appendPending("D2", bad + "\n");
    // A job of refused lines alone gives no reply and a logged message, and its processing file is
    // emptied so it does not hold up later lines.
    EXPECT_FALSE(manager.handleGetRight("D2|0|0"));
    EXPECT_EQ(run.log().count("本次同步权限没有数据或者出现错误"), 1);
    EXPECT_EQ(fileSize(runningRightsJobPath("D2")), 0);
    EXPECT_EQ(logLines("D2"), std::vector<std::string>{"同步操作失败，数据=" + bad});
}

TEST_F(SyncRights, StrangersLeaveNoTrace) {
    const struct {
        const char* request;
        bool isRequest;  // else a confirmation
    } cases[] = {
        {"NOPE|0|0", true}, {"../x|0|0", true}, {".hidden|0|0", true}, {"a/b|0|0", true}, {"|0|0", true},
        {"NOPE|0|0|0", false}, {"../x|0|0|0", false},
    };
    // Ids with path parts, a leading dot or no text at all, and ids with no job, get no reply to a
    // request and -1 to a confirmation.
    for (const auto& c : cases) {
        if (c.isRequest)
            EXPECT_FALSE(manager.handleGetRight(c.request)) << c.request;
        else
            EXPECT_EQ(manager.handleAckRight(c.request), -1) << c.request;
    }
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(run.path())) names.push_back(entry.path().filename().string());
    // Afterwards the run folder must hold only its log, with no folder or file made for any of
    // these ids.
    EXPECT_EQ(names, std::vector<std::string>{"log.txt"});
    EXPECT_FALSE(manager.hasJob("NOPE"));
}

TEST_F(SyncRights, MalformedRequests) {
    addPending("D1", 1, 3);
    // A request needs three '|' fields and a confirmation four. Fewer gives no reply or -1, and
    // the short request is logged as a parameter error.
    EXPECT_FALSE(manager.handleGetRight("D1|0"));
    EXPECT_EQ(run.log().count("本次同步权限参数错误"), 1);
    EXPECT_EQ(manager.handleAckRight("D1|0|0"), -1);
    // Empty fields still count.
    ASSERT_TRUE(manager.handleGetRight("D1||"));
    EXPECT_EQ(manager.handleAckRight("D1|||1"), 1);
}

TEST_F(SyncRights, ConfirmationWithoutABatch) {
    addPending("D1", 1, 3);
    ASSERT_TRUE(manager.handleGetRight("D1|0|0"));
    EXPECT_EQ(manager.handleAckRight("D1|0|0|0"), 0);
    // The batch is already confirmed, so a second confirmation returns -1 and logs nothing more.
    EXPECT_EQ(manager.handleAckRight("D1|0|0|0"), -1);
    EXPECT_EQ(logLines("D1").size(), 3u);
}

TEST_F(SyncRights, ProcessingFileLeftFromAnEarlierRunGoesFirst) {
    makeDirectory(kRightsJobFolder);
    // A processing file left on disk is sent first and alone: the reply holds only card 7, and the
    // two waiting lines stay in the waiting file.
    writeFileBytes(fsName(runningRightsJobPath("D1")), cardLine(7) + "\n");
    addPending("D1", 8, 9);
    auto reply = manager.handleGetRight("D1|0|0");
    ASSERT_EQ(recordCount(reply), 1);
    EXPECT_EQ(cardLow(*reply, 0), 7u);
    EXPECT_EQ(fileLines(waitingRightsJobPath("D1")).size(), 2u);
}

TEST_F(SyncRights, AWriterCaughtByTheMoveLosesNothing) {
    // The writer opened the waiting file before the request moved it and
    // writes after the batch was read: its lines land in the processing file.
    for (const int before : {45, 15, 30}) {
        RunFolder folder;
        SyncRightManager rights{RightsSettings{}, [this] { return now; }};
        addPending("D1", 1, before);
        StalledWriter writer(waitingRightsJobPath("D1"));
        ASSERT_TRUE(writer.opened());
        const auto first = rights.handleGetRight("D1|0|0");
        ASSERT_EQ(recordCount(first), std::min(before, 30));
        writer.write(cardLines(before + 1, before + 2));
        now += 5s;
        EXPECT_GE(rights.handleAckRight("D1|0|0|0"), 0);
        const auto later = syncAll(rights, "D1");
        EXPECT_EQ(later, cardRange(std::min(before, 30) + 1, before + 2)) << before << " lines before";
        // After the later batches the processing file is empty again.
        EXPECT_EQ(fileSize(runningRightsJobPath("D1")), 0);
    }
}

TEST_F(SyncRights, ConcurrentAppenderLosesNothing) {
    // Jobs are requested and confirmed while another thread appends, each
    // append a few lines, as the one-time list does.
    constexpr int kAppends = 300;
    std::atomic<bool> appending{true};
    int appended = 0;
    // Only the appender thread touches appended until the join, and the main thread reads it after
    // the join. The flag is atomic because the main loop polls it meanwhile.
    std::thread appender([&] {
        for (int i = 0; i < kAppends; ++i) {
            // Appends cycle through 1 to 7 lines, so 300 appends give 42 * 28 + 21 = 1197 cards.
            const int lines = 1 + i % 7;
            EXPECT_TRUE(appendRightsJob("D1", cardLines(appended + 1, appended + lines)));
            appended += lines;
        }
        appending = false;
    });
    std::vector<std::uint32_t> sent;
    while (appending) {
        const auto cards = syncOnce(manager, "D1");
        sent.insert(sent.end(), cards.begin(), cards.end());
    }
    appender.join();
    const auto rest = syncAll(manager, "D1");
    sent.insert(sent.end(), rest.begin(), rest.end());
    // Each appended card must arrive exactly once and in order, however requests and appends
    // interleave.
    EXPECT_EQ(sent, cardRange(1, appended));
    EXPECT_FALSE(hasPendingRightsJob("D1"));
}

TEST_F(SyncRights, ALargeJobIsNotRewrittenPerBatch) {
    // 1500 cards make 50 batches of 30.
    constexpr int kCards = 1500;
    addPending("D1", 1, kCards);
    ASSERT_EQ(syncOnce(manager, "D1"), cardRange(1, 30));
    const std::string running = fsName(runningRightsJobPath("D1"));
    struct stat moved {};
    // Records the inode of the processing file after the first batch. Later confirmations must
    // keep this inode and these bytes, so progress is held as a position rather than by rewriting
    // the file.
    ASSERT_EQ(::stat(running.c_str(), &moved), 0);
    const std::string bytes = readFileBytes(running);
    std::vector<std::uint32_t> sent = cardRange(1, 30);
    for (int batch = 2; batch <= kCards / 30; ++batch) {
        const auto cards = syncOnce(manager, "D1");
        sent.insert(sent.end(), cards.begin(), cards.end());
        // The last confirmation empties the file, so its checks are skipped.
        if (batch == kCards / 30) break;
        // Confirming moved a position; the file itself is the one moved in.
        struct stat after {};
        ASSERT_EQ(::stat(running.c_str(), &after), 0);
        ASSERT_EQ(after.st_ino, moved.st_ino) << "after batch " << batch;
        ASSERT_EQ(readFileBytes(running), bytes) << "after batch " << batch;
    }
    EXPECT_EQ(sent, cardRange(1, kCards));
    EXPECT_EQ(fileSize(runningRightsJobPath("D1")), 0);
    // With everything confirmed, the next request sends nothing.
    EXPECT_EQ(syncOnce(manager, "D1"), std::vector<std::uint32_t>{});
}

TEST_F(SyncRights, DonePositionAcrossARestart) {
    enum class Meanwhile { nothing, fileReplaced, fileShortenedInPlace };  // by an operator
    const struct {
        Meanwhile meanwhile;
        std::vector<std::uint32_t> next;
    } cases[] = {
        {Meanwhile::nothing, cardRange(31, 45)},
        {Meanwhile::fileReplaced, cardRange(101, 130)},
        {Meanwhile::fileShortenedInPlace, cardRange(101, 105)},
    };
    // The first manager confirms 30 of 45 lines and is destroyed; a second manager then starts on
    // the same folder. The expected batches show that an unchanged file resumes at card 31, while
    // a replaced file or one shorter than the done lines is read from its start.
    for (const auto& c : cases) {
        RunFolder folder;
        {
            SyncRightManager before{RightsSettings{}, [this] { return now; }};
            addPending("D1", 1, 45);
            ASSERT_EQ(syncOnce(before, "D1").size(), 30u);
        }
        const std::string running = runningRightsJobPath("D1");
        if (c.meanwhile == Meanwhile::fileReplaced) {
            // Writing beside the file and renaming over it gives the processing file a new
            // identity under the same name.
            writeFileBytes(fsName(running + ".new"), cardLines(101, 145));
            ASSERT_TRUE(renameFile(running + ".new", running));
        } else if (c.meanwhile == Meanwhile::fileShortenedInPlace) {
            // Rewriting in place keeps the file but leaves it with 5 lines, fewer than the 30
            // already done.
            writeFileBytes(fsName(running), cardLines(101, 105));
        }
        SyncRightManager after{RightsSettings{}, [this] { return now; }};
        EXPECT_EQ(syncOnce(after, "D1"), c.next) << static_cast<int>(c.meanwhile);
    }
}

TEST_F(SyncRights, ALastLineWithoutAnEndIsTakenWhole) {
    const std::string line = cardLine(2);
    const std::size_t cut = line.size() / 2;
    const struct {
        const char* name;
        std::string start, rest;  // the last line before the request, and what its writer adds after it
    } cases[] = {
        {"a writer halfway through", line.substr(0, cut), line.substr(cut) + "\n"},
        {"a file that ends without a line end", line, ""},
    };
    for (const auto& c : cases) {
        RunFolder folder;
        SyncRightManager rights{RightsSettings{}, [this] { return now; }};
        appendPending("D1", cardLine(1) + "\n" + c.start);
        // The writer opens the file after the partial or unended line, so whatever it adds lands
        // after the request has moved the file.
        StalledWriter writer(waitingRightsJobPath("D1"));
        ASSERT_TRUE(writer.opened());
        const auto first = rights.handleGetRight("D1|0|0");
        writer.write(c.rest);
        now += 4s;
        rights.handleAckRight("D1|0|0|0");
        std::vector<std::uint32_t> sent;
        for (int i = 0; i < recordCount(first); ++i) sent.push_back(cardLow(*first, i));
        const auto rest = syncAll(rights, "D1");
        sent.insert(sent.end(), rest.begin(), rest.end());
        // Card 2 must arrive once and whole, whether its end came late or never, and nothing may
        // reach the rejected file.
        EXPECT_EQ(sent, cardRange(1, 2)) << c.name;
        EXPECT_FALSE(fileExists(rejectedRightsJobPath("D1"))) << c.name;
    }
}

TEST_F(SyncRights, RefusedLinesAreKeptForTheOperator) {
    const std::vector<std::string> refused = {
        "not a record",
        rightsLineWith({{"卡号", ""}}),
        rightsLineWith({{"生效时间", "yesterday"}}),
        rightsLineWith({{"次数余额", "-1"}}),
        rightsLineWith({{"欠费", "2"}}),
    };
    std::string text = cardLine(1) + "\n";
    // Each refused line gets two leading blanks and a CR LF ending, followed by a good card 2
    // line.
    for (const std::string& line : refused) text += "  " + line + "\r\n" + cardLine(2) + "\n";
    appendPending("D1", text);
    // Card 1 and the five card 2 lines are sent, and the rejected file keeps the refused lines in
    // order, without the added blanks and CR.
    EXPECT_EQ(syncAll(manager, "D1"), (std::vector<std::uint32_t>{1, 2, 2, 2, 2, 2}));
    EXPECT_EQ(fileLines(rejectedRightsJobPath("D1")), refused);

    // Later refusals add to the file, also from a job of nothing but them.
    appendPending("D1", refused[0] + "\n");
    // A job of one refused line sends nothing, yet that line is added to the rejected file and no
    // pending job remains.
    EXPECT_EQ(syncAll(manager, "D1"), std::vector<std::uint32_t>{});
    std::vector<std::string> twice = refused;
    twice.push_back(refused[0]);
    EXPECT_EQ(fileLines(rejectedRightsJobPath("D1")), twice);
    EXPECT_FALSE(hasPendingRightsJob("D1"));
}

}  // namespace
