/*
 * Checks list loading: key conversion maps, list line parsing, the attribute table, loading from
 * files and databases, list reloading with its running copies and web sources, the global id
 * registry kept in the settings file, and the one-time network white list that turns changes into
 * rights jobs. The Lists fixture gives each test its own run folder with an empty "data" folder
 * and a config.ini holding only a [common] section. Tests overwrite that file before they build a
 * reloader or registry. List files are written through fsName so their names match the ones the
 * loaders open. Calls that print are wrapped in stdout capture, and log lines are checked through
 * run.logText().
 */
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>

#include "service/lists/global_ids.h"
#include "service/lists/list_loading.h"
#include "service/lists/list_reload.h"
#include "service/lists/one_time_list.h"
#include "tests/support/database_backends.h"
#include "tests/support/run_folder.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_http_server.h"
#include "utility/db/db_connection.h"
#include "utility/process/program_directory.h"
#include "utility/text/charset.h"
#include "utility/text/file_name.h"

using namespace tolvane::lists;

namespace {

namespace fs = std::filesystem;

TEST(ListKeys, Conversions) {
    // Pieces without exactly one colon, "bad" with none and "7:1:2" with two, are dropped, and so
    // is the empty piece after the last ";".
    ConversionMap map = parseConversionMap("8:1;6:2;10:0;bad;7:1:2;");
    EXPECT_EQ(map, (ConversionMap{{8, 1}, {6, 2}, {10, 0}}));
    struct Case {
        const char* key;
        const char* expected;
    } cases[] = {{"87654321", "2977904901"}, {"135790", "0000135790"}, {"1234567890", "1234567890"}, {"12345", "12345"}};
    // The map entry is picked by key length. "135790" has six characters, so 6:2 pads it to
    // "0000135790". "1234567890" hits 10:0 and stays as it is. "12345" has five, matches no entry
    // and comes back unchanged.
    for (const Case& c : cases) EXPECT_EQ(convertKey(c.key, map), c.expected) << c.key;
}

// A line's key runs up to "=". Its attributes split on both "|" and "#", ";" starts a comment, and
// blanks around the key and the last field are trimmed. A line without "=" gives no attribute list
// at all. "k=" gives one empty attribute, and empty fields between separators are kept, so "x##y|"
// yields four.
TEST(ListKeys, LineFormat) {
    struct Case {
        const char* line;
        std::optional<std::string> key;
        std::optional<std::vector<std::string>> attributes;
    } cases[] = {
        {"135790;comment", "135790", std::nullopt},
        {"   \t\r\n", std::nullopt, std::nullopt},
        {"; only a comment", std::nullopt, std::nullopt},
        {"=rest#x", "", std::vector<std::string>{"rest", "x"}},
        {" a=b|c#d ;note", "a", std::vector<std::string>{"b", "c", "d"}},
        {"k=", "k", std::vector<std::string>{""}},
        {"k=x##y|", "k", std::vector<std::string>{"x", "", "y", ""}},
    };
    for (const Case& c : cases) {
        auto parsed = parseListLine(c.line);
        // A mismatch ends the test here, since the checks below would dereference an empty result.
        ASSERT_EQ(parsed.has_value(), c.key.has_value()) << c.line;
        // Lines that rightly give nothing have no key or attributes to compare.
        if (!parsed) continue;
        EXPECT_EQ(parsed->key, *c.key) << c.line;
        EXPECT_EQ(parsed->attributes, c.attributes) << c.line;
    }
}

// Fixture for tests that load lists from files or settings: each test gets its own run folder, a
// data folder and a minimal config.ini.
class Lists : public ::testing::Test {
protected:
    // The data folder receives the running copies such as data/白名单_running.txt. config.ini starts
    // with only [common], so each test adds just the settings it exercises.
    void SetUp() override {
        fs::create_directory("data");
        writeFileBytes(config, "[common]\n");
    }
    // Goes through fsName so the written name matches the one the loader and reloader open, as
    // readFileBytes(fsName(...)) does below.
    void writeList(const char* gbkName, const std::string& text) { writeFileBytes(fsName(gbkName), text); }

