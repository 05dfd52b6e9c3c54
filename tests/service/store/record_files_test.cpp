// The local files a record leaves whatever the save type: the record file
// from its template, the identity text file and the monitor file.

#include "service/store/record_files.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "tests/service/store/record_store_fixture.h"
#include "tests/support/temp_dir.h"
#include "utility/process/thread_id.h"
#include "utility/text/text_template.h"

using namespace tolvane::store;

namespace {

namespace fs = std::filesystem;

// Concatenates `text` `times` times, so templates with 13 and 14 `%s` can be built to check the
// limit passed below.
std::string repeated(const std::string& text, int times) {
    std::string all;
    for (int i = 0; i < times; ++i) all += text;
    return all;
}

// A template passes only if every `%` is either `%s` or an escaped `%%`, and its `%s` count is no
// higher than the given limit. Here the limit is 13, so 13 `%s` pass and 14 fail. `%d`, `%n`, a
// width `*` and a lone `%` each fail. `%%d` passes because the `d` follows an escaped percent, and
// an empty template passes.
TEST(TextTemplates, OnlyStringsAndPercentsUpToTheTextCount) {
    struct Case {
        std::string format;
        bool safe;
    } cases[] = {
        {"%d", false},   {"%s%n", false}, {"%", false}, {"%*s", false}, {repeated("%s", 14), false},
        {repeated("%s", 13), true},       {"a%sb%%c%s", true},          {"%%d", true}, {"", true},
    };
    for (const Case& c : cases) EXPECT_EQ(isSafeTextTemplate(c.format, 13), c.safe) << c.format;
    // Each `%s` takes the next value in order and `%%` becomes one `%`: "a%sb%%c%s" with "1", "2"
    // gives "a1b%c2".
    EXPECT_EQ(fillTextTemplate("a%sb%%c%s", {"1", "2"}), "a1b%c2");
}

using RecordFiles = RecordStoreTest;

// With save type 0 the record file is still written, while the fixture's handOvers count stays at
// zero.
TEST_F(RecordFiles, SaveTypeZeroStillWritesRecordFiles) {
    settings.saveType = 0;
    settings.format = "xml";
    // The two `%s` take the receive time text and the name in that order, and `%%` is written as a
    // single `%`, as the check at the end shows.
    settings.xmlFormat = "<r t=\"%s\" n=\"%s\">%%</r>";
    settings.dataDirectory = "./data/";
    fs::create_directory("data");
    auto s = store();
    SwipeRecord r = record("110101199003071234");
    r.name = "N";
    s->saveRecord(r);
    EXPECT_EQ(handOvers, 0);
    std::vector<fs::path> files;
    // Only the number of files in the data folder and the content of the one file are checked,
    // never its name.
    for (auto& entry : fs::directory_iterator("data")) files.push_back(entry.path());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(readFileBytes(files[0].string()), "<r t=\"" + r.recvTimeText + "\" n=\"N\">%</r>");
    EXPECT_TRUE(fs::exists("xml/110101199003071234.txt"));
}

// Three records go in under a cap of two identity files, so one must go, and the newest number
// survives.
TEST_F(RecordFiles, IdentityTextFilesKeepTheConfiguredCap) {
    settings.saveType = 0;
    settings.identityFileCaps.maxFiles = 2;
    auto s = store();
    for (const char* number : {"110101199003071001", "110101199003071002", "110101199003071003"})
        s->saveRecord(record(number));
    std::size_t kept = 0;
    // The bool adds 0 or 1, so only `.txt` files are counted.
    for (auto& entry : fs::directory_iterator("xml")) kept += entry.path().extension() == ".txt";
    EXPECT_EQ(kept, 2u);
    EXPECT_TRUE(fs::exists("xml/110101199003071003.txt")) << "the oldest goes first";
}

// `%d` makes the template unsafe. Two saves show that nothing reaches the data folder and that the
// problem is logged once, not once per record.
TEST_F(RecordFiles, BadTemplateWritesNothingAndIsReportedOnce) {
    settings.saveType = 0;
    settings.format = "xml";
    settings.xmlFormat = "%s %d";
    settings.dataDirectory = "./data/";
    fs::create_directory("data");
    auto s = store();
    s->saveRecord(record("1"));
    s->saveRecord(record("2"));
    EXPECT_TRUE(fs::is_empty("data"));
    const std::string log = run.logText();
    EXPECT_NE(log.find("xmlFormat"), std::string::npos);
    // The first and last occurrence are at the same place only if the word appears exactly once.
    EXPECT_EQ(log.find("xmlFormat"), log.rfind("xmlFormat")) << "reported once";
}

// Writing the same record twice shows that a second write replaces `msg.txt` with the same
// rendering instead of failing or appending.
TEST_F(RecordFiles, MonitorFileHoldsTheLastRecordOfABatch) {
    SwipeRecord r = record("777");
    writeMonitorFile(r);  // the first time creates ./tmp
    writeMonitorFile(r);
    EXPECT_EQ(readFileBytes("msg.txt"), r.renderText());
}

// A record file or monitor file that cannot be written whole (here a full
// disk) is reported with the file's line, and a part never replaces the
// monitor file.
TEST_F(RecordFiles, AFullDiskIsReportedNotTakenAsWritten) {
    fs::create_directory("data");
    fs::create_directory("tmp");
    settings.format = "txt";
    settings.dataDirectory = "./data/";
    SwipeRecord first = record("1"), second = record("2");
    // The record file name is the compact receive time, the sequence padded to eight digits and
    // the format as extension. Linking that name to /dev/full makes every write to it fail for
    // lack of space.
    const std::string recordFile = "./data/" + second.recvTimeCompact + "-00000007.txt";
    fs::create_symlink("/dev/full", recordFile);
    writeRecordFile(second, settings, 7);
    EXPECT_EQ(run.log().count("错误：打开文件失败=" + recordFile + "\n"), 1);

    writeMonitorFile(first);
    // The monitor file is first written to `tmp/<thread id>.txt`. Linking that path to /dev/full
    // makes the second record's write fail before `msg.txt` can be touched.
    fs::create_symlink("/dev/full", "tmp/" + std::to_string(currentThreadId()) + ".txt");
    writeMonitorFile(second);
    EXPECT_EQ(run.log().count("打开消息文件失败28"), 1) << "ENOSPC";
    // `msg.txt` must stay a regular file holding the first record, so the failed write never
    // replaced it.
    ASSERT_FALSE(fs::is_symlink("msg.txt"));
    EXPECT_EQ(readFileBytes("msg.txt"), first.renderText());
}

}  // namespace
