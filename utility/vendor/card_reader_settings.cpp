/*
 * Builds the desk reader's settings afresh from the config file at each call; the reset switch
 * alone is kept for the process.
 */
#include "utility/vendor/card_reader_settings.h"

#include "utility/config/config_access.h"

CardReaderSettings loadCardReaderSettings(std::string_view path) {
    CardReaderSettings s;
    s.port = readInt("port", "fix", -1, path);
    s.firstSerialPort = readInt("port", "start", -1, path);
    s.baud = static_cast<unsigned int>(readInt("port", "combaud", 0, path));
    s.openInside = readInt("common", "openinif", 0, path) != 0;
    s.checkModuleId = readInt("common", "check-dev-id", 1, path) != 0;
    s.libraryPath = readString("port", "reader-library", s.libraryPath, 1024, path);
    s.decode.fixedPositions = readInt("global", "2nd-parse-ver", 1, path) != 0;
    // Bad blocks are kept for controller packages only.
    s.decode.saveBadBlocks = false;
    return s;
}

bool resetReaderAfterRead() {
    static const bool reset = [] {
        const int value = readInt("common", "reset", -1);
        // Kept in a function-local static, so edits need a restart; 0 and the default -1 mean off,
        // any other value, e.g. 1, means on.
        return value != 0 && value != -1;
    }();
    return reset;
}
