/*
 * Builds the query dialog and wires its buttons to the model. A query rereads the settings file,
 * runs on a worker under a progress box, then fills the table. Selecting a row shows that record's
 * details and photo, double-clicking opens the photo in the desktop's viewer, and export writes
 * the table's shown texts. Every table item carries its record's index into records_, so sorting
 * never breaks the link. The busy_ flag makes the query, export, delete and password slots return
 * at once while a query or export runs, since runWithProgress serves events meanwhile.
 */
#include "query-tool/ui/query_dialog.h"

#include <QDateEdit>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QUrl>

#include "query-tool/model/log_deletion.h"
#include "query-tool/model/record_export.h"
#include "query-tool/model/record_photo.h"
#include "query-tool/model/record_query.h"
#include "query-tool/model/record_texts.h"
#include "query-tool/ui/background_task.h"
#include "query-tool/ui/gbk_text.h"
#include "query-tool/ui/photo_frame.h"
#include "utility/log/build_version.h"
#include "utility/text/file_name.h"

namespace {

const char* const kTitle = "Tolview 刷卡记录查询";

// The operator's answers through message boxes.
class BoxPrompts : public OperatorPrompts {
public:
    // Answers the model's OperatorPrompts with modal boxes over the dialog; texts go in through
    // gbk and come back through toGbk.
    explicit BoxPrompts(QWidget* parent) : parent_(parent) {}
    bool confirm(const std::string& question) override {
        // No is the default button, so pressing Enter refuses; only Yes returns true.
        return QMessageBox::question(parent_, gbk(kTitle), gbk(question), QMessageBox::Yes | QMessageBox::No,
                                     QMessageBox::No) == QMessageBox::Yes;
    }
    std::optional<std::string> askPassword(const std::string& prompt) override {
        QInputDialog box(parent_);
        box.setWindowTitle(gbk(kPasswordPromptTitle));
        box.setLabelText(gbk(prompt));
        box.setTextEchoMode(QLineEdit::Password);
        box.setOkButtonText(gbk("确定"));
        box.setCancelButtonText(gbk("取消"));
        // A cancelled box gives nullopt, which the caller can tell apart from an accepted empty
        // password.
        if (box.exec() != QDialog::Accepted) return std::nullopt;
        return toGbk(box.textValue());
    }
    void tell(const std::string& message) override {
        QMessageBox::information(parent_, gbk(kTitle), gbk(message));
    }

private:
    QWidget* parent_;
};

CalendarDay dayOf(const QDate& date) { return {date.year(), date.month(), date.day()}; }

// Rebuilt from settings_ at each use, so a settings reload is picked up by the photo code.
PhotoSettings photoSettingsOf(const QuerySettings& s) { return {s.parseImage, s.convertImage}; }

// fsName turns the GBK path into the file system's name. The result is made absolute against the
// current directory, which main sets to the program folder.
QString absoluteFsPath(const std::string& gbkPath) {
    return QFileInfo(QString::fromStdString(fsName(gbkPath))).absoluteFilePath();
}

}  // namespace

// Settings are read here for the column titles, and runQuery and exportList read them again.
// placeControls comes last because it lays out from width() and height() and needs every control
// built.
QueryDialog::QueryDialog(std::string configPath, QWidget* parent)
    : QDialog(parent), configPath_(std::move(configPath)), settings_(loadQuerySettings(configPath_)) {
    setWindowTitle(gbk(kTitle));
    setWindowFlags(windowFlags() | Qt::WindowMinMaxButtonsHint);
    buildControls();
    resize(dialogUnitsX(578), dialogUnitsY(375));
    placeControls();
}

