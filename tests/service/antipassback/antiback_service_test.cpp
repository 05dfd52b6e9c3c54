// The area server's handling of whole datagrams, with its files in a test
// folder: checks over several passages, rights added and deleted, the
// configuration block, the answers and what is never answered.

#include "service/antipassback/antiback_service.h"

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <thread>
#include <gtest/gtest.h>
#include <vector>

#include "service/protocol/command_frames.h"
#include "tests/service/antipassback/antiback_requests.h"
#include "tests/support/run_folder.h"
#include "utility/config/ini_store.h"

using namespace tolvane::antipassback;
using namespace tolvane::protocol;

namespace {

using namespace antiback_test;

// Drives the area server through AntibackService::handle one datagram at a time, with its state
// kept in a test run folder. Positions go in antiback.ini under [pos], remaining counts in
// remain.ini under [remain], and the kept configuration block in data/rom.bin. handle returns the
// answer frame, or an empty string when nothing is answered. Changes reach the files through a
// writer in batches, and destroying the service writes all of them. A test therefore calls stop
// before reading a file after checks. The four settings flags are: enable the service, count
// entries, count exits, and use the three-byte key form.
const std::string kSource = "10.1.2.3:4000";
// The address handed over as the one each datagram came in on. A search answer copies it into the
// block, as 0A 01 02 01.
const std::array<std::uint8_t, 4> kArrivedOn{10, 1, 2, 1};

class AreaServer : public ::testing::Test {
protected:
    // Every datagram carries the same source and arrival address and is stamped with the current
    // clock.
    std::string send(const std::string& datagram) {
        return service->handle(datagram, kSource, kArrivedOn, std::time(nullptr));
    }
    // Sends a check and returns its result byte, or -1 when no answer of at least 33 bytes comes
    // back.
    int check(std::uint32_t high, std::uint32_t low, int direction) {
        return answerResult(send(checkRequest(high, low, direction)));
    }
    // Loads the file fresh on each call, so it sees only what the service has already written.
    std::optional<std::string> stored(const char* file, const char* section, const std::string& key) {
        auto ini = IniStore::instance().load(run.file(file));
        return ini ? ini->find(section, key) : std::nullopt;
    }
    void store(const char* file, const char* section, const std::string& key, int value) {
        ASSERT_TRUE(IniStore::instance().write(run.file(file), section, key, std::to_string(value)));
    }
    // The old service is destroyed first, so its changes are on disk before the new one reads the
    // files. A long batchInterval keeps the writer from writing until the stop.
    void recreate(AntibackSettings settings, std::chrono::milliseconds batchInterval = AntibackFiles::kBatchInterval) {
        service.reset();
        service = std::make_unique<AntibackService>(settings, run.path(), batchInterval);
    }
    // A clean stop writes every change.
    void stop() { service.reset(); }