    // Declared before config, which is initialized from run.file, because members are initialized
    // in declaration order.
    RunFolder run;
    std::string config = run.file("config.ini");
    // Holds the white and black key sets and the attribute table that loads write into.
    ListStore store;
};

// Several entries at once read as one at a time would: empty for an unknown
// key, an index outside 0-20 or past a short row, whatever the texts held.
TEST(AttributeTable, SeveralEntriesReadAsOneByOne) {
    AttributeTable table;
    // Indexes 0 to 20 are the valid range, so a row of 21 values fills every one of them.
    table.replace("full", std::vector<std::string>(21, "v"));
    // A three-value row: index 1 is an empty value that exists, and indexes 3 to 20 are past the
    // row.
    table.replace("short", {"name", "", "M"});
    // 0, 2 and 20 are in range; 3 and 6 fall past the short row; -1 and 21 are outside 0-20 for
    // every key.
    const int indexes[] = {0, 2, 3, 20, -1, 21, 6};
    constexpr std::size_t kCount = sizeof indexes / sizeof indexes[0];
    const auto several = [&table, &indexes](const std::string& key) {
        // Preloaded with other text, so the test sees that the bulk get overwrites every slot,
        // with an empty string where nothing is found.
        std::vector<std::string> values(kCount, "left from before");
        std::string* into[kCount];
        for (std::size_t i = 0; i < kCount; ++i) into[i] = &values[i];
        // Fills *into[i] with the value at indexes[i] for the same key.
        table.get(key, indexes, into, kCount);
        return values;
    };
    for (const char* key : {"full", "short", "unknown"}) {
        std::vector<std::string> oneByOne;
        for (int index : indexes) oneByOne.push_back(table.get(key, index));
        EXPECT_EQ(several(key), oneByOne) << key;
    }
    // Traced for "short": index 0 gives "name" and 2 gives "M", while 3, 20, -1, 21 and 6 all give
    // empty strings.
    EXPECT_EQ(several("short"), (std::vector<std::string>{"name", "M", "", "", "", "", ""}));
}

TEST_F(Lists, FileAttributesAreReplacedAndKept) {
    // The key "a" gets three attributes, "keep" gets two, and the two bare keys get none.
    writeList("白名单.txt", "a=b|c#d\nkeep=name#id\n87654321\n1234567890\n");
    KeySet keys;
    // With 8:1 only the eight-character key is converted: "87654321" becomes "2977904901", while
    // "1234567890" stays as it is.
    ASSERT_TRUE(loadListFile(keys, "白名单.txt", parseConversionMap("8:1"), store.attributes()));
    EXPECT_EQ(keys, (KeySet{"1234567890", "2977904901", "a", "keep"}));
    AttributeTable& attributes = store.attributes();
    EXPECT_EQ(attributes.get("a", 0), "b");
    EXPECT_EQ(attributes.get("a", 2), "d");
    // Index 20 is in range but past the row, and 21 is outside the range; both read as empty.
    EXPECT_EQ(attributes.get("a", 20), "");
    EXPECT_EQ(attributes.get("a", 21), "");

    // Rewritten so that "keep" now has no "=" and "a" gets a single attribute.
    writeList("白名单.txt", "keep\na=new\n");
    // Cleared so the second load starts from an empty set, as the first did.
    keys.clear();
    ASSERT_TRUE(loadListFile(keys, "白名单.txt", {}, attributes));
    EXPECT_EQ(attributes.get("keep", 0), "name") << "a key without \"=\" keeps its attributes";
    EXPECT_EQ(attributes.get("a", 0), "new");
    EXPECT_EQ(attributes.get("a", 1), "") << "attributes are replaced whole";
    // A missing file makes the load return false.
    EXPECT_FALSE(loadListFile(keys, "missing.txt", {}, attributes));
}

// Only a line's start counts, and only up to a zero byte: the rest of an
// over-long line (a name from a web service, say) must not become a line of
// its own with a key of its choosing.
TEST_F(Lists, TheRestOfALongLineIsNoLineOfItsOwn) {
    // The line is longer than kListLineLimit, so only its start is read, and the tail holding
    // "66666666=injected" must vanish rather than form a line.
    const std::string longName(1020, 'P');
    // The explicit length 7 keeps the zero byte in "k2\0x=y\n". Reading stops at the zero, so "k2"
    // is a bare key and "x=y" is dropped.
    writeList("白名单.txt", "k1=" + longName + "66666666=injected\n" + std::string("k2\0x=y\n", 7) + "k3=z\n");
    KeySet keys;
    ASSERT_TRUE(loadListFile(keys, "白名单.txt", {}, store.attributes()));
    EXPECT_EQ(keys, (KeySet{"k1", "k2", "k3"}));
    // The attribute keeps what fits: the line's first kListLineLimit characters minus the three of
    // "k1=".
    EXPECT_EQ(store.attributes().get("k1", 0), longName.substr(0, kListLineLimit - 3));
}

TEST_F(Lists, FailedSourceKeepsThePreviousListWhileTheOtherReloads) {
    // The reloader reads its settings from config and fills store.
    ListReloader reloader(store, config);
    EXPECT_FALSE(store.contains(ListStore::White, "111")) << "nothing is white before the first reload";
    writeList("白名单.txt", "111\n");
    writeList("黑名单.txt", "999\n");
    // Both source files open, so the reload reports success.
    ASSERT_TRUE(reloader.reloadLists());
    // The list in force is copied into the data folder with CRLF line ends.
    EXPECT_EQ(readFileBytes(fsName("data/白名单_running.txt")), "111\r\n");

    // Without its file the white source fails and the reload reports false, yet the black list
    // still reloads.
    fs::remove(fsName("白名单.txt"));
    writeList("黑名单.txt", "998\n");
    EXPECT_FALSE(reloader.reloadLists());
    EXPECT_TRUE(store.contains(ListStore::White, "111")) << "the last good white list stays in force";
    EXPECT_TRUE(store.contains(ListStore::Black, "998"));
    EXPECT_FALSE(store.contains(ListStore::Black, "999"));
    // The line names the file and why it could not be opened.
    EXPECT_NE(run.logText().find("打开白名单文件失败，文件=" + programDirectory() + "/白名单.txt（" +
                                 std::strerror(ENOENT) + "）\n"),
              std::string::npos)
        << run.logText();
}

// Two reloads with no lookup between them; the store must end with the list the second one read.
TEST_F(Lists, SecondReloadBeforeAnyLookupIsTheOneAdopted) {
    ListReloader reloader(store, config);
    // An empty black list file still opens, so it cannot fail the reload.
    writeList("黑名单.txt", "");
    writeList("白名单.txt", "first\n");
    reloader.reloadLists();
    writeList("白名单.txt", "second\n");
    reloader.reloadLists();
    EXPECT_FALSE(store.contains(ListStore::White, "first"));
    EXPECT_TRUE(store.contains(ListStore::White, "second"));
}

// The updown users are appended to the white list file before it is read,
// so they count in the same reload; without "enabled" nothing is asked.
TEST_F(Lists, UpdownUsersArriveBeforeTheWhiteListIsRead) {
    ListReloader reloader(store, config);
    writeList("黑名单.txt", "");
    writeList("白名单.txt", "111\n");
    int exchanges = 0;
    // The updown step appends a key with attributes to the white list file, so that key counts
    // only if the step runs before the file is read.
    reloader.setUpdownStep([&] {
        ++exchanges;
        writeList("白名单.txt", readFileBytes(fsName("白名单.txt")) + "C777=n#777\n");
    });
    // The config has no [updown] section yet, so the step must not run.
    reloader.reloadLists();
    EXPECT_EQ(exchanges, 0);
    EXPECT_FALSE(store.contains(ListStore::White, "C777"));

    // The config is read at each reload, so enabling updown here takes effect at the next one.
    writeFileBytes(config, "[common]\n[updown]\nenabled=1\n");
    reloader.reloadLists();
    EXPECT_EQ(exchanges, 1);
    EXPECT_TRUE(store.contains(ListStore::White, "C777"));
    // Appending keeps the keys already in the file.
    EXPECT_TRUE(store.contains(ListStore::White, "111"));
}

TEST_F(Lists, NetworkListFromAWebServer) {
    TestHttpServer server;
    server.reply(200, "5555=Net#7\n");
    // white-url adds a web source for the white list, next to the empty local files below.
    writeFileBytes(config, "[common]\nwhite-url=" + server.url("/white.txt") + "\nconvert-netwhiltefile=\n");
    writeList("白名单.txt", "");
    writeList("黑名单.txt", "");
    ListReloader reloader(store, config);
    // Whatever the reload prints to stdout is captured and discarded.
    testing::internal::CaptureStdout();
    reloader.reloadLists();
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(store.contains(ListStore::White, "5555"));
    // "Net#7" splits into attribute 0 "Net" and attribute 1 "7".
    EXPECT_EQ(store.attributes().get("5555", 1), "7");
}

TEST_F(Lists, ConversionsFollowEditsWhileSourcesStayAsFirstRead) {
    TestHttpServer server;
    // The server would serve "5555" if asked; the test checks that it never is.
    server.reply(200, "5555\n");
    writeList("白名单.txt", "87654321\n");
    writeList("黑名单.txt", "");
    // 8:1 converts eight-character keys read from the local white file.
    writeFileBytes(config, "[common]\nconvert-whiltefile=8:1\n");
    ListReloader reloader(store, config);
    reloader.reloadLists();
    EXPECT_TRUE(store.contains(ListStore::White, "2977904901"));

    // The conversion is removed and a web source appears; only the first of these changes is
    // picked up.
    writeFileBytes(config, "[common]\nwhite-url=" + server.url("/white.txt") + "\n");
    reloader.reloadLists();
    EXPECT_TRUE(store.contains(ListStore::White, "87654321")) << "the conversion is read at every reload";
    EXPECT_TRUE(server.requests().empty()) << "the sources are read at the first reload only";
}

// Ids come from the sixth "|"-separated field and are kept in app2/globalIds of the config.
TEST_F(Lists, GlobalIdsAreWrittenOnlyWhenNew) {
    GlobalIdRegistry registry(config);
    // Only five fields, so there is no sixth field to hold an id and nothing is registered.
    EXPECT_FALSE(registry.registerGlobalId("a|b|c|d|e"));
    // The sixth field is the id. The blanks and CRLF around "DEV2" are trimmed, and the field
    // after it plays no part.
    EXPECT_TRUE(registry.registerGlobalId("a|b|c|d|e| DEV2 \r\n|x"));
    EXPECT_TRUE(registry.registerGlobalId("a|b|c|d|e|DEV1"));
    // Ids are stored sorted, each followed by ";", so DEV1 comes before DEV2 although it was
    // registered later.
    EXPECT_EQ(readString("app2", "globalIds", "", 1024, config), "DEV1;DEV2;");
    struct stat before, after;
    ::stat(config.c_str(), &before);
    EXPECT_FALSE(registry.registerGlobalId("a|b|c|d|e|DEV1"));
    ::stat(config.c_str(), &after);
    EXPECT_EQ(before.st_ino, after.st_ino) << "a known id does not rewrite the file";
}

TEST_F(Lists, GlobalIdsFromTheNetworkArePlainNamesAndBounded) {
    // max-global-ids=2 caps the registry at two ids.
    writeFileBytes(config, "[common]\nmax-global-ids=2\n");
    // Kept to show that the refused ids below leave the file byte for byte as it was.
    const std::string before = readFileBytes(config);
    GlobalIdRegistry registry(config);
    struct Case {
        const char* what;
        std::string text;
    } refused[] = {
        {"line breaks", "a|b|c|d|e|INJ\n[db0]\ndbstr=Driver=SQLite3;Database=../../elsewhere.db\n[zz]\nq=|"},
        {"NUL", std::string("a|b|c|d|e|X\0Y|", 15)},
        {"the list separator", "a|b|c|d|e|A;B|"},
        {"control byte", "a|b|c|d|e|A\x1B[2J|"},
        {"control bytes at the edges, not trimmed away", "a|b|c|d|e|\bDEV\a|"},
        {"too long", "a|b|c|d|e|" + std::string(65, 'D') + "|"},
    };
    // Each of these is refused whole: line breaks, a NUL, the ";" separator or control bytes
    // anywhere in the id, and an id of 65 characters.
    for (const Case& c : refused) EXPECT_FALSE(registry.registerGlobalId(c.text)) << c.what;
    EXPECT_EQ(readFileBytes(config), before) << "nothing written for refused ids";

    // 64 characters is the longest id accepted.
    EXPECT_TRUE(registry.registerGlobalId("a|b|c|d|e|" + std::string(64, 'D') + "|"));
    // A non-ASCII name is accepted.
    EXPECT_TRUE(registry.registerGlobalId("a|b|c|d|e|门禁1|"));
    // The third id is refused by the cap of two, and the log notes the cap.
    EXPECT_FALSE(registry.registerGlobalId("a|b|c|d|e|DEV3|")) << "beyond common/max-global-ids";
    EXPECT_EQ(registry.ids().size(), 2u);
    EXPECT_NE(run.logText().find("全局编号已达上限2个"), std::string::npos);
}

// The list is read back whole: ids up to the configured number, each as long
// as allowed, survive a restart uncut.
TEST_F(Lists, GlobalIdsSurviveARestartWhole) {
    const struct {
        const char* what;
        int known;  // ids in the file before the one registered
        std::size_t length;
    } cases[] = {
        {"the most ids of the longest", 9999, 64},
        {"just past ten kilobytes", 160, 64},
        {"a few short ones", 3, 4},
    };
    // In the first case the list runs to 9999 × 65 = 649,935 bytes before the new id is added.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::set<std::string> expected;
        std::string all;
        // Ids are the number i left-padded with 'D' to the case's length, so all are distinct and
        // equally long. 160 ids of 64 characters plus ";" come to 10,400 bytes.
        for (int i = 0; i < c.known; ++i) {
            std::string id = std::to_string(i);
            id = std::string(c.length - id.size(), 'D') + id;
            expected.insert(id);
            all += id + ";";
        }
        writeFileBytes(config, "[app2]\nglobalIds=" + all + "\n");
        // The new id is length-1 'N's followed by "1", so it cannot collide with the 'D' ids.
        const std::string added = std::string(c.length - 1, 'N') + "1";
        expected.insert(added);
        // One registry writes the new id and a fresh one reads the file back, as after a restart.
        EXPECT_TRUE(GlobalIdRegistry(config).registerGlobalId("a|b|c|d|e|" + added + "|"));
        EXPECT_EQ(GlobalIdRegistry(config).ids(), expected);
    }
}

