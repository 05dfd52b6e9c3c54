#include "query-tool/ui/photo_frame.h"

#include <QImage>
#include <QPainter>

PhotoFrame::PhotoFrame(QWidget* parent) : QFrame(parent) { setFrameStyle(QFrame::Box | QFrame::Sunken); }

void PhotoFrame::setPhotoPath(const QString& path) {
    path_ = path;
    update();
}

void PhotoFrame::paintEvent(QPaintEvent* event) {
    QFrame::paintEvent(event);
    if (path_.isEmpty()) return;
    // Read at each paint: the photo may have been decoded or replaced since.
    QImage image(path_);
    if (image.isNull()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(contentsRect(), image);
}
