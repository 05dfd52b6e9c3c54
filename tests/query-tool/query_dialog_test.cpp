// The dialog on the offscreen platform: its controls, and a query that fills
// the list from a real database.

#include "query-tool/ui/query_dialog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDate>
#include <QDateEdit>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QUrl>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

#include "query-tool/model/record_texts.h"
#include "query-tool/ui/gbk_text.h"
#include "query-tool/ui/photo_frame.h"
#include "query-tool/ui/qt_translations.h"
#include "tests/query-tool/record_database.h"
#include "utility/config/config_access.h"
#include "utility/log/build_version.h"

namespace {

namespace fs = std::filesystem;

// One QApplication serves the whole process, created on the first call; argc and argv are static
// because QApplication needs them to stay valid for its whole lifetime.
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
        // The date edits start at today's date, so records stored under this date are found by a
        // query that has no range set.
        today = QDate::currentDate().toString("yyyy-MM-dd").toStdString();
    }
    template <typename T>
    T* child(QWidget& dialog, const char* name) {
        // Looks the control up by object name; a missing one fails the test but still returns
        // null, so callers check before use.
        T* found = dialog.findChild<T*>(name);
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    // A JPEG photo in ./img for the identity number.
    bool savePhoto(const std::string& number) {
        // An existing img folder is kept; the photo is looked up under the identity number.
        fs::create_directory("img");
        QImage photo(102, 126, QImage::Format_RGB32);
        photo.fill(Qt::darkCyan);
        // The "JPG" format forces JPEG output; false means the image could not be saved.
        return photo.save(QString::fromStdString("img/" + number + ".jpg"), "JPG");
    }
    RecordDatabase db;
    std::string today;
};

TEST_F(Dialog, ControlsCarryTheirTexts) {
    // In the alias list only the third entry is non-empty, so column 2 is retitled "Name" while
    // columns 1 and 6 keep their default titles.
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
    // The titles are collected in child order; exactly two group boxes are expected.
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
    // At 1000x700 the list sits under the group boxes with 20-pixel margins: width 960 = 1000 -
    // 2*20, height 460 = 700 - 220 - 20.
    EXPECT_EQ(list->geometry(), QRect(20, 220, 960, 460));
}

TEST_F(Dialog, QueryFillsTheListAndSelectionShowsTheRecord) {
    // Only the second person gets a photo, so selecting a row can be checked both with and without
    // one.
    ASSERT_TRUE(savePhoto("990000199001010022"));
    db.store({swipe(today + " 08:00:00", "990000199001010011", "张三"),
              swipe(today + " 09:00:00", "990000199001010022", "李四"),
              swipe(today + " 10:00:00", "990000199001010011", "张三")});
    QueryDialog dialog(db.configPath());
    dialog.show();
    child<QPushButton>(dialog, "query")->click();

    QTableWidget* list = dialog.recordList();
    // Rows come back in swipe-time order: 08:00, 09:00, 10:00.
    ASSERT_EQ(list->rowCount(), 3);
    for (int r = 0; r < 3; ++r)
        EXPECT_EQ(toGbk(list->item(r, 0)->text()), today + (r == 0 ? " 08:00:00" : r == 1 ? " 09:00:00" : " 10:00:00"))
            << "query order";
    EXPECT_EQ(toGbk(child<QLabel>(dialog, "summary")->text()),
              statisticsLine({3, 3, 0, 3, 0, 2, 0}));

    // Sorted by name, descending: the row of 李四 moves; the record behind it comes along.
    list->sortItems(2, Qt::DescendingOrder);
    // After sorting, the row holding 李四 is searched for instead of assumed.
    int row = -1;
    for (int r = 0; r < 3; ++r)
        if (toGbk(list->item(r, 2)->text()) == "李四") row = r;
    ASSERT_NE(row, -1);
    // Selecting the row fills the details text and the photo frame from the record of that row.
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
    // gbk converts the GBK test string into the QString the line edit takes.
    child<QPushButton>(dialog, "query")->click();
    EXPECT_EQ(list->rowCount(), 1);
}

// Runs `action`, which may open a modal dialog; `look` sees that dialog
// and then it is closed. False when none opened.
bool lookAtModalOpenedBy(const std::function<void()>& action, const std::function<void(QWidget*)>& look) {
    // The flag is shared with the timer's lambda, so it stays alive even if the lambda runs after
    // this function returns.
    auto seen = std::make_shared<bool>(false);
    // A zero-delay timer fires on the next pass of an event loop; if action opens a modal dialog,
    // that dialog's own loop runs it, so look sees the dialog while action is still blocked inside
    // it.
    QTimer::singleShot(0, [seen, look] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal) return;
        *seen = true;
        look(modal);
        // Rejecting the dialog ends its loop and lets action return; a modal widget that is not a
        // QDialog is looked at but not closed.
        if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->reject();
    });
    action();
    QApplication::processEvents();  // the timer, when no dialog's loop ran it
    return *seen;
}

// Returns the text of a message box, or an empty string when the modal was not a QMessageBox; the
// test fails if nothing opened.
QString boxTextOpenedBy(const std::function<void()>& action) {
    QString text;
    const bool opened = lookAtModalOpenedBy(action, [&text](QWidget* modal) {
        if (auto* box = qobject_cast<QMessageBox*>(modal)) text = box->text();
    });
    EXPECT_TRUE(opened);
    return text;
}