    RunFolder run;
    std::unique_ptr<AntibackService> service =
        std::make_unique<AntibackService>(AntibackSettings{true, false, false, false}, run.path());
};

struct Passage {
    int direction;
    int result;
};

TEST_F(AreaServer, PassagesOfOneCard) {
    struct Case {
        const char* what;
        AntibackSettings settings;
        std::optional<int> position, remaining;
        std::vector<Passage> passages;
        // The file texts expected after the stop. None means the card has no line in that file.
        std::optional<std::string> positionAfter, remainingAfter;
    } cases[] = {
        {"fresh card: both ways, then no second entry", {true, false, false, false}, {}, {},
         {{1, 0}, {1, 11}, {2, 0}, {2, 11}, {1, 0}}, "2", {}},
        {"fresh card may leave first", {true, false, false, false}, {}, {}, {{2, 0}, {1, 0}}, "2", {}},
        {"anti-passback off stays off", {true, false, false, false}, 3, {},
         {{1, 0}, {1, 0}, {2, 0}, {2, 0}}, "3", {}},
        {"last passage used up by an entry", {true, true, false, false}, 3, 1, {{1, 0}, {1, 3}, {2, 0}}, "3", "0"},
        {"entry refused for lack of passages keeps the position", {true, true, false, false}, 1, 0,
         {{1, 3}}, "1", "0"},
        {"two counters: an exit", {true, false, true, false}, 3, 60102, {{2, 0}}, "3", "60101"},
        {"two counters: an entry", {true, true, false, false}, 3, 60102, {{1, 0}}, "3", "60002"},
        {"two counters: no exit left", {true, false, true, false}, 3, 60100, {{2, 3}, {1, 0}}, "3", "60100"},
        {"deleted card, unlimited", {true, true, true, false}, -1, 65535, {{1, 11}, {2, 11}}, "-1", "65535"},
        {"deleted card, passages left", {true, true, true, false}, -1, 9, {{1, 11}, {2, 11}}, "-1", "9"},
    };
    // low is raised before each case, so every case uses a card that no earlier case wrote.
    std::uint32_t low = 1000;
    for (const Case& c : cases) {
        ++low;  // a card of its own for each case
        const std::string key = antibackCardKey(0, low, false);
        // Stopping before editing the files keeps the previous service's writes from landing over
        // the stored values.
        stop();
        if (c.position) store("antiback.ini", "pos", key, *c.position);
        if (c.remaining) store("remain.ini", "remain", key, *c.remaining);
        recreate(c.settings);
        // First case: the fresh card enters, is refused a second entry with 11, leaves, is refused
        // a second exit, and enters again, ending at 2. Fourth case: with entries counted, a count
        // of 1 lets one entry through, and the next entry is refused with 3. The exit is not
        // counted and still passes, so the file keeps 0.
        for (std::size_t i = 0; i < c.passages.size(); ++i)
            EXPECT_EQ(check(0, low, c.passages[i].direction), c.passages[i].result) << c.what << ", passage " << i;
        stop();
        EXPECT_EQ(stored("antiback.ini", "pos", key), c.positionAfter) << c.what;
        EXPECT_EQ(stored("remain.ini", "remain", key), c.remainingAfter) << c.what;
    }
}

TEST_F(AreaServer, CheckAnswerAndLog) {
    // A card with no stored count passes, and the log reports the unlimited count 65535.
    std::string answer = send(checkRequest(0, 77, 1));
    EXPECT_EQ(answer, buildAntibackAnswerFrame(0xC0, 0, ""));
    ASSERT_EQ(answer.size(), 33u);
    EXPECT_EQ(static_cast<unsigned char>(answer[28]), 0xC1);
    EXPECT_EQ(run.log().count("卡号0000000077 进入 成功,余次=65535\n"), 1);
    // The same card entering again is refused, and a failure line with the same count is logged.
    EXPECT_EQ(check(0, 77, 1), 11);
    EXPECT_EQ(run.log().count("卡号0000000077 进入 失败,余次=65535\n"), 1);
}

// Add, check and delete must agree on the key, whatever form the card has.
TEST_F(AreaServer, DeletedCardIsRefusedWhateverItsForm) {
    struct Case {
        const char* what;
        bool force3;
        std::uint32_t high, low;
        std::string key;
    } cases[] = {
        {"plain card", false, 0, 123456, "0000123456"},
        {"three-byte card", true, 0, 11259375, "171,52719"},
        {"identity number", false, 11010519, 491231002, "11010519491231002X"},
        {"halves too large for the plain form", false, 4000000000u, 7, "40000000000000000007"},
    };
    for (const Case& c : cases) {
        recreate({true, true, false, c.force3});
        // Unlike a check, an add reaches the files before its answer: position 0 and count 2 under
        // the key in each form.
        EXPECT_EQ(answerResult(send(rightRequest(0x12, c.high, c.low, 2))), 0) << c.what;
        EXPECT_EQ(stored("antiback.ini", "pos", c.key), "0") << c.what;
        EXPECT_EQ(stored("remain.ini", "remain", c.key), "2") << c.what;
        EXPECT_EQ(check(c.high, c.low, 1), 0) << c.what;
        stop();
        // Entries are counted, so the check's entry leaves 1. That value reaches the file only at
        // the stop.
        EXPECT_EQ(stored("remain.ini", "remain", c.key), "1") << c.what;

        recreate({true, true, false, c.force3});
        // The delete answers with its own command 0x14 and writes position -1 and count 0 at once.
        std::string deleted = send(rightRequest(0x14, c.high, c.low, 0));
        EXPECT_EQ(deleted, buildAntibackAnswerFrame(0x14, 0, "")) << c.what;
        EXPECT_EQ(stored("antiback.ini", "pos", c.key), "-1") << c.what;
        EXPECT_EQ(stored("remain.ini", "remain", c.key), "0") << c.what;
        stop();
        // Putting the count back to 65535 means the refusals that follow come from position -1
        // alone.
        store("remain.ini", "remain", c.key, 65535);  // refused for the position alone
        recreate({true, true, false, c.force3});
        EXPECT_EQ(check(c.high, c.low, 1), 11) << c.what;
        EXPECT_EQ(check(c.high, c.low, 2), 11) << c.what;
    }
    // The delete's log line gives both halves in decimal.
    EXPECT_EQ(run.log().count("删除权限high=4000000000,low=7\n"), 1);
}

// A text card is stored from the first half on with a terminating zero; a
// check does not say it is one, so its key must not depend on the flag.
TEST_F(AreaServer, TextCardOfAnyLengthIsRefusedOnceDeleted) {
    struct Case {
        std::string text;
        std::string key;
    } cases[] = {
        {"7", "00000000550000000000"},
        {"A1", "00000126090000000000"},
        {"AB1", "00032282250000000000"},
        {"AB12", "08420890250000000000"},
    };
    for (const Case& c : cases) {
        std::uint32_t high = 0;
        // Packs the text's bytes into high from the lowest byte up, with low left at 0. Adds and
        // deletes carry flag 1, while checks carry no flags.
        for (std::size_t i = 0; i < c.text.size(); ++i)
            high |= static_cast<std::uint32_t>(static_cast<unsigned char>(c.text[i])) << (8 * i);
        EXPECT_EQ(answerResult(send(rightRequest(0x12, high, 0, 65535, 1))), 0) << c.text;
        EXPECT_EQ(stored("antiback.ini", "pos", c.key), "0") << c.text;
        EXPECT_EQ(check(high, 0, 1), 0) << c.text;
        EXPECT_EQ(send(rightRequest(0x14, high, 0, 0, 1)), buildAntibackAnswerFrame(0x14, 0, "")) << c.text;
        EXPECT_EQ(stored("antiback.ini", "pos", c.key), "-1") << c.text;
        EXPECT_EQ(check(high, 0, 2), 11) << c.text;
        EXPECT_EQ(check(high, 0, 1), 11) << c.text;
    }
}

TEST_F(AreaServer, ClearRightsTouchesNoCard) {
    store("antiback.ini", "pos", "0000000005", 2);
    // Command 0x18 is answered and logged, but card 5's stored position 2 stays as it was.
    EXPECT_EQ(send(requestFrame(0x18, 33)), buildAntibackAnswerFrame(0x18, 0, ""));
    EXPECT_EQ(stored("antiback.ini", "pos", "0000000005"), "2");
    EXPECT_EQ(run.log().count("清空权限\n"), 1);
}

TEST_F(AreaServer, GetTimeAnswersTheWholeTime) {
    // A fixed time, converted with localtime_r, lets the expected time bytes be built here in the
    // same local zone.
    const std::time_t now = 1765530359;  // a Friday
    std::tm local{};
    localtime_r(&now, &local);
    std::string answer = service->handle(requestFrame(0x28, 33), kSource, kArrivedOn, now);
    ASSERT_EQ(answer.size(), 40u);
    EXPECT_EQ(static_cast<unsigned char>(answer[28]), 0x29);
    // Bytes 30 and 31 give the data length, 7, high byte first. The seven time bytes follow at 32.
    // The command byte is the request's 0x28 plus one.
    EXPECT_EQ(answer.substr(30, 2), std::string("\x00\x07", 2));
    EXPECT_EQ(answer.substr(32, 7), timeBytes(local));
    EXPECT_EQ(answer, buildAntibackAnswerFrame(0x28, 0, timeBytes(local)));
}

TEST_F(AreaServer, DatagramsTooShortOrUnknownAreNotAnswered) {
    struct Case {
        const char* what;
        std::string datagram;
        const char* logged;
    } cases[] = {
        {"check one byte short", checkRequest(0, 5, 1, 48), "不支持的命令字192(0xc0)\n"},
        {"unknown command", requestFrame(0x30, 40), "不支持的命令字48(0x30)\n"},
        {"shorter than a frame", requestFrame(0x02, 32), "的数据包过短(len=32)"},
        {"add without its record", rightRequest(0x12, 0, 5, 3, 0, 55), "添加权限的数据包过短(len=55)"},
        {"delete without its record", rightRequest(0x14, 0, 5, 3, 0, 55), "删除权限的数据包过短(len=55)"},
        {"save without its block", requestFrame(0x04, 223), "保存配置的数据包过短(len=223)"},
    };
    // A 48-byte check is logged as an unsupported command rather than as short, because only 49
    // bytes make a check. A frame needs at least 33 bytes, an add or delete 56, and a save 224:
    // its 32-byte header plus the 192-byte block.
    for (const Case& c : cases) {
        EXPECT_EQ(send(c.datagram), "") << c.what;
        EXPECT_EQ(run.log().count(c.logged), 1) << c.what;
    }
    // None of the refused datagrams leaves a state file or a kept block behind.
    EXPECT_FALSE(std::filesystem::exists(run.file("antiback.ini")));
    EXPECT_FALSE(std::filesystem::exists(run.file("remain.ini")));
    EXPECT_FALSE(std::filesystem::exists(run.file("data/rom.bin")));
}

// A disabled server says so once a minute for each sender, not for every datagram.
TEST_F(AreaServer, DisabledServerLogsEachSenderOnceAMinute) {
    recreate({false, true, true, false});
    const std::time_t start = 1765530000;
    struct Datagram {
        const char* source;
        std::time_t at;
        bool logged;
    } datagrams[] = {
        {"10.1.2.3:4000", start, true},
        {"10.1.2.3:4000", start, false},
        {"10.1.2.3:4001", start + 10, false},  // another port of the same sender
        {"10.1.2.4:4000", start + 20, true},
        {"10.1.2.3:4000", start + 59, false},
        {"10.1.2.3:4000", start + 60, true},
        {"10.1.2.4:4000", start + 61, false},
    };
    // Each notice writes these three lines, so each line's count equals the number of notices so
    // far.
    const std::string lines[] = {"---------------------反潜回及余次服务----------------------\n",
                                 "的搜索/验证请求被忽略。服务未启用\n", std::string(59, '-') + "\n\n"};
    int logged = 0;
    std::map<std::string, int> loggedFor;
    for (const Datagram& d : datagrams) {
        EXPECT_EQ(service->handle(checkRequest(0, 5, 1), d.source, kArrivedOn, d.at), "");
        logged += d.logged;
        loggedFor[d.source] += d.logged;
        const std::string sender = std::string("来自 ") + d.source + " 的搜索/验证请求被忽略。服务未启用\n";
        EXPECT_EQ(run.log().count(sender), loggedFor[d.source]) << d.source << " at " << d.at - start;
        for (const std::string& line : lines) EXPECT_EQ(run.log().count(line), logged) << d.source << " at " << d.at - start;
    }
    EXPECT_EQ(run.log().count("网络消息包"), 0);
    stop();
    // With counting on but the service disabled, no position file appears even after a stop.
    EXPECT_FALSE(std::filesystem::exists(run.file("antiback.ini")));
}

TEST_F(AreaServer, SearchAndSaveConfigurationRoundTrip) {
    // Without a kept block the built-in one answers.
    std::string answer = send(requestFrame(0x02, 33));
    ASSERT_EQ(answer.size(), 649u);
    EXPECT_EQ(answer, buildAntibackAnswerFrame(0x02, 0, searchAnswerData(builtInConfigBlock(), kArrivedOn)));
    EXPECT_EQ(answer.substr(32 + 22, 4), "\x0A\x01\x02\x01");

    std::string block(192, '\0');
    // Each byte is i*7+1 cut to a byte, so neighbouring bytes differ and any byte moved or
    // rewritten shows.
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 7 + 1);
    std::string save = requestFrame(0x04, 224);
    // The block goes right after the 32-byte header, making the 224 bytes a save needs.
    save.replace(32, 192, block);
    EXPECT_EQ(send(save), buildAntibackAnswerFrame(0x04, 0, ""));
    // What is kept is the block as blockToKeep reshapes it, not the bytes sent.
    EXPECT_EQ(readFileBytes(run.file("data/rom.bin")), blockToKeep(block));
    EXPECT_EQ(run.log().count("保存配置\n"), 1);

