#pragma once

#include <QFrame>
#include <QString>

// Shows one photo stretched smoothly over its whole inside; nothing when the
// path is empty or the file cannot be loaded.
class PhotoFrame : public QFrame {
    Q_OBJECT
public:
    explicit PhotoFrame(QWidget* parent = nullptr);
    // A path on disk (UTF-8); repaints.
    void setPhotoPath(const QString& path);
    QString photoPath() const { return path_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString path_;
};