// Dialog units follow the font: a quarter of the average character width
// across, an eighth of the character height down.
int QueryDialog::dialogUnitsX(int units) const {
    const QFontMetrics metrics(font());
    // Example: if the 52 letters span 364 pixels, 364/26 = 14, (14+1)/2 = 7, so 578 units give
    // 578*7/4 = 1011 pixels.
    const int average = (metrics.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") / 26 + 1) / 2;
    return units * average / 4;
}

// Example: a font 16 pixels high makes 375 units 375*16/8 = 750 pixels.
int QueryDialog::dialogUnitsY(int units) const { return units * QFontMetrics(font()).height() / 8; }

void QueryDialog::buildControls() {
    conditions_ = new QGroupBox(gbk("查询条件"), this);
    // Rows are 36 pixels apart: row 2 sits at y 96, with its label at x 12 and its field at x 96.
    auto labelled = [this](const char* text, QWidget* field, int row) {
        auto* label = new QLabel(gbk(text), conditions_);
        label->setGeometry(12, 24 + row * 36, 84, 26);
        field->setGeometry(96, 24 + row * 36, 180, 26);
    };
    const QDate today = QDate::currentDate();
    // Both dates start at today, so a first query covers today from 00:00:00 to 23:59:59.
    for (QDateEdit** date : {&startDate_, &endDate_}) {
        *date = new QDateEdit(today, conditions_);
        (*date)->setCalendarPopup(true);
        (*date)->setDisplayFormat("yyyy-MM-dd");
    }
    startDate_->setObjectName("startDate");
    endDate_->setObjectName("endDate");
    labelled("开始时间：", startDate_, 0);
    labelled("结束时间：", endDate_, 1);
    name_ = new QLineEdit(conditions_);
    name_->setObjectName("name");
    labelled("姓名：", name_, 2);
    number_ = new QLineEdit(conditions_);
    number_->setObjectName("number");
    labelled("证件号码：", number_, 3);

    int row = 0;
    // The buttons stack 32 pixels apart from y 22. With auto-default off, none becomes the
    // dialog's default button, so Enter in a field presses none of them.
    for (auto [button, text, name] : {std::make_tuple(&query_, "查询", "query"), std::make_tuple(&export_, "导出", "export"),
                                      std::make_tuple(&delete_, "删除所有日志", "delete"),
                                      std::make_tuple(&password_, "修改删除密码", "password"),
                                      std::make_tuple(&about_, "关于", "about")}) {
        *button = new QPushButton(gbk(text), conditions_);
        (*button)->setObjectName(name);
        (*button)->setAutoDefault(false);
        (*button)->setGeometry(292, 22 + row++ * 32, 124, 28);
    }
    connect(query_, &QPushButton::clicked, this, &QueryDialog::runQuery);
    connect(export_, &QPushButton::clicked, this, &QueryDialog::exportList);
    connect(delete_, &QPushButton::clicked, this, &QueryDialog::deleteAllLogs);
    connect(password_, &QPushButton::clicked, this, &QueryDialog::changePassword);
    connect(about_, &QPushButton::clicked, this, &QueryDialog::showAbout);

    recordInfo_ = new QGroupBox(gbk("记录信息"), this);
    photo_ = new PhotoFrame(recordInfo_);
    photo_->setObjectName("photo");
    details_ = new QPlainTextEdit(recordInfo_);
    details_->setObjectName("details");
    details_->setReadOnly(true);
    summary_ = new QLabel(gbk(kInitialSummary), this);
    summary_->setObjectName("summary");

    list_ = new QTableWidget(0, kListColumnCount, this);
    list_->setObjectName("records");
    list_->setShowGrid(true);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->verticalHeader()->hide();
    // The selected row stays marked when the list loses the focus.
    QPalette palette = list_->palette();
    palette.setColor(QPalette::Inactive, QPalette::Highlight, palette.color(QPalette::Active, QPalette::Highlight));
    palette.setColor(QPalette::Inactive, QPalette::HighlightedText,
                     palette.color(QPalette::Active, QPalette::HighlightedText));
    list_->setPalette(palette);
    // Titles are set only here, so an alias changed in the settings later shows only in a new
    // dialog.
    const std::vector<ListColumn> columns = listColumns(settings_.columnAlias, settings_.birthdayAsOrg);
    for (int i = 0; i < kListColumnCount; ++i) {
        list_->setHorizontalHeaderItem(i, new QTableWidgetItem(gbk(columns[static_cast<std::size_t>(i)].title)));
        // Widths are kept in dialog units and converted with the current font.
        list_->setColumnWidth(i, dialogUnitsX(columns[static_cast<std::size_t>(i)].widthDialogUnits));
    }
    // A header click sorts by the column's text; a second click reverses.
    list_->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    list_->setSortingEnabled(true);
    // With single-row selection every selected item shares one row. An emptied selection leaves
    // the last details and photo shown.
    connect(list_, &QTableWidget::itemSelectionChanged, this, [this] {
        const QList<QTableWidgetItem*> selected = list_->selectedItems();
        if (!selected.isEmpty()) showRecord(selected.first()->row());
    });
    // The row is the table's visual row after any sorting; openPhoto reads the number from that
    // row itself.
    connect(list_, &QTableWidget::cellDoubleClicked, this, [this](int row, int) { openPhoto(row); });
}

void QueryDialog::placeControls() {
    const int w = width();
    const int h = height();
    // Fixed pixel layout. The record-info box takes the width right of x 470 minus a 20-pixel
    // margin, but never less than 200: a width of 1011 gives 521.
    conditions_->setGeometry(20, 6, 430, 186);
    recordInfo_->setGeometry(470, 6, std::max(200, w - 490), 186);
    photo_->setGeometry(12, 24, 122, 150);
    // The details fill the box right of the photo, from x 146 to 12 pixels before the box's edge.
    details_->setGeometry(146, 24, std::max(40, recordInfo_->width() - 158), 150);
    summary_->setGeometry(20, 196, std::max(40, w - 40), 20);
    // The list keeps 20 pixels to the sides and the bottom, and starts 220 down.
    list_->setGeometry(20, 220, std::max(40, w - 40), std::max(40, h - 240));
}

void QueryDialog::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    placeControls();
}

