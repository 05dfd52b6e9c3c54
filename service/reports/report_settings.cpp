/*
 * Reads the report settings from the configuration file at `path`, copying the bad-package
 * settings from the swipe parse settings it has just loaded, and provides small readers and a
 * writer for the keys that are read at each use.
 */
#include "service/reports/report_settings.h"

#include <string>

namespace tolvane::reports {

using messages::loadSwipeParseSettings;

const char* const kDefaultBoardIdCommand = "setId=%d;setIp=192.168.0.1%02d;setIpAlloc=0";

ReportSettings loadReportSettings(std::string_view path) {
    ReportSettings s;
    s.parse = loadSwipeParseSettings(path);
    s.saveBadPackages = s.parse.idBlock.saveBadBlocks;
    s.badFileCaps = s.parse.idBlock.badFileCaps;
    // Any nonzero value turns board-id allocation on.
    s.boardIdsEnabled = readInt("common", "enable-allocId", 0, path) != 0;
    s.boardIdCommand = readString("common", "allocId-resp-cmd", kDefaultBoardIdCommand, 1024, path);
    s.appId = readInt("app", "appid", 0, path);
    return s;
}

int uploadedRecordSaving(std::string_view path) { return readInt("common", "save-asyn-rec", 2, path); }

// With the key missing this gives 10000.
int lastBoardId(std::string_view path) { return readInt("common", "allocId", 10000, path); }

bool storeLastBoardId(int id, std::string_view path) {
    return writeString("common", "allocId", std::to_string(id), path);
}

}  // namespace tolvane::reports