    answer = send(requestFrame(0x02, 33));
    EXPECT_EQ(answer, buildAntibackAnswerFrame(0x02, 0, searchAnswerData(blockToKeep(block), kArrivedOn)));
    // Each search logs one line, so the two searches give two.
    EXPECT_EQ(run.log().count("搜索设备\n"), 2);
}

TEST_F(AreaServer, KeptBlockOfAnotherSizeIsNotUsed) {
    std::filesystem::create_directories(run.file("data"));
    // Only a kept file of exactly 192 bytes is used. Empty files, one byte short or long, and the
    // 616-byte search size all fall back to the built-in block.
    for (std::size_t size : {0u, 191u, 193u, 616u}) {
        writeFileBytes(run.file("data/rom.bin"), std::string(size, '\x42'));
        EXPECT_EQ(send(requestFrame(0x02, 33)),
                  buildAntibackAnswerFrame(0x02, 0, searchAnswerData(builtInConfigBlock(), kArrivedOn)))
            << size;
    }
}

// A folder where a state file should be makes every write of it fail.
TEST_F(AreaServer, FailedWritesAreLoggedAndNotConfirmed) {
    // Directories standing where the files should be make every write of them fail while the
    // service runs.
    std::filesystem::create_directories(run.file("antiback.ini/x"));
    std::filesystem::create_directories(run.file("data/rom.bin/x"));

    // An add, a delete and a save whose writes fail get no answer, and each logs its own line.
    // This save's block is all zeros after the header.
    EXPECT_EQ(send(rightRequest(0x12, 0, 5, 3)), "");
    EXPECT_EQ(send(rightRequest(0x14, 0, 5, 3)), "");
    EXPECT_EQ(send(requestFrame(0x04, 224)), "");
    EXPECT_EQ(run.log().count("的权限，未添加\n"), 1);
    EXPECT_EQ(run.log().count("的权限，未删除\n"), 1);
    EXPECT_EQ(run.log().count("配置未保存\n"), 1);

    // A check still answers; the complaint is not repeated for every batch.
    EXPECT_EQ(check(0, 6, 1), 0);
    // Checks still pass because they leave writing to the writer, and its repeated failure is
    // logged only once.
    EXPECT_EQ(check(0, 7, 1), 0);
    EXPECT_EQ(run.log().count("错误：反潜回及余次服务未能写入" + run.file("antiback.ini") + "，稍后重试"), 1);

    // Once the file can be written again, no change has been lost.
    std::filesystem::remove_all(run.file("antiback.ini"));
    stop();
    // With the folder gone, the stop's write succeeds. The file holds card 5 at -1 from the delete
    // and cards 6 and 7 at 2 from their entries.
    EXPECT_EQ(readFileBytes(run.file("antiback.ini")), "[pos]\n0000000005=-1\n0000000006=2\n0000000007=2\n");
}

