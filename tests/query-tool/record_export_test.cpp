// Export lines as tables; exporting files into a real folder.

#include "query-tool/model/record_export.h"

#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include "query-tool/model/record_texts.h"
#include "tests/support/run_folder.h"

namespace {

namespace fs = std::filesystem;

// Only the extension of the last path component counts, compared without case; a ".csv" folder or
// a ".csvx" file gives Text.
TEST(ExportKind, CsvByExtensionInAnyCaseElseText) {
    const std::vector<std::pair<std::string, ExportKind>> cases = {
        {"/out/day.csv", ExportKind::Csv},  {"/out/day.CSV", ExportKind::Csv},  {"/out/day.Csv", ExportKind::Csv},
        {"/out/day.TXT", ExportKind::Text}, {"/out/day.txt", ExportKind::Text}, {"/out/day", ExportKind::Text},
        {"/out.csv/day", ExportKind::Text}, {"/out/day.csvx", ExportKind::Text},
    };
    for (const auto& [name, kind] : cases) EXPECT_EQ(exportKindFor(name), kind) << name;
}

TEST(ExportLine, Fields) {
    struct Case {
        const char* what;
        std::vector<std::string> fields;
        ExportKind kind;
        int numberColumn;
        std::string prefix;
        std::string expected;
    };
    // CSV quotes every field and doubles inner quotes, while text joins bare fields with TAB; both
    // end lines with CRLF. The prefix goes only on numberColumn, and a leading =, +, - or @ gets
    // an apostrophe, but "a=b" and "1-2" do not.
    const std::vector<Case> cases = {
        {"csv quotes every field", {"a", "b c", ""}, ExportKind::Csv, -1, "", "\"a\",\"b c\",\"\"\r\n"},
        {"a quote inside is doubled", {"say \"hi\"", "\""}, ExportKind::Csv, -1, "", "\"say \"\"hi\"\"\",\"\"\"\"\r\n"},
        {"text is bare, TAB-separated", {"a", "b,c", "say \"hi\""}, ExportKind::Text, -1, "",
         "a\tb,c\tsay \"hi\"\r\n"},
        {"number field gets the TAB", {"t", "990000199001010011"}, ExportKind::Csv, 1, "\t",
         "\"t\",\"\t990000199001010011\"\r\n"},
        {"or the apostrophe", {"t", "990000199001010011"}, ExportKind::Csv, 1, "'",
         "\"t\",\"'990000199001010011\"\r\n"},
        {"formulas are defused", {"=1+2", "+3", "-4", "@SUM(A1)", "a=b"}, ExportKind::Csv, -1, "",
         "\"'=1+2\",\"'+3\",\"'-4\",\"'@SUM(A1)\",\"a=b\"\r\n"},
        {"also in text", {"=HYPERLINK(\"x\")", "1-2"}, ExportKind::Text, -1, "", "'=HYPERLINK(\"x\")\t1-2\r\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(exportLine(c.fields, c.kind, c.numberColumn, c.prefix), c.expected) << c.what;
}

std::vector<std::string> titles() {
    std::vector<std::string> out;
    // The number column is given the title "IdNo", so the test shows the prefix follows the
    // column's position and not its title.
    for (const ListColumn& c : listColumns({"", "", "", "", "", "", "IdNo"}, false)) out.push_back(c.title);
    return out;
}

std::vector<std::string> rowWith(const std::string& number, const std::string& name) {
    // Only the time, the name and the number are set; every other column is empty.
    std::vector<std::string> row(kListColumnCount, "");
    row[0] = "2026-12-12 08:00:00";
    row[2] = name;
    row[kNumberColumn] = number;
    return row;
}

class Export : public ::testing::Test {
protected:
    ExportRequest request(const std::string& name, std::vector<std::vector<std::string>> rows) {
        ExportRequest r;
        // The output goes into this test's own run folder.
        r.path = run.file(name);
        r.titles = titles();
        r.rows = std::move(rows);
        return r;
    }
    RunFolder run;
};

TEST_F(Export, EmptyListGivesAnEmptyFileAndAnEmptyPhotoFolder) {
    EXPECT_EQ(exportRecords(request("day.csv", {})), ExportResult::Done);
    EXPECT_EQ(exportMessage(ExportResult::Done), "操作成功！");
    EXPECT_TRUE(fs::exists(run.file("day.csv")));
    EXPECT_EQ(readFileBytes(run.file("day.csv")), "");
    EXPECT_TRUE(fs::is_directory(run.file("day.csv-image")));
    EXPECT_TRUE(fs::is_empty(run.file("day.csv-image")));
}

TEST_F(Export, NumberPrefixGoesOnTheNumberColumnWhateverItsTitle) {
    for (bool tab : {true, false}) {
        ExportRequest r = request("day.csv", {rowWith("990000199001010011", "张三")});
        r.numberTabPrefix = tab;
        ASSERT_EQ(exportRecords(r), ExportResult::Done);
        const std::string text = readFileBytes(run.file("day.csv"));
        const std::string lineEnd = "\r\n";
        const std::string firstLine = text.substr(0, text.find(lineEnd));
        EXPECT_NE(firstLine.find("\"IdNo\""), std::string::npos) << "titles as the list has them";
        EXPECT_EQ(firstLine.find("\t"), std::string::npos) << "no prefix on the title line";
        const std::string field = std::string("\"") + (tab ? "\t" : "'") + "990000199001010011\"";
        // +2 skips the CRLF after the title line.
        const std::string row = text.substr(firstLine.size() + 2);
        std::string emptyRest;
        // One empty quoted field for each column after the number column.
        for (int i = kNumberColumn + 1; i < kListColumnCount; ++i) emptyRest += ",\"\"";
        EXPECT_EQ(row, "\"2026-12-12 08:00:00\",\"\",\"张三\",\"\",\"\",\"\"," + field + emptyRest + "\r\n");
    }
}

TEST_F(Export, TxtInCapitalsGivesTabSeparatedBareFields) {
    ASSERT_EQ(exportRecords(request("day.TXT", {rowWith("990000199001010011", "say \"hi\"")})), ExportResult::Done);
    const std::string text = readFileBytes(run.file("day.TXT"));
    // The first quote after the title line is the one inside "say "hi"", four bytes after its
    // start, so no field was quoted.
    EXPECT_EQ(text.find('"', text.find("\r\n")), text.find("say \"hi\"") + 4) << "no quoting";
    // One TAB for each empty column after the number column.
    const std::string expectedRow = "2026-12-12 08:00:00\t\tsay \"hi\"\t\t\t\t990000199001010011" + std::string(13, '\t') + "\r\n";
    EXPECT_EQ(text.substr(text.find("\r\n") + 2), expectedRow);
}

TEST_F(Export, PhotosAreCopiedBesideAndMissingOnesSkipped) {
    // Photos are taken from ./img under <number>.jpg.
    fs::create_directory("img");
    writeFileBytes("img/990000199001010011.jpg", "photo 11");
    fs::create_directory(run.file("day.csv-image"));
    writeFileBytes(run.file("day.csv-image/990000199001010011.jpg"), "old copy");
    ExportRequest r = request("day.csv", {rowWith("990000199001010011", "a"), rowWith("990000199001010022", "b"),
                                          rowWith("", "c"), rowWith("../x", "d")});
    std::vector<std::size_t> progress;
    ASSERT_EQ(exportRecords(r, nullptr, [&](std::size_t done, std::size_t total) {
                  EXPECT_EQ(total, 4u);
                  progress.push_back(done);
              }),
              ExportResult::Done);
    EXPECT_EQ(readFileBytes(run.file("day.csv-image/990000199001010011.jpg")), "photo 11") << "overwritten";
    EXPECT_EQ(std::distance(fs::directory_iterator(run.file("day.csv-image")), fs::directory_iterator()), 1);
    // Progress is reported once per row, photo or not: 1 to 4 of 4.
    EXPECT_EQ(progress, (std::vector<std::size_t>{1, 2, 3, 4}));
}

TEST_F(Export, FullDiskIsReportedAndThePreviousFileStays) {
    writeFileBytes(run.file("day.csv"), "previous export");
    // 200 rows of over 100 bytes each go well past the 4096-byte limit set below.
    std::vector<std::vector<std::string>> rows(200, rowWith("990000199001010011", std::string(100, 'x')));
    // A file size limit makes writes fail as on a full disk.
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // With SIGXFSZ ignored, going over the limit makes the write fail instead of ending the
    // process.
    auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const ExportResult result = exportRecords(request("day.csv", rows));
    // The limit and the handler are restored before any check, so a failed expectation does not
    // leave them in place.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_EQ(result, ExportResult::DiskFull);
    EXPECT_NE(exportMessage(result), exportMessage(ExportResult::Done));
    // The earlier file is untouched, and the loop below checks that no name containing ".tmp" is
    // left in the folder.
    EXPECT_EQ(readFileBytes(run.file("day.csv")), "previous export");
    for (const auto& entry : fs::directory_iterator(run.path()))
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << "no temporary left behind";
}

TEST_F(Export, UnwritableFolderIsReported) {
    // A missing parent folder gives FolderFailed; a folder standing at the file's path gives
    // FileFailed.
    ExportRequest r = request("missing-folder/day.csv", {rowWith("1", "a")});
    EXPECT_EQ(exportRecords(r), ExportResult::FolderFailed);
    r.path = run.file("day.csv");
    fs::create_directory(run.file("day.csv"));  // a folder where the file should go
    EXPECT_EQ(exportRecords(r), ExportResult::FileFailed);
    EXPECT_EQ(exportMessage(ExportResult::FileFailed), "打开输出文件失败！");
}

TEST_F(Export, CancelLeavesThePreviousFile) {
    writeFileBytes(run.file("day.csv"), "previous export");
    std::atomic<bool> cancel{false};
    const ExportResult result = exportRecords(request("day.csv", {rowWith("1", "a"), rowWith("2", "b")}), &cancel,
                                              [&](std::size_t, std::size_t) { cancel = true; });
    EXPECT_EQ(result, ExportResult::Cancelled);
    EXPECT_EQ(readFileBytes(run.file("day.csv")), "previous export");
}

}  // namespace