void QueryDialog::runQuery() {
    // A second click while a query or export runs is ignored.
    if (busy_) return;
    busy_ = true;
    // Rereads the settings so that changes to the database, SQL or photo options since the last
    // read apply to this query.
    settings_ = loadQuerySettings(configPath_);
    // The table is emptied before records_, so no row's stored index outlives its record.
    list_->setRowCount(0);
    records_.clear();
    photo_->setPhotoPath("");
    details_->clear();

    QueryRequest request;
    request.databaseIndex = settings_.databaseIndex;
    request.loadSql = settings_.loadSql;
    request.range = dayRange(dayOf(startDate_->date()), dayOf(endDate_->date()));
    request.nameFilter = toGbk(name_->text());
    request.numberFilter = toGbk(number_->text());
    request.parseImage = settings_.parseImage;
    request.convertImage = settings_.convertImage;
    QueryOutcome outcome;
    // request and outcome are captured by reference; runWithProgress returns only after the worker
    // has ended, so outcome is final when moved.
    runWithProgress(this, gbk("正在查询，已读取记录："), [&](TaskProgress& progress) {
        outcome = runRecordQuery(request, &progress.cancel, [&progress](std::size_t rows) { progress.report(rows); });
    });
    // Only the records are kept; anything else in the outcome is dropped here.
    records_ = std::move(outcome.records);
    fillList();
    busy_ = false;
}

void QueryDialog::fillList() {
    const TextRules rules{settings_.keyIn, settings_.keyOut, settings_.birthdayAsOrg};
    // With sorting on, each setItem could move rows in the middle of filling and put later items
    // on the wrong row.
    list_->setSortingEnabled(false);
    // A new result shows in query order until a header is clicked.
    list_->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    list_->setRowCount(static_cast<int>(records_.size()));
    for (std::size_t r = 0; r < records_.size(); ++r) {
        const std::vector<std::string> texts = listRow(records_[r], rules);
        for (int c = 0; c < kListColumnCount; ++c) {
            auto* item = new QTableWidgetItem(gbk(texts[static_cast<std::size_t>(c)]));
            // The record behind the row, wherever sorting moves it.
            item->setData(Qt::UserRole, static_cast<int>(r));
            list_->setItem(static_cast<int>(r), c, item);
        }
    }
    list_->setSortingEnabled(true);
    // The statistics cover every record of the result, whatever the sort order.
    summary_->setText(gbk(statisticsLine(passStatistics(records_))));
}

void QueryDialog::warnOnceWithoutDecoder() {
    // The flag is static, so after one warning the rest of the process stays silent, even after a
    // settings reload.
    static bool warned = false;
    // Per record_photo.h, the check is false only when raw photos need decoding and the decoder
    // cannot load, so other settings never warn.
    if (warned || photoDecoderAvailable(photoSettingsOf(settings_))) return;
    warned = true;
    QMessageBox::warning(this, gbk(kTitle), gbk("加载WltRS.dll文件失败！图片将不能正确解码！"));
}

void QueryDialog::showRecord(int row) {
    // Column 0's item is read for the index, since every item of the row carries the same one.
    QTableWidgetItem* item = list_->item(row, 0);
    if (!item) return;
    const std::size_t index = static_cast<std::size_t>(item->data(Qt::UserRole).toInt());
    if (index >= records_.size()) return;
    const SwipeRecord& record = records_[index];
    warnOnceWithoutDecoder();
    // recordPhotoPath may decode or convert the photo on disk before it returns the path.
    const std::string photo = recordPhotoPath(record.cardNo, photoSettingsOf(settings_));
    details_->setPlainText(gbk(detailsText(record, {settings_.keyIn, settings_.keyOut, settings_.birthdayAsOrg})));
    // An empty path leaves the photo frame blank.
    photo_->setPhotoPath(photo.empty() ? QString() : absoluteFsPath(photo));
}

