#pragma once
// Settings of the desk identity-card reader, read from ./config.ini each time
// a reader is set up (so edits take effect at the next read), except "reset".

#include <string>
#include <string_view>

#include "utility/config/config_access.h"
#include "utility/identity/id_text_decode.h"

struct CardReaderSettings {
    // port/fix: -1 search for the reader, else its port (1-16 serial,
    // 1001-1016 USB). 0 is the reader thread's "off", read by the thread.
    int port = -1;
    // port/start: first serial port of the search (1-16; else 1).
    int firstSerialPort = -1;
    // port/combaud: non-zero sets the serial speed of the port found.
    unsigned int baud = 0;
    // common/openinif: the library opens and closes the port in every call.
    bool openInside = false;
    // common/check-dev-id: a port counts only with a non-empty module id.
    bool checkModuleId = true;
    // port/reader-library: the reader library exporting the SDT_* calls.
    std::string libraryPath = "./libsdtapi.so";
    // global/2nd-parse-ver: how the text area is decoded.
    IdDecodeOptions decode;
};

CardReaderSettings loadCardReaderSettings(std::string_view path = kConfigFile);

// common/reset, read once per process: reset the reader module after every
// read (-1, the default, counts as off).
bool resetReaderAfterRead();
