// Bad-input files within a count and byte cap per folder, oldest removed
// first, and the removals reported at most once a minute.

#include "utility/log/capped_folder.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <vector>

#include "tests/support/run_folder.h"

namespace {

namespace fs = std::filesystem;

// Sorting makes the comparison independent of directory order.
std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Names such as "m-bad(a).bin" carry the "-bad(" marker the folder is given, so the caps apply to
// them.
std::string bad(char c) { return std::string("m-bad(") + c + ").bin"; }

TEST(CappedFolder, KeepsTheNewestFilesWithinTheCaps) {
    // Caps are {count, bytes}, and 0 means no cap. With 25 bytes, a and b take 20 and c would make
    // 30, so a goes. With 30, adding d's 25 needs all three 10-byte files gone. A single 21-byte
    // file is refused with false and removes nothing. Rewriting a keeps two files under a count of
    // 2.
    const struct {
        const char* what;
        FolderCaps caps;
        std::vector<std::pair<char, std::size_t>> writes;  // file, bytes
        std::vector<char> kept;
        std::vector<bool> written;
    } cases[] = {
        {"count", {3, 0}, {{'a', 10}, {'b', 10}, {'c', 10}, {'d', 10}, {'e', 10}}, {'c', 'd', 'e'},
         {true, true, true, true, true}},
        {"bytes", {0, 25}, {{'a', 10}, {'b', 10}, {'c', 10}}, {'b', 'c'}, {true, true, true}},
        {"bytes free room for a large one", {0, 30}, {{'a', 10}, {'b', 10}, {'c', 10}, {'d', 25}}, {'d'},
         {true, true, true, true}},
        {"one file over the byte cap is refused", {10, 20}, {{'a', 10}, {'b', 21}, {'c', 5}}, {'a', 'c'},
         {true, false, true}},
        {"a rewritten file counts once", {2, 0}, {{'a', 10}, {'b', 10}, {'a', 12}}, {'a', 'b'}, {true, true, true}},
        {"no caps", {0, 0}, {{'a', 10}, {'b', 10}, {'c', 10}}, {'a', 'b', 'c'}, {true, true, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RunFolder run;
        CappedFolder folder(run.file("xml"), "-bad(");
        for (std::size_t i = 0; i < c.writes.size(); ++i)
            EXPECT_EQ(folder.write(bad(c.writes[i].first), std::string(c.writes[i].second, 'x'), c.caps, 1000),
                      c.written[i])
                << i;
        std::vector<std::string> expected;
        for (char k : c.kept) expected.push_back(bad(k));
        EXPECT_EQ(namesIn(run.file("xml")), expected);
    }
}

TEST(CappedFolder, FilesOfAnEarlierRunCountAndOtherFilesAreLeftAlone) {
    RunFolder run;
    fs::create_directories(run.file("xml"));
    const auto now = fs::file_time_type::clock::now();
    const struct {
        const char* name;
        int minutesAgo;
    } earlier[] = {{"msg-00000002-bad(invalid).bin", 5}, {"msg-00000001-bad(idsize).bin", 9},
                   {"msg-00000003.bin", 20}};
    for (const auto& e : earlier) {
        writeFileBytes(run.file("xml/") + e.name, "old");
        fs::last_write_time(run.file("xml/") + e.name, now - std::chrono::minutes(e.minutesAgo));
    }
    CappedFolder folder(run.file("xml"), "-bad(");
    // Only the two marked files count against the cap of 2, so the 9-minute-old one goes. The
    // unmarked file stays even though it is the oldest.
    EXPECT_TRUE(folder.write("msg-00000004-bad(invalid).bin", "new", {2, 0}, 1000));
    EXPECT_EQ(namesIn(run.file("xml")), (std::vector<std::string>{"msg-00000002-bad(invalid).bin", "msg-00000003.bin",
                                                                  "msg-00000004-bad(invalid).bin"}));
}

// Writing b at 1000 removes a and reports 1 at once. Writing c at 1010 and d at 1059 removes b and
// c, but they are only counted. At 1060, a minute after the first report, writing e removes d and
// reports the total: 1 + 1 + 1 = 3.
TEST(CappedFolder, RemovalsAreReportedAtMostOnceAMinute) {
    RunFolder run;
    CappedFolder folder(run.file("xml"), "-bad(");
    const FolderCaps one{1, 0};
    folder.write(bad('a'), "x", one, 1000);
    folder.write(bad('b'), "x", one, 1000);  // removes a: reported
    folder.write(bad('c'), "x", one, 1010);
    folder.write(bad('d'), "x", one, 1059);
    EXPECT_EQ(run.log().count("删除了"), 1);
    EXPECT_NE(run.logText().find("删除了1个最早的文件，0个未保存"), std::string::npos);
    folder.write(bad('e'), "x", one, 1060);
    EXPECT_EQ(run.log().count("删除了"), 2);
    EXPECT_NE(run.logText().find("删除了3个最早的文件，0个未保存"), std::string::npos);
}

// Every writer of a folder shares one cap, however the folder is named.
TEST(CappedFolder, BadFilesWriterIsOnePerFolder) {
    RunFolder run;
    // badFiles hands back one shared writer per folder. Here "./xml" and run.file("xml") name the
    // same folder and give the same object, while identityFiles keeps its own writer even for that
    // folder.
    EXPECT_EQ(&CappedFolder::badFiles("./xml"), &CappedFolder::badFiles(run.file("xml")));
    EXPECT_NE(&CappedFolder::badFiles("./xml"), &CappedFolder::badFiles("./other"));
    EXPECT_NE(&CappedFolder::badFiles("./xml"), &CappedFolder::identityFiles("./xml")) << "each kind its own cap";
}

}  // namespace
