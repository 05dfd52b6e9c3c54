#pragma once
// The operators' record query dialog: conditions, buttons, the record's
// photo and details, the statistics line and the record list. It shows what
// the model (query-tool/model) works out; queries and exports run on a
// worker thread. Everything here runs on the GUI thread.

#include <QDialog>
#include <string>
#include <vector>

#include "query-tool/model/query_settings.h"
#include "utility/record/swipe_record.h"

class QDateEdit;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QGroupBox;
class QTableWidget;
class PhotoFrame;

class QueryDialog : public QDialog {
    Q_OBJECT
public:
    // `configPath`: the settings file (the program's ./config.ini).
    explicit QueryDialog(std::string configPath = kConfigFile, QWidget* parent = nullptr);

    QTableWidget* recordList() const { return list_; }
    PhotoFrame* photoFrame() const { return photo_; }

public slots:
    void runQuery();
    void exportList();
    void deleteAllLogs();
    void changePassword();
    void showAbout();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void buildControls();
    void placeControls();
    void fillList();
    void showRecord(int row);
    void openPhoto(int row);
    void warnOnceWithoutDecoder();
    int dialogUnitsX(int units) const;
    int dialogUnitsY(int units) const;

    const std::string configPath_;
    QuerySettings settings_;
    std::vector<SwipeRecord> records_;
    bool busy_ = false;  // a query or export runs: the buttons wait

    QGroupBox* conditions_ = nullptr;
    QDateEdit* startDate_ = nullptr;
    QDateEdit* endDate_ = nullptr;
    QLineEdit* name_ = nullptr;
    QLineEdit* number_ = nullptr;
    QPushButton* query_ = nullptr;
    QPushButton* export_ = nullptr;
    QPushButton* delete_ = nullptr;
    QPushButton* password_ = nullptr;
    QPushButton* about_ = nullptr;
    QGroupBox* recordInfo_ = nullptr;
    PhotoFrame* photo_ = nullptr;
    QPlainTextEdit* details_ = nullptr;
    QLabel* summary_ = nullptr;
    QTableWidget* list_ = nullptr;
};