// Qt's own buttons and the export's file dialog speak Chinese like the rest.
TEST_F(Dialog, QtsOwnTextsAreChinese) {
    QtTranslations translations;
    ASSERT_TRUE(translations.loaded()) << "Debian package qt6-translations-l10n";
    QMessageBox box(QMessageBox::Question, "t", "q", QMessageBox::Yes | QMessageBox::No);
    // substr(0, 2) keeps the first two GBK bytes, one Chinese character, so any accelerator after
    // it does not matter.
    EXPECT_EQ(toGbk(box.button(QMessageBox::Yes)->text()).substr(0, 2), "是");
    EXPECT_EQ(toGbk(box.button(QMessageBox::No)->text()).substr(0, 2), "否");

    QueryDialog dialog(db.configPath());
    QStringList buttons;
    // exportList opens the file chooser; look records the texts of its buttons before the chooser
    // is rejected.
    const bool opened = lookAtModalOpenedBy([&dialog] { dialog.exportList(); }, [&buttons](QWidget* modal) {
        auto* chooser = qobject_cast<QFileDialog*>(modal);
        // A failed ASSERT here only leaves the lambda; lookAtModalOpenedBy still rejects the
        // chooser.
        ASSERT_NE(chooser, nullptr);
        // Only the non-native chooser is made of Qt widgets, so its button box can be found and
        // the loaded translations reach its texts.
        EXPECT_TRUE(chooser->testOption(QFileDialog::DontUseNativeDialog));
        for (QAbstractButton* button : chooser->findChild<QDialogButtonBox*>()->buttons()) buttons << button->text();
    });
    ASSERT_TRUE(opened);
    EXPECT_EQ(buttons.size(), 2);
    for (const QString& text : buttons) {
        EXPECT_TRUE(text == gbk("保存(&S)") || text == gbk("取消")) << text.toStdString();
    }
}

TEST_F(Dialog, AboutNamesThePackageVersion) {
    QueryDialog dialog(db.configPath());
    const QString text = boxTextOpenedBy([&dialog] { dialog.showAbout(); });
    // The box must name the version string packageVersion returns, after "版本 ".
    EXPECT_TRUE(text.contains(gbk(std::string("版本 ") + packageVersion()))) << text.toStdString();
}

// Where the desktop's viewer is asked to open a file; says whether it could.
class ViewerStandIn : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    // The slot name matches the "open" given to setUrlHandler; QDesktopServices invokes it by that
    // name with the file's URL.
    void open(const QUrl& url) { opened << url; }
};

// A double-click opens the record's photo with the desktop's viewer; without
// a photo, or a viewer, a box says why nothing opened.
TEST_F(Dialog, DoubleClickOpensThePhotoOrSaysWhyNot) {
    ASSERT_TRUE(savePhoto("990000199001010022"));
    db.store({swipe(today + " 08:00:00", "990000199001010011", "张三"),
              swipe(today + " 09:00:00", "990000199001010022", "李四")});
    QueryDialog dialog(db.configPath());
    child<QPushButton>(dialog, "query")->click();
    QTableWidget* list = dialog.recordList();
    ASSERT_EQ(list->rowCount(), 2);
    // The row holding the photo is found from the name, so the test does not depend on row order.
    const int withPhoto = toGbk(list->item(0, 2)->text()) == "李四" ? 0 : 1;

    // Emitting cellDoubleClicked directly triggers the handler without any mouse input.
    const QString noPhoto = boxTextOpenedBy([&] { emit list->cellDoubleClicked(1 - withPhoto, 0); });
    EXPECT_TRUE(noPhoto.contains(gbk("没有这条记录的照片"))) << noPhoto.toStdString();
    EXPECT_TRUE(noPhoto.contains("990000199001010011")) << noPhoto.toStdString();

    // No viewer on the offscreen platform: the box names the file.
    const QString noViewer = boxTextOpenedBy([&] { emit list->cellDoubleClicked(withPhoto, 0); });
    EXPECT_TRUE(noViewer.contains(gbk("无法打开照片"))) << noViewer.toStdString();
    EXPECT_TRUE(noViewer.contains("img/990000199001010022.jpg")) << noViewer.toStdString();

    ViewerStandIn viewer;
    // A handler for the file scheme routes the dialog's open request to viewer.open; it is removed
    // straight after, so no later code reaches this object once it is destroyed.
    QDesktopServices::setUrlHandler("file", &viewer, "open");
    const bool boxOpened = lookAtModalOpenedBy([&] { emit list->cellDoubleClicked(withPhoto, 0); }, [](QWidget*) {});
    QDesktopServices::unsetUrlHandler("file");
    // When the handler takes the URL, no box opens.
    EXPECT_FALSE(boxOpened);
    ASSERT_EQ(viewer.opened.size(), 1);
    EXPECT_TRUE(viewer.opened[0].isLocalFile());
    // The viewer receives the absolute path of the photo, not the relative img path.
    EXPECT_EQ(viewer.opened[0].toLocalFile(), QFileInfo("img/990000199001010022.jpg").absoluteFilePath());
}

}  // namespace

#include "query_dialog_test.moc"
