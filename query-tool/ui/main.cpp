// tolview: the operators' dialog over the stored pass records.

#include <QApplication>

#include "query-tool/ui/qt_translations.h"
#include "query-tool/ui/query_dialog.h"
#include "utility/process/program_directory.h"

int main(int argc, char** argv) {
    // ./config.ini, ./img and ./tmp are the program folder's, as for the service.
    enterProgramDirectory();
    QApplication application(argc, argv);
    QtTranslations translations;
    QueryDialog dialog;
    dialog.exec();
    return 0;
}