TEST_F(AreaServer, StateSurvivesARestart) {
    // Entries are counted. Card 31 gets 2 passages, and 32 is added and then deleted. 31 enters,
    // using one passage, and fresh card 33 leaves, taking position 1.
    recreate({true, true, false, false});
    EXPECT_EQ(answerResult(send(rightRequest(0x12, 0, 31, 2))), 0);
    EXPECT_EQ(answerResult(send(rightRequest(0x12, 0, 32, 65535))), 0);
    EXPECT_EQ(answerResult(send(rightRequest(0x14, 0, 32, 0))), 0);
    EXPECT_EQ(check(0, 31, 1), 0);
    EXPECT_EQ(check(0, 33, 2), 0);

    // Recreating writes out the first service's changes, and the new service reads them back.
    recreate({true, true, false, false});
    EXPECT_EQ(check(0, 31, 1), 11);  // inside already
    // Exits are not counted, so leaving costs nothing and 31 keeps its last passage for the next
    // entry.
    EXPECT_EQ(check(0, 31, 2), 0);
    EXPECT_EQ(check(0, 31, 1), 0);   // the last passage
    EXPECT_EQ(check(0, 32, 2), 11);  // deleted
    EXPECT_EQ(check(0, 33, 2), 11);  // outside already

    recreate({true, true, false, false});
    EXPECT_EQ(check(0, 31, 2), 0);
    EXPECT_EQ(check(0, 31, 1), 3);  // no passage left
    stop();
    // Refused for its count, 31 keeps the position 1 its exit gave it. Card 33 never had a count,
    // so it has no line in remain.ini.
    EXPECT_EQ(readFileBytes(run.file("antiback.ini")), "[pos]\n0000000031=1\n0000000032=-1\n0000000033=1\n");
    EXPECT_EQ(readFileBytes(run.file("remain.ini")), "[remain]\n0000000031=0\n0000000032=0\n");
}

