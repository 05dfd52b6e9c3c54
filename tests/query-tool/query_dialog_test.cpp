// The dialog on the offscreen platform: its controls, and a query that fills
// the list from a real database.

#include "query-tool/ui/query_dialog.h"

#include <QApplication>
#include <QDate>
#include <QDateEdit>
#include <QGroupBox>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <filesystem>
#include <gtest/gtest.h>

#include "query-tool/model/record_texts.h"
#include "query-tool/ui/gbk_text.h"
#include "query-tool/ui/photo_frame.h"
#include "tests/query-tool/record_database.h"
#include "utility/config/config_access.h"

namespace {

namespace fs = std::filesystem;

QApplication& application() {
    static int argc = 1;
    static char name[] = "query_tool_tests";
    static char* argv[] = {name, nullptr};
    static QApplication app(argc, argv);
    return app;
}

class Dialog : public ::testing::Test {
protected:
    void SetUp() override {
        application();
        today = QDate::currentDate().toString("yyyy-MM-dd").toStdString();
    }
    template <typename T>
    T* child(QWidget& dialog, const char* name) {
        T* found = dialog.findChild<T*>(name);
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    RecordDatabase db;
    std::string today;
};

TEST_F(Dialog, ControlsCarryTheirTexts) {
    writeString("data", "query-column-alias", ";;Name", db.configPath());
    QueryDialog dialog(db.configPath());
    for (auto [name, text] : std::vector<std::pair<const char*, const char*>>{
             {"query", "查询"}, {"export", "导出"}, {"delete", "删除所有日志"}, {"password", "修改删除密码"}}) {
        QPushButton* button = child<QPushButton>(dialog, name);
        if (button) {
            EXPECT_EQ(toGbk(button->text()), text) << name;
        }
    }
    std::vector<std::string> groups;
    for (QGroupBox* group : dialog.findChildren<QGroupBox*>()) groups.push_back(toGbk(group->title()));
    EXPECT_EQ(groups, (std::vector<std::string>{"查询条件", "记录信息"}));
    for (const char* name : {"startDate", "endDate"}) {
        QDateEdit* date = child<QDateEdit>(dialog, name);
        if (date) {
            EXPECT_EQ(date->date(), QDate::currentDate());
        }
    }
    QLabel* summary = child<QLabel>(dialog, "summary");
    ASSERT_NE(summary, nullptr);
    EXPECT_EQ(toGbk(summary->text()), kInitialSummary);
    QTableWidget* list = dialog.recordList();
    ASSERT_EQ(list->columnCount(), kListColumnCount);
    EXPECT_EQ(toGbk(list->horizontalHeaderItem(2)->text()), "Name");
    EXPECT_EQ(toGbk(list->horizontalHeaderItem(1)->text()), "设备信息");
    EXPECT_EQ(toGbk(list->horizontalHeaderItem(6)->text()), "证件号码");
    EXPECT_GT(list->columnWidth(1), list->columnWidth(2)) << "widths follow the dialog units";

    dialog.show();
    dialog.resize(1000, 700);
    EXPECT_EQ(list->geometry(), QRect(20, 220, 960, 460));
}

TEST_F(Dialog, QueryFillsTheListAndSelectionShowsTheRecord) {
    fs::create_directory("img");
    QImage photo(102, 126, QImage::Format_RGB32);
    photo.fill(Qt::darkCyan);
    ASSERT_TRUE(photo.save("img/990000199001010022.jpg", "JPG"));
    db.store({swipe(today + " 08:00:00", "990000199001010011", "张三"),
              swipe(today + " 09:00:00", "990000199001010022", "李四"),
              swipe(today + " 10:00:00", "990000199001010011", "张三")});
    QueryDialog dialog(db.configPath());
    dialog.show();
    child<QPushButton>(dialog, "query")->click();

    QTableWidget* list = dialog.recordList();
    ASSERT_EQ(list->rowCount(), 3);
    for (int r = 0; r < 3; ++r)
        EXPECT_EQ(toGbk(list->item(r, 0)->text()), today + (r == 0 ? " 08:00:00" : r == 1 ? " 09:00:00" : " 10:00:00"))
            << "query order";
    EXPECT_EQ(toGbk(child<QLabel>(dialog, "summary")->text()),
              statisticsLine({3, 3, 0, 3, 0, 2, 0}));

    // Sorted by name, descending: the row of 李四 moves; the record behind it comes along.
    list->sortItems(2, Qt::DescendingOrder);
    int row = -1;
    for (int r = 0; r < 3; ++r)
        if (toGbk(list->item(r, 2)->text()) == "李四") row = r;
    ASSERT_NE(row, -1);
    list->selectRow(row);
    const std::string details = toGbk(child<QPlainTextEdit>(dialog, "details")->toPlainText());
    EXPECT_NE(details.find("姓名：李四"), std::string::npos) << details;
    EXPECT_NE(details.find("号码：990000199001010022"), std::string::npos);
    EXPECT_TRUE(dialog.photoFrame()->photoPath().endsWith("img/990000199001010022.jpg"))
        << dialog.photoFrame()->photoPath().toStdString();

    // A person without a photo leaves the frame empty.
    list->selectRow(row == 0 ? 1 : 0);
    EXPECT_TRUE(dialog.photoFrame()->photoPath().isEmpty());

    // A second query with a filter replaces the rows.
    child<QLineEdit>(dialog, "name")->setText(gbk("李四"));
    child<QPushButton>(dialog, "query")->click();
    EXPECT_EQ(list->rowCount(), 1);
}

}  // namespace
