// A stand-in for the desk identity-card reader library (the SDT_* calls of
// utility/vendor/sdt_functions.h), for tests and demonstrations. It serves
// cards from a folder of fixture files:
//
//   folder      $STAND_IN_READER_FOLDER, else "./stand_in_reader" (relative
//               to the working directory)
//   reader.ini  "key=value" lines:
//                 ports=1003,2   the ports that have a reader (default none)
//                 module-id=...  the reader module's id (default
//                                "stand-in-0001"; empty: a device that is
//                                no reader)
//                 lift=1         the card is taken off the reader once it has
//                                been read (its files are removed)
//   card.txt    the card on the reader: its 256-byte text area (UCS-2LE);
//               no such file, no card
//   card.wlt    the card's 1024-byte raw photo
//   calls.log   written by the stand-in: one line per call, its name without
//               "SDT_", the port and the open-inside flag ("OpenPort 1003 0")
//
// A call on a port without a reader, or on one that is neither opened nor
// opened inside the call, fails with kPortFailed. Open ports are kept while
// the library is loaded.
//
// A search without a card takes a little while, as on a real reader, so that
// a loop polling the stand-in does not spin.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "utility/vendor/sdt_functions.h"

namespace {

const int kPortFailed = 1;
const int kNoCard = 128;
const int kNoCardSelected = 129;
const unsigned int kDefaultBaud = 115200;
const std::chrono::milliseconds kEmptySearch{20};

std::set<int> openPorts;
unsigned int baud = kDefaultBaud;

std::string folder() {
    const char* named = std::getenv("STAND_IN_READER_FOLDER");
    return named && *named ? named : "./stand_in_reader";
}

std::string readFile(const std::string& name) {
    std::string bytes;
    FILE* file = std::fopen((folder() + "/" + name).c_str(), "rb");
    if (!file) return bytes;
    char buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, got);
    std::fclose(file);
    return bytes;
}

bool hasFile(const std::string& name) {
    FILE* file = std::fopen((folder() + "/" + name).c_str(), "rb");
    if (file) std::fclose(file);
    return file != nullptr;
}

// The value of `key` in reader.ini; `fallback` when it is not there.
std::string setting(const std::string& key, const std::string& fallback) {
    std::istringstream lines(readFile("reader.ini"));
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.compare(0, key.size() + 1, key + "=") == 0) return line.substr(key.size() + 1);
    }
    return fallback;
}

bool hasReader(int port) {
    std::string ports = setting("ports", "");
    std::replace(ports.begin(), ports.end(), ',', ' ');
    std::istringstream list(ports);
    int listed = 0;
    while (list >> listed)
        if (listed == port) return true;
    return false;
}

void logCall(const char* name, int port, int openInside) {
    FILE* log = std::fopen((folder() + "/calls.log").c_str(), "ab");
    if (!log) return;
    std::fprintf(log, "%s %d %d\n", name, port, openInside);
    std::fclose(log);
}

// Whether a call may talk to the reader on `port`.
bool reachable(int port, int openInside) { return hasReader(port) && (openInside || openPorts.count(port)); }

// Copies `bytes` into a caller's buffer of *length bytes; *length becomes the
// bytes copied.
void give(const std::string& bytes, unsigned char* buffer, unsigned int* length) {
    const std::size_t n = std::min<std::size_t>(bytes.size(), *length);
    std::memcpy(buffer, bytes.data(), n);
    *length = static_cast<unsigned int>(n);
}

}  // namespace

extern "C" {

int SDT_OpenPort(int port, int openInside) {
    logCall("OpenPort", port, openInside);
    if (!hasReader(port)) return kPortFailed;
    openPorts.insert(port);
    return kSdtSuccess;
}

int SDT_ClosePort(int port, int openInside) {
    logCall("ClosePort", port, openInside);
    return openPorts.erase(port) ? kSdtSuccess : kPortFailed;
}

int SDT_ResetSAM(int port, int openInside) {
    logCall("ResetSAM", port, openInside);
    return reachable(port, openInside) ? kSdtSuccess : kPortFailed;
}

int SDT_GetSAMIDToStr(int port, char* idText, unsigned int* length, int openInside) {
    logCall("GetSAMIDToStr", port, openInside);
    if (!reachable(port, openInside) || !idText || !length || *length == 0) return kPortFailed;
    const std::string id = setting("module-id", "stand-in-0001");
    unsigned int room = *length - 1;
    give(id, reinterpret_cast<unsigned char*>(idText), &room);
    idText[room] = '\0';
    *length = room;
    return kSdtSuccess;
}

int SDT_GetCOMBaud(int port, unsigned int* current, int openInside) {
    logCall("GetCOMBaud", port, openInside);
    if (!reachable(port, openInside) || !current) return kPortFailed;
    *current = baud;
    return kSdtSuccess;
}

int SDT_SetCOMBaud(int port, unsigned int currentBaud, unsigned int newBaud, int openInside) {
    logCall("SetCOMBaud", port, openInside);
    if (!reachable(port, openInside) || currentBaud != baud) return kPortFailed;
    baud = newBaud;
    return kSdtSuccess;
}

int SDT_StartFindIDCard(int port, int openInside) {
    logCall("StartFindIDCard", port, openInside);
    if (!reachable(port, openInside)) return kPortFailed;
    if (hasFile("card.txt")) return kSdtCardFound;
    std::this_thread::sleep_for(kEmptySearch);
    return kNoCard;
}

int SDT_SelectIDCard(int port, int openInside) {
    logCall("SelectIDCard", port, openInside);
    if (!reachable(port, openInside)) return kPortFailed;
    return hasFile("card.txt") ? kSdtSuccess : kNoCardSelected;
}

int SDT_ReadBaseMsg(int port, unsigned char* text, unsigned int* textLength, unsigned char* photo,
                    unsigned int* photoLength, int openInside) {
    logCall("ReadBaseMsg", port, openInside);
    if (!reachable(port, openInside) || !text || !textLength || !photo || !photoLength) return kPortFailed;
    if (!hasFile("card.txt")) return kNoCard;
    give(readFile("card.txt"), text, textLength);
    give(readFile("card.wlt"), photo, photoLength);
    if (setting("lift", "0") == "1") {
        std::remove((folder() + "/card.txt").c_str());
        std::remove((folder() + "/card.wlt").c_str());
    }
    return kSdtSuccess;
}

int SDT_ReadNewAppMsg(int port, unsigned char* /*appended*/, unsigned int* length, int openInside) {
    logCall("ReadNewAppMsg", port, openInside);
    if (!reachable(port, openInside) || !length) return kPortFailed;
    *length = 0;
    return kSdtSuccess;
}

}  // extern "C"