// The reactor thread must not wait for the disk at every check: the files are
// written by the writer thread, at the latest when the service stops.
TEST_F(AreaServer, CheckLeavesTheFilesToTheWriter) {
    // The files are seeded after a stop so the new service reads them at start. The one-hour batch
    // keeps the writer idle during the checks.
    stop();
    store("antiback.ini", "pos", "0000000041", 2);
    store("remain.ini", "remain", "0000000041", 5);
    const std::string positions = readFileBytes(run.file("antiback.ini"));
    const std::string counts = readFileBytes(run.file("remain.ini"));
    recreate({true, false, true, false}, std::chrono::hours(1));

    EXPECT_EQ(check(0, 41, 2), 0);
    EXPECT_EQ(check(0, 42, 1), 0);
    // Both checks have changed state in memory, yet the files are byte for byte as seeded.
    EXPECT_EQ(readFileBytes(run.file("antiback.ini")), positions);
    EXPECT_EQ(readFileBytes(run.file("remain.ini")), counts);

    stop();
    EXPECT_EQ(stored("antiback.ini", "pos", "0000000041"), "1");
    EXPECT_EQ(stored("antiback.ini", "pos", "0000000042"), "2");
    // Exits are counted, so 41's exit takes its count from 5 to 4.
    EXPECT_EQ(stored("remain.ini", "remain", "0000000041"), "4");
}