// A settings file in UTF-8 cannot hold text that is no GBK: such an id is
// refused before it joins the list, and the ids after it are still written.
TEST_F(Lists, GlobalIdsThatCannotBeStoredAreRefusedFirst) {
    const struct {
        const char* what;
        std::string id;
    } cases[] = {
        {"bytes no GBK text has", "DEV\xFF\xFE"},
        {"a character cut off", "DEV\x81"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a file holding a non-ASCII comment converted to UTF-8 and one id,
        // DEV1.
        writeFileBytes(config, "[app2]\n; " + gbkToUtf8("门禁控制器") + "\nglobalIds=DEV1;\n");
        GlobalIdRegistry registry(config);
        // These bytes are no valid GBK, so the id is refused before the list is written.
        EXPECT_FALSE(registry.registerGlobalId("a|b|c|d|e|" + c.id + "|"));
        // A refused id leaves the registry working, and the next id is stored.
        EXPECT_TRUE(registry.registerGlobalId("a|b|c|d|e|DEV2|"));
        EXPECT_EQ(registry.ids(), (std::set<std::string>{"DEV1", "DEV2"}));
        // A fresh registry reads the file back to show that the refused id never reached it.
        EXPECT_EQ(GlobalIdRegistry(config).ids(), (std::set<std::string>{"DEV1", "DEV2"})) << "after a restart";
    }
    EXPECT_NE(run.logText().find("全局编号不是GBK文本"), std::string::npos);
}

TEST_F(Lists, AGlobalIdThatWasNotWrittenIsLoggedAndNotKept) {
    // The folder does not exist, so writing config.ini there fails.
    const std::string unwritable = run.file("no-such-folder/config.ini");
    GlobalIdRegistry registry(unwritable);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(registry.registerGlobalId("a|b|c|d|e|DEV1|"));
    testing::internal::GetCapturedStdout();
    // An id whose write failed is not kept in memory either.
    EXPECT_TRUE(registry.ids().empty());
    EXPECT_NE(run.logText().find("全局编号写入配置文件失败"), std::string::npos);
}

TEST_F(Lists, OneTimeListTurnsChangesIntoRightsJobs) {
    TestHttpServer server;
    // white-url is a template whose %s takes the code M1. globalIds names the devices, DEV1 and
    // DEV2, that get rights jobs.
    writeFileBytes(config, "[app2]\ncode=M1\nwhite-url=" + server.url("/list?code=%s") + "\nglobalIds=DEV1;DEV2;\n");
    // The previous download, which each new one is compared against.
    writeList("一次性网络白名单.txt", "<1002>,<1003>\r\n");
    testing::internal::CaptureStdout();

    server.reply(200, "<1002>,<1003>\r\n");
    // The download matches the file, so nothing changed and no job file is written.
    refreshOneTimeWhiteList(loadOneTimeListSettings(config));  // unchanged
    EXPECT_FALSE(fs::exists(fsName("权限同步/DEV1-待处理.txt")));
    // The request shows the template filled with code M1.
    EXPECT_EQ(server.requests().at(0).target, "/list?code=M1");

    server.reply(200, "");
    refreshOneTimeWhiteList(loadOneTimeListSettings(config));  // empty download: the previous file comes back
    EXPECT_EQ(readFileBytes(fsName("一次性网络白名单.txt")), "<1002>,<1003>\r\n");
    EXPECT_FALSE(fs::exists(fsName("权限同步/DEV1-待处理.txt")));

    // 1002 is gone and 1001 is new.
    server.reply(200, "<1001>,<1003>\r\n");
    refreshOneTimeWhiteList(loadOneTimeListSettings(config));
    testing::internal::GetCapturedStdout();
    // Serials count down: the removed card 1002 comes first with serial 2, and the added 1001
    // follows with serial 1.
    const std::string expected = oneTimeRightsJobs({"1002"}, {"1001"}, loadOneTimeListSettings(config).cardExpiry);
    EXPECT_EQ(expected.find("【序号=2;卡号=1002;"), 0u);
    EXPECT_NE(expected.find("\n【序号=1;卡号=1001;"), std::string::npos);
    // Every id in globalIds gets the same job file.
    for (const char* device : {"权限同步/DEV1-待处理.txt", "权限同步/DEV2-待处理.txt"})
        EXPECT_EQ(readFileBytes(fsName(device)), expected) << device;
    // Entries are split on commas and stripped of angle brackets and blanks. As this expected set
    // shows, "<0>" and "abc" yield nothing while " 12x " gives "12x".
    EXPECT_EQ(oneTimeListNumbers("<0>,abc, 12x ,<7>"), (std::set<std::string>{"12x", "7"}));
}

// A template that could read past its one text is not used, and says so.
TEST_F(Lists, ARefusedOneTimeListTemplateIsLogged) {
    TestHttpServer server;
    // Each template has a conversion other than a single %s: %d, a second %s, %n and %*s.
    for (const char* conversion : {"%d", "%s/%s", "%n", "%*s"}) {
        SCOPED_TRACE(conversion);
        writeFileBytes(config, "[app2]\ncode=M1\nwhite-url=" + server.url("/list?code=") + conversion + "\n");
        // Counts the log lines naming white-url, so each refusal must add exactly one.
        const int before = run.log().count("white-url");
        refreshOneTimeWhiteList(loadOneTimeListSettings(config));
        EXPECT_EQ(run.log().count("white-url"), before + 1);
    }
    // No refused template led to a request.
    EXPECT_TRUE(server.requests().empty());
}

// A card the list adds must be valid now, or the controllers refuse it; a
// removed card keeps the long-past expiry that revokes it.
TEST_F(Lists, OneTimeCardsAreSentValidUntilTheConfiguredExpiry) {
    TestHttpServer server;
    // One device, DEV1, so there is one job file to read.
    const std::string app2 = "[app2]\ncode=M1\nwhite-url=" + server.url("/list?code=%s") + "\nglobalIds=DEV1;\n";
    // Builds one expected record in which only serial, card number and expiry vary; the start time
    // and all other fields are fixed.
    auto record = [](const char* serial, const char* number, const char* expiry) {
        return std::string("【序号=") + serial + ";卡号=" + number + ";生效时间=2000-01-01 00:00:00;失效时间=" + expiry +
               ";时段=0;读头=255;次数余额=65535;位置=未知;类型=0;反潜回=0;包裹=0;欠费=0;用户标志1=0;用户标志2=0;"
               "用户标志3=0;】\n";
    };
    struct Case {
        const char* setting;
        const char* addedExpiry;
    } cases[] = {
        {"", "2099-12-31 23:59:59"},
        {"card-expiry=2030-06-30 18:00:00\n", "2030-06-30 18:00:00"},
        // a value that is no time would corrupt the record: the default stands
        {"card-expiry=never\n", "2099-12-31 23:59:59"},
        {"card-expiry=2030-06-30 18:00:00;类型=9\n", "2099-12-31 23:59:59"},
    };
    testing::internal::CaptureStdout();
    // Each case restores the previous list and removes the job file, so the file read below comes
    // from this refresh alone.
    for (const Case& c : cases) {
        writeFileBytes(config, app2 + c.setting);
        writeList("一次性网络白名单.txt", "<1002>\r\n");
        fs::remove(fsName("权限同步/DEV1-待处理.txt"));
        server.reply(200, "<1001>\r\n");
        refreshOneTimeWhiteList(loadOneTimeListSettings(config));
        // The removed 1002 is sent with the 2020-01-01 expiry. The added 1001 gets the configured
        // expiry, or 2099-12-31 23:59:59 when the setting is absent or not a plain time.
        EXPECT_EQ(readFileBytes(fsName("权限同步/DEV1-待处理.txt")),
                  record("2", "1002", "2020-01-01 00:00:00") + record("1", "1001", c.addedExpiry))
            << c.setting;
    }
    testing::internal::GetCapturedStdout();
}

// Runs the database tests once for each backend listed in INSTANTIATE_TEST_SUITE_P below.
class ListDatabase : public ::testing::TestWithParam<Backend> {};

TEST_P(ListDatabase, RowsBecomeKeysWithAttributes) {
    RunFolder run;
    // A new database for this backend inside the test's own run folder.
    const std::string dsn = freshDatabase(GetParam(), run);
    {
        // This block's connection and statements are destroyed at its close, before the loader
        // connects.
        DbConnection connection;
        connection.open(dsn, true);
        DbStream(connection, "CREATE TABLE wl (k VARCHAR(32), a VARCHAR(32), b VARCHAR(32), c VARCHAR(32), "
                             "vf VARCHAR(32), vt VARCHAR(32))");
        DbStream insert(connection, "INSERT INTO wl VALUES (:k<char[32]>, :a<char[32]>, :b<char[32]>, :c<char[32]>, "
                                    ":vf<char[32]>, :vt<char[32]>)");
        // Six values complete one row. It is valid from 2000 to 2099, so the query selects it.
        insert << "87654321" << "v14" << "v15" << "v9" << "2000-01-01 00:00:00" << "2099-01-01 00:00:00";
        // This row expired in 2001, so the query's time window leaves it out.
        insert << "expired" << "x" << "y" << "z" << "2000-01-01 00:00:00" << "2001-01-01 00:00:00";
    }
    // Columns after the key become attributes. The test supplies no values for :now1 and :now2, so
    // loadListFromDatabase binds them.
    const std::string sql = "SELECT k, a, b, c FROM wl WHERE vf <= :now1<char[32]> AND vt >= :now2<char[32]>";
    KeySet keys;
    AttributeTable attributes;
    // An existing row for the converted key, to show that the database load changes only the
    // indexes it fills.
    attributes.replace("2977904901", {"name", "id"});
    // With 8:1 the key "87654321" is stored converted.
    ASSERT_TRUE(loadListFromDatabase(keys, sql, dsn, parseConversionMap("8:1"), attributes));
    EXPECT_EQ(keys, KeySet{"2977904901"});
    EXPECT_EQ(attributes.get("2977904901", 0), "name") << "other entries are kept";
    // Columns a, b and c land at attribute indexes 14, 15 and 9.
    EXPECT_EQ(attributes.get("2977904901", 14), "v14");
    EXPECT_EQ(attributes.get("2977904901", 15), "v15");
    EXPECT_EQ(attributes.get("2977904901", 9), "v9");

    // An empty query loads nothing and still succeeds.
    EXPECT_TRUE(loadListFromDatabase(keys, "", dsn, {}, attributes));
    // A failing query makes the load return false.
    EXPECT_FALSE(loadListFromDatabase(keys, "SELECT nothing FROM missing", dsn, {}, attributes));
}

// backendName gives each instance a readable name.
INSTANTIATE_TEST_SUITE_P(Backends, ListDatabase, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         [](const auto& info) { return backendName(info.param); });

}  // namespace
