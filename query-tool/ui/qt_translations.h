#pragma once
// Qt's own texts (the buttons of message boxes, the file dialog) in Chinese,
// like the dialog's: Qt's catalogue qtbase_zh_CN (Debian package
// qt6-translations-l10n), whatever the desktop's language. Installed for the
// life of the object; GUI thread.

#include <QTranslator>

class QtTranslations {
public:
    QtTranslations();
    ~QtTranslations();
    QtTranslations(const QtTranslations&) = delete;
    QtTranslations& operator=(const QtTranslations&) = delete;

    // False when the catalogue is not installed: Qt's texts stay English.
    bool loaded() const { return loaded_; }

private:
    QTranslator translator_;
    bool loaded_ = false;
};
