/*
 * Loads Qt's Chinese catalogue from Qt's translations folder and installs it; the destructor
 * removes it only if both steps succeeded.
 */
#include "query-tool/ui/qt_translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>

QtTranslations::QtTranslations() {
    loaded_ = translator_.load("qtbase_zh_CN", QLibraryInfo::path(QLibraryInfo::TranslationsPath)) &&
              QCoreApplication::installTranslator(&translator_);
}

QtTranslations::~QtTranslations() {
    if (loaded_) QCoreApplication::removeTranslator(&translator_);
}
