// The record journal: what append returns is on disk and is read back in
// order, across segment rolls, restarts, trims, a crash's torn tail, a full
// disk and many appending threads.

#include "service/store/record_journal.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "service/store/record_spool.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

using namespace tolvane::store;

namespace {

namespace fs = std::filesystem;

// Each entry takes this 16-byte header plus its payload on disk, so a 16-byte payload makes a
// 32-byte entry. The damage cases below address the length at header offset 0, the sequence from
// offset 4 and a checksum byte at offset 13.
constexpr std::uint64_t kEntryHeader = 16;

// Fails writes, syncs and truncations on demand as a full or broken disk
// would, and counts syncs.
class FaultyDisk : public JournalDisk {
public:
    // The count rises before any failure is decided, so failed attempts count too. The burst test
    // waits on it to know that all appenders have written.
    std::atomic<int> writes{0};  // attempted
    std::atomic<int> syncs{0};
    std::atomic<bool> failWrite{false};
    // Matched against the write's 1-based number, so the default 0 never matches.
    std::atomic<int> failingWrite{0};                // fails that one write only, counted from 1
    // This prefix of a failing write really lands in the file, leaving a torn entry behind, for
    // example 9 bytes stops inside the header.
    std::atomic<std::size_t> bytesBeforeFailure{0};  // of a failing write, left in the file
    std::atomic<bool> failSync{false};
    std::atomic<bool> failTruncate{false};
    std::atomic<bool> failZeros{false};
    std::atomic<std::uint64_t> zerosBeforeFailure{0};  // of a failing room, left in the file
    // The hooks are read by appending threads without a lock, so they may only be set while no
    // append is running.
    std::function<void()> afterWrite;  // these two are set before appends start
    std::function<void()> beforeSync;

