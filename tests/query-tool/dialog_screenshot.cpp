// Takes the README's picture of the dialog: a real window on an X server
// (run it under xvfb-run), a query over a database of four records, the
// first one selected with its photo. Usage: tolview_screenshot out.png

#include <QApplication>
#include <QDate>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QTableWidget>
#include <QTimer>
#include <cstdio>
#include <filesystem>

#include "query-tool/ui/query_dialog.h"
#include "tests/query-tool/record_database.h"

namespace {

// Paints a plain 204 x 252 portrait and saves it as a JPEG. The caller names it after the first
// record's id under img/, so the selected row has a photo to show.
void drawPhoto(const std::string& path) {
    QImage photo(204, 252, QImage::Format_RGB32);
    photo.fill(QColor(228, 238, 250));
    QPainter painter(&photo);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(60, 70, 90));
    painter.drawEllipse(QRect(62, 40, 80, 96));     // hair
    painter.setBrush(QColor(236, 200, 170));
    painter.drawEllipse(QRect(68, 58, 68, 84));     // face
    painter.setBrush(QColor(40, 60, 110));
    painter.drawRoundedRect(QRect(30, 160, 144, 110), 40, 40);  // shoulders
    painter.end();
    photo.save(QString::fromStdString(path), "JPG");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s out.png\n", argv[0]);
        return 2;
    }
    const QString out = QString::fromStdString(std::filesystem::absolute(argv[1]).string());
    QApplication application(argc, argv);
    RecordDatabase db;
    const std::string today = QDate::currentDate().toString("yyyy-MM-dd").toStdString();
    std::filesystem::create_directory("img");
    drawPhoto("img/990000199001010011.jpg");
    // The second record's result fields are overwritten so that the list holds one refused pass
    // among three ordinary ones.
    SwipeRecord refused = swipe(today + " 09:12:40", "990000199001010022", "李四");
    refused.report.ctrlResult = "4";
    refused.openKind = "9";
    refused.resultText = "无权限;";
    db.store({swipe(today + " 08:01:15", "990000199001010011", "张三"), refused,
              swipe(today + " 12:30:05", "990000199001010011", "张三"),
              swipe(today + " 18:45:51", "990000199001010011", "张三")});

    QueryDialog dialog(db.configPath());
    dialog.show();
    // Stays 1 unless the grab is saved. done(0) only ends exec, and main returns this value.
    int status = 1;
    // The outer timer lets the window show before the "query" button is clicked and row 0
    // selected. The inner 500 ms gives the list and photo time to draw before the dialog's area,
    // frame included, is grabbed from the screen.
    QTimer::singleShot(300, [&] {
        dialog.findChild<QPushButton*>("query")->click();
        dialog.recordList()->selectRow(0);
        QTimer::singleShot(500, [&] {
            const QPixmap shot = dialog.screen()->grabWindow(0, dialog.x(), dialog.y(), dialog.frameGeometry().width(),
                                                             dialog.frameGeometry().height());
            status = shot.save(out) ? 0 : 1;
            dialog.done(0);
        });
    });
    dialog.exec();
    return status;
}