// A crash loses no more than the last batch: the writer does not wait for the stop.
TEST_F(AreaServer, WriterWritesWhileTheServiceRuns) {
    recreate({true, false, false, false}, std::chrono::milliseconds(20));
    EXPECT_EQ(check(0, 43, 1), 0);
    // Polls for up to 20 seconds, far beyond the 20 ms batch, and stops as soon as the position
    // appears.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!stored("antiback.ini", "pos", "0000000043") && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(stored("antiback.ini", "pos", "0000000043"), "2");
}

// Any sender can name new cards: beyond the bound the card whose position was
// written longest ago is forgotten, never a card with rights, and it is said once.
TEST_F(AreaServer, CardBoundForgetsTheOldestPositionFirst) {
    AntibackSettings settings{true, false, false, false};
    settings.maxCards = 3;
    recreate(settings);
    // Deleting an unknown card answers 0 and gives it position -1, a right that keeps it from
    // eviction.
    EXPECT_EQ(answerResult(send(rightRequest(0x14, 0, 50, 0))), 0);  // deleted: kept whatever comes
    EXPECT_EQ(check(0, 51, 1), 0);
    EXPECT_EQ(check(0, 52, 1), 0);
    EXPECT_EQ(check(0, 51, 2), 0);  // 52 is now the oldest position
    EXPECT_EQ(run.log().count("卡数已达上限"), 0);
    // The table holds 50, 51 and 52, so 53 evicts 52 and the limit notice is logged. 54 then
    // evicts 51, the oldest position left.
    EXPECT_EQ(check(0, 53, 1), 0);
    EXPECT_EQ(check(0, 54, 1), 0);
    EXPECT_EQ(run.log().count("反潜回及余次服务：卡数已达上限3，此后先忘记最早写入位置且无权限的卡\n"), 1);

    // 52 is unknown again and enters as a fresh card. Storing it evicts 53, and the notice is not
    // repeated.
    EXPECT_EQ(check(0, 52, 1), 0);   // forgotten: may enter again
    EXPECT_EQ(check(0, 50, 1), 11);  // still deleted
    stop();
    // Only the three held cards are written: 50 deleted, and 52 and 54 inside.
    EXPECT_EQ(readFileBytes(run.file("antiback.ini")), "[pos]\n0000000050=-1\n0000000052=2\n0000000054=2\n");
    EXPECT_EQ(run.log().count("卡数已达上限"), 1);
}

}  // namespace