    // A failing write puts up to `bytesBeforeFailure` bytes in the file and reports -1 with
    // ENOSPC. `afterWrite` runs after every attempt, failed or not, so waiters see each change of
    // `writes`.
    ssize_t pwrite(int fd, const void* data, std::size_t size, off_t offset) override {
        const int number = ++writes;
        ssize_t written = -1;
        if (failWrite || number == failingWrite) {
            const std::size_t kept = std::min<std::size_t>(bytesBeforeFailure, size);
            // ENOSPC is set when nothing was written or the partial write succeeded; if the
            // partial write itself failed, its own errno stands.
            if (kept == 0 || ::pwrite(fd, data, kept, offset) >= 0) errno = ENOSPC;
        } else {
            written = JournalDisk::pwrite(fd, data, size, offset);
        }
        if (afterWrite) afterWrite();
        return written;
    }
    // Every call is counted and runs `beforeSync` before the failure check, so a held sync blocks
    // whether or not it will fail.
    int fdatasync(int fd) override {
        ++syncs;
        if (beforeSync) beforeSync();
        if (failSync) {
            errno = EIO;
            return -1;
        }
        return JournalDisk::fdatasync(fd);
    }
    // A failing room still gets its first `zerosBeforeFailure` zeros, capped at `to`, and then
    // reports failure, leaving part of the room behind.
    bool writeZeros(int fd, std::uint64_t from, std::uint64_t to) override {
        if (!failZeros) return JournalDisk::writeZeros(fd, from, to);
        JournalDisk::writeZeros(fd, from, std::min<std::uint64_t>(to, from + zerosBeforeFailure));
        return false;
    }
    // A failing truncation models a torn tail that cannot be cut back off the file.
    int ftruncate(int fd, off_t size) override {
        if (failTruncate) {
            errno = EIO;
            return -1;
        }
        return JournalDisk::ftruncate(fd, size);
    }
};

// One case's journal folder, with the run log captured and a disk that
// fails on demand.
struct FaultyJournalFolder {
    // The folder and log names are built from `dir`, so `dir` must stay declared first for member
    // initialisation order.
    TempDir dir;
    const std::string folder = dir.file("journal");
    LogCapture log{dir.file("run.log")};
    // Shared between the journal and the test, so the test can switch faults on and off while the
    // journal runs.
    std::shared_ptr<FaultyDisk> disk = std::make_shared<FaultyDisk>();
};

// Sorted by name, and since the first sequence is zero-padded to 20 digits, name order is sequence
// order.
std::vector<std::string> segmentNames(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(folder)) names.push_back(item.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// For example, first sequence 4 gives "records-" followed by 4 padded to 20 digits and ".jnl". The
// digits sit at characters 8 to 27, which the roll test parses back.
std::string segmentName(std::uint64_t first) {
    char name[64];
    std::snprintf(name, sizeof name, "records-%020llu.jnl", static_cast<unsigned long long>(first));
    return name;
}

// Besides collecting payloads, this checks that the sequences run without a gap from
// `firstSequence` upward.
std::vector<std::string> payloadsOf(const std::vector<JournalEntry>& entries, std::uint64_t firstSequence) {
    std::vector<std::string> payloads;
    for (const JournalEntry& e : entries) {
        EXPECT_EQ(e.sequence, firstSequence + payloads.size());
        payloads.push_back(e.payload);
    }
    return payloads;
}

// Reads every entry after sequence 0 and expects the first to be sequence 1.
std::vector<std::string> readAll(RecordJournal& journal) { return payloadsOf(journal.readAfter(0, 100000), 1); }

SwipeRecord cardRecord(int i) {
    SwipeRecord r = SwipeRecord::blank();
    r.cardNo = std::to_string(20000000 + i);
    r.name = "李四" + std::to_string(i);
    return r;
}

// The spool of the journal-less store: a write that did not happen must say
// so, or the records it should have kept are taken as safe.
TEST(RecordSpoolFile, AWriteThatFailedIsReportedNotTakenAsDone) {
    TempDir dir;
    RecordSpool spool(dir.file("records.spool"));
    // An empty string means the append succeeded; any other text describes the failure.
    EXPECT_EQ(spool.append({cardRecord(1), cardRecord(2)}), "");
    EXPECT_TRUE(spool.replaceWith({cardRecord(2)}));
    ASSERT_EQ(spool.readAll().size(), 1u);
    // Replacing with nothing leaves no records behind, which `empty` then reports.
    EXPECT_TRUE(spool.replaceWith({}));
    EXPECT_TRUE(spool.empty());
    EXPECT_TRUE(spool.replaceWith({})) << "nothing to remove is no failure";

    // A folder in the spool's place can be neither appended to, replaced nor removed.
    std::filesystem::create_directories(dir.file("blocked.spool/inside"));
    // A directory with content at the spool's path can be neither opened as a file nor removed, so
    // every write path fails.
    RecordSpool blocked(dir.file("blocked.spool"));
    EXPECT_NE(blocked.append({cardRecord(1)}), "");
    EXPECT_FALSE(blocked.replaceWith({cardRecord(1)}));
    EXPECT_FALSE(blocked.replaceWith({}));
}

// Sixty entries in 1024-byte segments force several rolls. The empty payload at index 7 and the
// binary one with NUL and 0xff bytes at index 8 check that payloads keep their length and bytes
// exactly.
TEST(RecordJournal, CarriesRecordsAcrossSegmentRolls) {
    TempDir dir;
    const std::string folder = dir.file("journal");
    std::vector<std::string> payloads;
    for (int i = 0; i < 60; ++i) {
        if (i == 7)
            payloads.push_back("");
        else if (i == 8)
            payloads.push_back(std::string("\0\x01\xff\0", 4));
        else
            payloads.push_back(serializeRecord(cardRecord(i)));
    }
    RecordJournal journal(folder, 1024);
    // Sequences start at 1 and rise by one per successful append.
    for (std::size_t i = 0; i < payloads.size(); ++i) ASSERT_EQ(journal.append(payloads[i]), i + 1);

    const std::vector<std::string> names = segmentNames(folder);
    ASSERT_GT(names.size(), 3u);
    EXPECT_EQ(readAll(journal), payloads);
    std::vector<SwipeRecord> records;
    // Sequence 11 holds `payloads[10]`, which is card record 10, hence card number 20000010.
    ASSERT_TRUE(deserializeRecords(journal.readAfter(10, 1).at(0).payload, records));
    EXPECT_EQ(records.at(0).cardNo, "20000010");

    // Windows that start at segment boundaries, go backwards after a read
    // and stop part-way, as a database writer following the journal does.
    std::vector<std::uint64_t> windowStarts = {30, 30, 2, 0, 59, 60, 200, 45};
    for (const std::string& name : names) {
        // Reads the first sequence from the name's 20 digits. A window after `first - 1` starts
        // exactly at the boundary, and one after `first` starts just past it.
        const std::uint64_t first = std::stoull(name.substr(8, 20));
        windowStarts.push_back(first - 1);
        windowStarts.push_back(first);
    }
    for (std::uint64_t after : windowStarts) {
        for (std::size_t most : {std::size_t{1}, std::size_t{5}, std::size_t{100}}) {
            const std::vector<JournalEntry> window = journal.readAfter(after, most);
            // For example, `after` 59 with `most` 5 gives 1 entry, and `after` 60 or 200 gives
            // none.
            const std::size_t expected = std::min<std::size_t>(most, after >= 60 ? 0 : 60 - after);
            ASSERT_EQ(window.size(), expected) << "after " << after << ", at most " << most;
            for (std::size_t i = 0; i < window.size(); ++i) {
                EXPECT_EQ(window[i].sequence, after + 1 + i);
                // Sequence `after + 1 + i` holds `payloads[after + i]` because sequences are
                // 1-based and the payload list is 0-based.
                EXPECT_EQ(window[i].payload, payloads[after + i]);
            }
        }
    }
    // Asking for at most zero entries returns none, even with entries present.
    EXPECT_TRUE(journal.readAfter(0, 0).empty());

    // A writer following the journal a few entries at a time.
    std::vector<std::string> followed;
    // Each window continues after the last sequence seen, and the first empty window ends the
    // walk.
    for (std::uint64_t seen = 0;;) {
        const std::vector<JournalEntry> window = journal.readAfter(seen, 4);
        if (window.empty()) break;
        for (const JournalEntry& e : window) ASSERT_EQ(e.sequence, ++seen);
        for (const JournalEntry& e : window) followed.push_back(e.payload);
    }
    EXPECT_EQ(followed, payloads);
}

TEST(RecordJournal, SequencesContinueAfterReopenAndTrim) {
    TempDir dir;
    const std::string folder = dir.file("journal");
    {
        RecordJournal journal(folder);
        // A new, empty journal starts at last sequence 0.
        EXPECT_EQ(journal.lastSequence(), 0u);
        for (std::uint64_t s = 1; s <= 3; ++s) EXPECT_EQ(journal.append("r" + std::to_string(s)), s);
    }
    {
        RecordJournal journal(folder);
        EXPECT_EQ(journal.lastSequence(), 3u);
        // After a reopen, appending continues after the highest stored sequence.
        EXPECT_EQ(journal.append("r4"), 4u);
        EXPECT_EQ(readAll(journal), (std::vector<std::string>{"r1", "r2", "r3", "r4"}));
        // Everything confirmed: the current segment stays (a new file would
        // cost a directory sync while appenders wait) and counts as empty.
        journal.trimThrough(4);
        // `bytesOnDisk` counts only entries not yet confirmed, so the kept file counts as zero
        // once all four are confirmed.
        EXPECT_EQ(journal.bytesOnDisk(), 0u);
        EXPECT_EQ(segmentNames(folder), std::vector<std::string>{segmentName(1)});
        EXPECT_EQ(journal.lastSequence(), 4u);
    }
    RecordJournal journal(folder);
    EXPECT_EQ(journal.lastSequence(), 4u);
    // Even with every entry trimmed, the reopened journal keeps last sequence 4 and the next
    // append gets 5 rather than restarting at 1.
    EXPECT_TRUE(journal.readAfter(4, 10).empty());
    EXPECT_EQ(journal.append("r5"), 5u);
    EXPECT_EQ(payloadsOf(journal.readAfter(4, 10), 5), std::vector<std::string>{"r5"});
}

TEST(RecordJournal, TrimDeletesOnlyWhollyConfirmedSegments) {
    // 16-byte payloads make 32-byte entries: three to a 96-byte segment,
    // so ten entries lie in segments starting at 1, 4, 7 and 10.
    const std::string payload(16, 'p');
    // Each case gives how far entries are confirmed and the first sequences of the segments that
    // must remain.
    struct Case {
        std::uint64_t through;
        std::vector<std::uint64_t> firsts;
    } cases[] = {
        {0, {1, 4, 7, 10}}, {2, {1, 4, 7, 10}}, {3, {4, 7, 10}}, {5, {4, 7, 10}},
        {8, {7, 10}},       {9, {10}},          {10, {10}},      {1000, {10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("trimmed through " + std::to_string(c.through));
        TempDir dir;
        const std::string folder = dir.file("journal");
        RecordJournal journal(folder, 96);
        // `append` returns an optional sequence, which tests true when the append succeeded.
        for (int i = 0; i < 10; ++i) ASSERT_TRUE(journal.append(payload));
        journal.trimThrough(c.through);

        std::vector<std::string> expected;
        for (std::uint64_t first : c.firsts) expected.push_back(segmentName(first));
        EXPECT_EQ(segmentNames(folder), expected);
        // The current segment stays, counted only while it holds unconfirmed entries.
        const std::uint64_t kept = c.through >= 10 ? 0 : 11 - c.firsts.front();
        EXPECT_EQ(journal.bytesOnDisk(), kept * (kEntryHeader + payload.size()));
        // Nothing unconfirmed is lost.
        const std::uint64_t from = std::min<std::uint64_t>(c.through, 10);
        EXPECT_EQ(journal.readAfter(from, 100).size(), 10 - from);
        // Trimming never resets the sequence, so the eleventh append gets 11.
        EXPECT_EQ(journal.append(payload), 11u);
    }
}

TEST(RecordJournal, OpenCutsATornOrDamagedTail) {
    const std::vector<std::string> payloads = {"first", "second", "third", "fourth", "fifth!"};
    // The payloads take 28 bytes, so the five entries end at 80 + 28 = 108. The last entry takes
    // 16 + 6 = 22 bytes and so starts at 86.
    const std::uint64_t lastEntry = kEntryHeader + payloads.back().size();
    std::uint64_t entriesEnd = 0;
    for (const std::string& p : payloads) entriesEnd += kEntryHeader + p.size();
    // Each damage gets the file's bytes (the entries and the room of zeros
    // after them), where the last entry starts and where it ends.
    struct Case {
        const char* name;
        std::function<void(std::string& bytes, std::uint64_t lastStart, std::uint64_t end)> damage;
        // Entries expected to survive. Four means damage inside the last entry; five means damage
        // only in the zeros after it.
        std::size_t kept;
    } cases[] = {
        {"cut inside the last header", [](std::string& b, std::uint64_t at, std::uint64_t) { b.resize(at + 7); }, 4},
        {"cut inside the last payload", [](std::string& b, std::uint64_t, std::uint64_t end) { b.resize(end - 2); }, 4},
        {"a payload byte flipped", [](std::string& b, std::uint64_t, std::uint64_t end) { b[end - 3] ^= 0x20; }, 4},
        {"the length flipped", [](std::string& b, std::uint64_t at, std::uint64_t) { b[at] ^= 0x01; }, 4},
        {"the length made huge", [](std::string& b, std::uint64_t at, std::uint64_t) { b[at + 3] = '\x7f'; }, 4},
        {"the sequence flipped", [](std::string& b, std::uint64_t at, std::uint64_t) { b[at + 4] ^= 0x08; }, 4},
        {"the checksum flipped", [](std::string& b, std::uint64_t at, std::uint64_t) { b[at + 13] ^= 0x40; }, 4},
        {"half a header in the room after the last entry",
         [](std::string& b, std::uint64_t, std::uint64_t end) { b.replace(end, 5, "\x05\0\0\0\x06", 5); }, 5},
        {"the last payload's end zeroed in place",
         [](std::string& b, std::uint64_t, std::uint64_t end) { b.replace(end - 3, 3, 3, '\0'); }, 4},
        {"a stray byte far into the room",
         [](std::string& b, std::uint64_t, std::uint64_t) { b[b.size() - 1] = 'x'; }, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string folder = dir.file("journal");
        {
            RecordJournal journal(folder);
            for (const std::string& p : payloads) ASSERT_TRUE(journal.append(p));
        }
        const std::string file = folder + "/" + segmentName(1);
        std::string bytes = readFileBytes(file);
        // The earlier appends left more than five zero bytes after the entries, which the
        // half-header case needs to overwrite.
        ASSERT_GT(bytes.size(), entriesEnd + 5) << "room of zeros written ahead";
        // Opening cuts the file back to the last good entry, also dropping the room after it. Here
        // that is 86 bytes when the last entry goes, or 108 when all five stay.
        const std::uint64_t goodSize = entriesEnd - (c.kept == 4 ? lastEntry : 0);
        c.damage(bytes, entriesEnd - lastEntry, entriesEnd);
        writeFileBytes(file, bytes);

        const std::vector<std::string> kept(payloads.begin(), payloads.begin() + c.kept);
        LogCapture log(dir.file("run.log"));
        {
            RecordJournal journal(folder);
            // The truncation is reported once, even for damage found only in the room after the
            // entries.
            EXPECT_EQ(log.count("记录日志尾部不完整，已截断"), 1);
            EXPECT_EQ(fs::file_size(file), goodSize);
            EXPECT_EQ(journal.lastSequence(), c.kept);
            EXPECT_EQ(readAll(journal), kept);
            // The cut entry's sequence is handed out again, since nothing after it survives.
            EXPECT_EQ(journal.append("after"), c.kept + 1);
        }
        RecordJournal journal(folder);
        std::vector<std::string> all = kept;
        all.push_back("after");
        EXPECT_EQ(readAll(journal), all);
        // The second open finds the cut already made on disk and logs nothing more.
        EXPECT_EQ(log.count("记录日志尾部不完整"), 1);
    }
}

// The room written ahead of the entries is no damage: a journal reopened
// after a stop or a crash goes on right after its last entry.
TEST(RecordJournal, ZerosAfterTheLastEntryAreRoomForTheNext) {
    TempDir dir;
    const std::string folder = dir.file("journal");
    LogCapture log(dir.file("run.log"));
    std::uint64_t entriesEnd = 0;
    {
        RecordJournal journal(folder);
        for (const std::string p : {"first", "second"}) {
            ASSERT_TRUE(journal.append(p));
            entriesEnd += kEntryHeader + p.size();
        }
    }
    const std::string file = folder + "/" + segmentName(1);
    const std::string bytes = readFileBytes(file);
    ASSERT_GT(bytes.size(), entriesEnd);
    // Everything after the entries is zeros, which a reopen must take as room rather than damage.
    EXPECT_EQ(bytes.find_first_not_of('\0', entriesEnd), std::string::npos);
    for (int reopen = 0; reopen < 2; ++reopen) {
        RecordJournal journal(folder);
        // Each reopen sees the entry appended in the previous round.
        EXPECT_EQ(journal.lastSequence(), 2u + reopen);
        EXPECT_EQ(journal.append("third" + std::to_string(reopen)), 3u + reopen);
        // The new entry is written into the existing zeros, so the file does not grow.
        EXPECT_EQ(fs::file_size(file), bytes.size()) << "an entry in the room changes no file size";
    }
    RecordJournal journal(folder);
    EXPECT_EQ(readAll(journal), (std::vector<std::string>{"first", "second", "third0", "third1"}));
    EXPECT_EQ(log.count("记录日志尾部不完整"), 0);
}

// A disk too full for the room takes the entries without it, and gives back
// zeros that got in part-way; once room can be written again, it goes after
// the entries, never over them.
TEST(RecordJournal, RoomThatCannotBeWrittenCostsNoEntry) {
    // Each payload is 100 bytes plus its index, so every entry takes at least 117 bytes. The cases
    // stop the zeros at nothing, inside the first entry, a few entries in, and far past the twenty
    // entries.
    const std::string payload(100, 'r');
    struct Case {
        const char* name;
        std::uint64_t zerosBeforeFailure;
    } cases[] = {{"no zeros at all", 0}, {"zeros stop before the entry's end", 50},
                 {"zeros stop past a few entries", 1000}, {"zeros stop far past the entries", 200000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FaultyJournalFolder f;
        f.disk->failZeros = true;
        f.disk->zerosBeforeFailure = c.zerosBeforeFailure;
        std::vector<std::string> written;
        {
            RecordJournal journal(f.folder, RecordJournal::kDefaultSegmentBytes, f.disk);
            for (int i = 0; i < 20; ++i) {
                written.push_back(payload + std::to_string(i));
                ASSERT_EQ(journal.append(written.back()), written.size());
            }
            std::uint64_t entries = 0;
            for (const std::string& p : written) entries += kEntryHeader + p.size();
            // Whatever share of the room got written before failing, the file ends exactly at the
            // last entry.
            EXPECT_EQ(fs::file_size(f.folder + "/" + segmentName(1)), entries) << "zeros given back";
            // From here on room can be written again, and it must go after the twenty entries
            // without overwriting them.
            f.disk->failZeros = false;
            for (int i = 20; i < 40; ++i) {
                written.push_back(payload + std::to_string(i));
                ASSERT_EQ(journal.append(written.back()), written.size());
            }
            EXPECT_EQ(readAll(journal), written);
        }
        RecordJournal journal(f.folder);
        EXPECT_EQ(readAll(journal), written);
        // No write failure and no damaged tail is logged by either journal.
        EXPECT_EQ(f.log.count("记录日志"), 0) << "no failure, no damage";
    }
}

TEST(RecordJournal, AFailedAppendLeavesNothingBehind) {
    struct Case {
        const char* name;
        std::function<void(FaultyDisk&)> fault;
    } cases[] = {
        {"the write fails at once", [](FaultyDisk& d) { d.failWrite = true; }},
        {"the write stops inside the header",
         [](FaultyDisk& d) {
             d.failWrite = true;
             // Nine bytes stop inside the 16-byte header.
             d.bytesBeforeFailure = 9;
         }},
        {"the write stops inside the payload",
         [](FaultyDisk& d) {
             d.failWrite = true;
             // Eighteen bytes cover the header and two payload bytes.
             d.bytesBeforeFailure = kEntryHeader + 2;
         }},
        {"the sync fails", [](FaultyDisk& d) { d.failSync = true; }},
        {"the write stops and cannot be cut back",
         [](FaultyDisk& d) {
             d.failWrite = true;
             d.bytesBeforeFailure = kEntryHeader + 2;
             d.failTruncate = true;
         }},
        {"the sync fails and cannot be cut back",
         [](FaultyDisk& d) {
             d.failSync = true;
             d.failTruncate = true;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FaultyJournalFolder f;
        {
            RecordJournal journal(f.folder, RecordJournal::kDefaultSegmentBytes, f.disk);
            for (std::uint64_t s = 1; s <= 3; ++s) ASSERT_EQ(journal.append("good" + std::to_string(s)), s);
            c.fault(*f.disk);
            // Both appends fail while the fault stays set, so the second shows that the failed
            // state holds until it clears.
            EXPECT_EQ(journal.append("lost-one"), std::nullopt);
            EXPECT_EQ(journal.append("lost-two"), std::nullopt);
            // Failed appends use up no sequence.
            EXPECT_EQ(journal.lastSequence(), 3u);
            f.disk->failWrite = false;
            f.disk->failSync = false;
            f.disk->failTruncate = false;
            // The first append after the faults clear takes the sequence the failed ones would
            // have used.
            EXPECT_EQ(journal.append("good4"), 4u);
            EXPECT_EQ(journal.append("good5"), 5u);
            EXPECT_EQ(readAll(journal), (std::vector<std::string>{"good1", "good2", "good3", "good4", "good5"}));
        }
        // Across two failed appends and two good ones, one failure and one recovery are logged.
        EXPECT_EQ(f.log.count("记录日志写入失败"), 1);
        EXPECT_EQ(f.log.count("记录日志恢复写入"), 1);
        RecordJournal journal(f.folder);
        EXPECT_EQ(readAll(journal), (std::vector<std::string>{"good1", "good2", "good3", "good4", "good5"}));
        EXPECT_EQ(journal.append("good6"), 6u);
        // No part of a failed entry may stay in any segment, even where truncation failed.
        for (const std::string& name : segmentNames(f.folder))
            EXPECT_EQ(readFileBytes(f.folder + "/" + name).find("lost"), std::string::npos) << name;
    }
}

// Eight appenders at once: the first sync is held until all of them have
// written, so the second covers the others.
TEST(RecordJournal, ABurstOfAppendsSharesTwoSyncs) {
    constexpr int kThreads = 8;
    struct Case {
        const char* name;
        bool syncFails;
        int failingWrite;
        // Entries that `append` reports as stored, and the sync count the burst must produce.
        std::size_t durable;
        int syncs;
    } cases[] = {
        {"the syncs succeed", false, 0, 8, 2},
        {"the first sync fails", true, 0, 0, 1},
        // Entries written before it wait for the sync and must survive the cut.
        {"the fifth write stops part-way", false, 5, 7, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string folder = dir.file("journal");
        auto disk = std::make_shared<FaultyDisk>();
        std::mutex gate;
        std::condition_variable changed;
        bool firstSyncHeld = false;
        bool released = false;
        // The notify is made under `gate` so that the waiting sync cannot miss a change of
        // `writes`.
        disk->afterWrite = [&] {
            std::lock_guard<std::mutex> lock(gate);
            changed.notify_all();
        };
        // Only the first sync is held. It waits until all eight writes have been attempted, tells
        // the main thread, then waits for release, and the 20-second limits keep a broken journal
        // from hanging the run.
        disk->beforeSync = [&] {
            if (disk->syncs != 1) return;
            std::unique_lock<std::mutex> lock(gate);
            changed.wait_for(lock, std::chrono::seconds(20), [&] { return disk->writes == kThreads; });
            firstSyncHeld = true;
            changed.notify_all();
            changed.wait_for(lock, std::chrono::seconds(20), [&] { return released; });
        };
        disk->failSync = c.syncFails;
        disk->failingWrite = c.failingWrite;
        // Nineteen bytes, a header and three payload bytes, are left by a failing write.
        disk->bytesBeforeFailure = kEntryHeader + 3;
        std::map<std::uint64_t, std::string> durable;
        {
            RecordJournal journal(folder, RecordJournal::kDefaultSegmentBytes, disk);
            std::vector<std::optional<std::uint64_t>> results(kThreads);
            std::vector<std::thread> threads;
            for (int t = 0; t < kThreads; ++t)
                threads.emplace_back([&, t] { results[t] = journal.append("burst" + std::to_string(t)); });
            {
                std::unique_lock<std::mutex> lock(gate);
                changed.wait_for(lock, std::chrono::seconds(20), [&] { return firstSyncHeld; });
            }
            // Written but not yet synced: not to be read. (Not under gate:
            // the disk takes gate under the journal's lock.)
            EXPECT_TRUE(journal.readAfter(0, 100).empty());
            // Entries written but not yet synced must neither be readable nor raise the last
            // sequence.
            EXPECT_EQ(journal.lastSequence(), 0u);
            {
                std::lock_guard<std::mutex> lock(gate);
                released = true;
                changed.notify_all();
            }
            for (std::thread& t : threads) t.join();

            for (int t = 0; t < kThreads; ++t) {
                if (results[t]) {
                    // `emplace` fails on a sequence handed to two threads.
                    EXPECT_TRUE(durable.emplace(*results[t], "burst" + std::to_string(t)).second);
                }
            }
            ASSERT_EQ(durable.size(), c.durable);
            // The highest sequence equals the count, so the stored entries have no gap. With a
            // torn fifth write the other seven still get 1 to 7.
            EXPECT_TRUE(durable.empty() || durable.rbegin()->first == c.durable);
            // Two syncs cover all eight writes when the first sync succeeds. When it fails, no
            // second sync happens and no entry is stored.
            EXPECT_EQ(disk->syncs, c.syncs);
            disk->failSync = false;
            // After the burst the journal still works and continues right after the last stored
            // entry.
            EXPECT_EQ(journal.append("later"), c.durable + 1);
        }
        durable[c.durable + 1] = "later";
        RecordJournal journal(folder);
        const std::vector<JournalEntry> entries = journal.readAfter(0, 100);
        ASSERT_EQ(entries.size(), durable.size());
        // The reopened journal holds exactly the stored entries and "later", with no failed write
        // in between.
        for (const JournalEntry& e : entries) EXPECT_EQ(e.payload, durable[e.sequence]) << e.sequence;
    }
}

TEST(RecordJournal, ConcurrentAppendsAreDurableDistinctAndReadInOrder) {
    constexpr int kThreads = 8;
    constexpr int kEach = 50;
    // 8 threads of 50 appends each give 400 entries.
    constexpr std::uint64_t kTotal = kThreads * kEach;
    TempDir dir;
    const std::string folder = dir.file("journal");
    auto disk = std::make_shared<FaultyDisk>();
    // A disk that takes a moment to sync, as real ones do.
    disk->beforeSync = [] { std::this_thread::sleep_for(std::chrono::microseconds(300)); };
    std::map<std::uint64_t, std::string> appended;
    {
        // Small segments, so that rolls happen among the appenders.
        RecordJournal journal(folder, 2048, disk);
        std::mutex appendedLock;
        std::atomic<int> ready{0};
        std::atomic<int> failures{0};
        std::atomic<int> finished{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                ++ready;
                while (ready < kThreads) std::this_thread::yield();
                for (int i = 0; i < kEach; ++i) {
                    const std::string payload = "thread" + std::to_string(t) + "-" + std::to_string(i);
                    const auto sequence = journal.append(payload);
                    if (!sequence) {
                        ++failures;
                        continue;
                    }
                    std::lock_guard<std::mutex> guard(appendedLock);
                    // A sequence returned twice would fail this insert.
                    EXPECT_TRUE(appended.emplace(*sequence, payload).second) << *sequence;
                }
                ++finished;
            });
        // A database writer following the appenders sees no gap and nothing
        // that append has not returned as durable.
        std::uint64_t seen = 0;
        bool inOrder = true;
        // Follows the journal seven entries at a time until all 400 are seen, an entry arrives out
        // of order or an append fails.
        while (inOrder && seen < kTotal && failures == 0) {
            // Read before the window, so an empty window after all threads finished means nothing
            // more can arrive.
            const bool last = finished == kThreads;
            const std::vector<JournalEntry> entries = journal.readAfter(seen, 7);
            if (entries.empty() && last) break;
            for (const JournalEntry& e : entries) {
                // The next entry must follow the last one seen and be no higher than
                // `lastSequence`, so nothing is readable before it is durable.
                inOrder = e.sequence == seen + 1 && e.sequence <= journal.lastSequence();
                EXPECT_TRUE(inOrder) << "read " << e.sequence << " after " << seen;
                if (!inOrder) break;
                seen = e.sequence;
            }
        }
        for (std::thread& t : threads) t.join();
        ASSERT_EQ(failures, 0);
        EXPECT_EQ(seen, kTotal);
        // Fewer syncs than appends shows that appenders share syncs.
        EXPECT_LT(disk->syncs, static_cast<int>(kTotal));
        ASSERT_GT(segmentNames(folder).size(), 2u);
    }
    ASSERT_EQ(appended.size(), kTotal);
    // The highest sequence being 400 with 400 entries means no gap.
    EXPECT_EQ(appended.rbegin()->first, kTotal);
    RecordJournal journal(folder, 2048);
    const std::vector<JournalEntry> entries = journal.readAfter(0, kTotal + 1);
    ASSERT_EQ(entries.size(), kTotal);
    for (const JournalEntry& e : entries) EXPECT_EQ(e.payload, appended[e.sequence]) << e.sequence;
}

// One appender that does not wait: its entries share syncs, each callback
// says whether its entry is durable, and none says so before it is readable.
TEST(RecordJournal, AsyncAppendsShareSyncsAndSettleEachEntryOnce) {
    for (bool syncFails : {false, true}) {
        TempDir dir;
        auto disk = std::make_shared<FaultyDisk>();
        std::mutex gateLock;
        std::condition_variable gateOpen;
        bool open = false;
        // Every sync blocks until the gate opens, so no entry can become durable before then.
        disk->beforeSync = [&] {
            std::unique_lock<std::mutex> lock(gateLock);
            gateOpen.wait(lock, [&] { return open; });
        };
        disk->failSync = syncFails;
        std::mutex resultsLock;
        // Guarded by `resultsLock`, since callbacks run on other threads.
        std::vector<int> settled;  // per entry: 0 waiting, 1 durable, 2 failed
        constexpr int kEntries = 50;
        settled.assign(kEntries, 0);
        {
            RecordJournal journal(dir.file("journal"), RecordJournal::kDefaultSegmentBytes, disk);
            for (int i = 0; i < kEntries; ++i)
                journal.appendAsync("entry " + std::to_string(i), [&, i](bool durable) {
                    std::lock_guard<std::mutex> guard(resultsLock);
                    EXPECT_EQ(settled[i], 0) << "settled twice: " << i;
                    settled[i] = durable ? 1 : 2;
                });
            {
                std::lock_guard<std::mutex> guard(resultsLock);
                // With every sync blocked, no entry can be settled yet.
                EXPECT_EQ(std::count(settled.begin(), settled.end(), 0), kEntries) << "nothing durable before a sync";
            }
            {
                std::lock_guard<std::mutex> lock(gateLock);
                open = true;
            }
            gateOpen.notify_all();
        }  // closing settles whatever was still written but not synced
        // A successful sync settles every entry as durable, and a failing one settles every entry
        // as failed.
        EXPECT_EQ(std::count(settled.begin(), settled.end(), syncFails ? 2 : 1), kEntries) << syncFails;
        // Fifty entries from one appender must share at most three syncs.
        EXPECT_LE(disk->syncs, 3) << "fifty entries of one appender share syncs";
        RecordJournal reopened(dir.file("journal"));
        // When syncs fail, nothing is readable after a reopen.
        EXPECT_EQ(readAll(reopened).size(), syncFails ? 0u : static_cast<std::size_t>(kEntries));
    }
}

}  // namespace