void QueryDialog::openPhoto(int row) {
    // The number comes from the table's text, not records_. An empty number skips the lookup, and
    // the message then names no number.
    QTableWidgetItem* item = list_->item(row, kNumberColumn);
    if (!item) return;
    warnOnceWithoutDecoder();
    const std::string number = toGbk(item->text());
    const std::string photo = number.empty() ? "" : recordPhotoPath(number, photoSettingsOf(settings_));
    if (photo.empty()) {
        // Example: with no number the message reads "没有这条记录的照片。"; with a number it is inserted in
        // brackets before the full stop.
        const std::string which = number.empty() ? "" : "（证件号码：" + number + "）";
        QMessageBox::information(this, gbk(kTitle), gbk("没有这条记录的照片" + which + "。"));
        return;
    }
    const QString path = absoluteFsPath(photo);
    // The desktop's viewer for the file's type (xdg-open under X11).
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(path)))
        QMessageBox::warning(this, gbk(kTitle),
                             gbk("无法打开照片：") + path +
                                 gbk("\n桌面没有能打开它的看图程序（xdg-open 未安装，或没有关联看图程序）。"));
}

void QueryDialog::exportList() {
    if (busy_) return;
    QFileDialog chooser(this, gbk("导出"));
    chooser.setAcceptMode(QFileDialog::AcceptSave);
    // Qt's own dialog, in Chinese like the rest; a desktop's would follow its language.
    chooser.setOption(QFileDialog::DontUseNativeDialog);
    chooser.setNameFilters({"Excel Files(*.csv)", "Txt Files(*.txt)"});
    // A name typed without a suffix gets ".csv", whichever filter is chosen.
    chooser.setDefaultSuffix("csv");
    if (chooser.exec() != QDialog::Accepted || chooser.selectedFiles().isEmpty()) return;
    busy_ = true;
    // Rereads the settings for the tab prefix and the photo options used by the export.
    settings_ = loadQuerySettings(configPath_);
    ExportRequest request;
    request.path = toGbk(chooser.selectedFiles().first());
    // Titles come from the table header, so aliases appear in the file.
    for (int c = 0; c < kListColumnCount; ++c) request.titles.push_back(toGbk(list_->horizontalHeaderItem(c)->text()));
    // The texts are copied on the dialog's thread before the worker starts, so the worker never
    // touches widgets. Rows follow the table's current order, so a sorted table exports sorted,
    // and a missing item becomes an empty text.
    for (int r = 0; r < list_->rowCount(); ++r) {
        std::vector<std::string> row;
        for (int c = 0; c < kListColumnCount; ++c) row.push_back(list_->item(r, c) ? toGbk(list_->item(r, c)->text()) : "");
        request.rows.push_back(std::move(row));
    }
    request.numberTabPrefix = settings_.numberTabPrefix;
    request.photo = photoSettingsOf(settings_);
    // FileFailed stands until the worker assigns the real result.
    ExportResult result = ExportResult::FileFailed;
    runWithProgress(this, gbk("正在导出，已完成："), [&](TaskProgress& progress) {
        result = exportRecords(request, &progress.cancel,
                               [&progress](std::size_t done, std::size_t total) { progress.report(done, total); });
    });
    busy_ = false;
    QMessageBox::information(this, gbk(kTitle), gbk(exportMessage(result)));
}

void QueryDialog::deleteAllLogs() {
    if (busy_) return;
    // The leading :: reaches the model's free function rather than this slot; the boxes supply the
    // confirmations and the password.
    BoxPrompts prompts(this);
    ::deleteAllLogs(prompts, configPath_);
}

void QueryDialog::changePassword() {
    if (busy_) return;
    BoxPrompts prompts(this);
    // Asks through the same boxes; checking and storing the new password happen in
    // changeDeletePassword.
    changeDeletePassword(prompts, configPath_);
}

void QueryDialog::showAbout() {
    // The version shown is whatever packageVersion() returns.
    QMessageBox::about(this, gbk("关于 Tolview"),
                       gbk(std::string("Tolview 刷卡记录查询\n版本 ") + packageVersion() +
                           "\n\n查询、统计和导出门禁服务保存的通行记录。"));
}
