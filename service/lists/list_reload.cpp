#include "service/lists/list_reload.h"

#include "service/lists/list_loading.h"
#include "utility/config/static_settings.h"
#include "utility/db/connection_pool.h"
#include "utility/http/http_client.h"
#include "utility/log/run_log.h"
#include "utility/log/text_file.h"
#include "utility/sound/sound_output.h"

namespace {

std::string connectionString(int appId, const char* plainKey, const char* scrambledKey, const std::string& path) {
    const std::string scrambled = readAppString("db", scrambledKey, "", appId, 10240, path);
    if (!scrambled.empty()) return ConnectionPool::descramble(scrambled);
    return readAppString("db", plainKey, "", appId, 10240, path);
}

struct ListPlan {
    const char* loadingLine;
    const char* doneLine;
    const char* file;
    const char* fileConversion;
    const char* fileFailure;
    const char* networkFile;
    const char* networkConversion;
    const char* networkFailure;
    const char* runningFile;
};

const ListPlan kWhitePlan = {"正在加载白名单...\n", "加载白名单结束...\n", "白名单.txt", "convert-whiltefile",
                             "打开白名单文件失败\n", "网络白名单.txt", "convert-netwhiltefile",
                             "打开网络白名单失败\n", "data/白名单_running.txt"};
const ListPlan kBlackPlan = {"正在加载黑名单...\n", "加载黑名单结束...\n", "黑名单.txt", "convert-blackfile",
                             "打开黑名单文件失败\n", "网络黑名单.txt", "convert-netblackfile",
                             "打开网络黑名单失败\n", "data/黑名单_running.txt"};

void writeRunningFile(const std::string& path, const KeySet& keys) {
    std::string text;
    for (const std::string& key : keys) text += key + "\r\n";
    writeTextFile(path, text, "wb");
}

}  // namespace

ListSources loadListSources(int appId, const std::string& path) {
    ListSources s;
    s.whiteUrl = readString("common", "white-url", "", 10240, path);
    s.blackUrl = readString("common", "black-url", "", 10240, path);
    s.enableWhite = readAppInt("db", "enable-white", 1, appId, path) != 0;
    s.enableWhite2 = readAppInt("db", "enable-white2", 1, appId, path) != 0;
    s.enableBlack = readAppInt("db", "enable-black", 1, appId, path) != 0;
    s.sqlWhite = readAppString("db", "sqlwhite", "", appId, 10240, path);
    s.sqlWhite2 = readAppString("db", "sqlwhite2", "", appId, 10240, path);
    s.sqlBlack = readAppString("db", "sqlblack", "", appId, 10240, path);
    s.whiteDb = connectionString(appId, "whitedb", "whitedb-crypt", path);
    s.whiteDb2 = connectionString(appId, "whitedb2", "whitedb-crypt2", path);
    s.blackDb = connectionString(appId, "blackdb", "blackdb-crypt", path);
    return s;
}

bool ListReloader::reloadLists() {
    std::lock_guard<std::mutex> guard(reloadLock_);
    if (!sources_) sources_ = loadListSources(applicationId(), configPath_);
    if (readInt("updown", "enabled", 0, configPath_) != 0) logLine("updown用户下载暂不可用，跳过\n");
    const bool white = reloadOne(ListStore::White);
    const bool black = reloadOne(ListStore::Black);
    return white && black;
}

bool ListReloader::reloadOne(ListStore::Kind kind) {
    const ListPlan& plan = kind == ListStore::White ? kWhitePlan : kBlackPlan;
    const ListSources& s = *sources_;
    AttributeTable& attributes = store_.attributes();
    logLine("%s", plan.loadingLine);
    KeySet keys;
    auto conversion = [&](const char* section, const char* key) {
        return parseConversionMap(readString(section, key, "", 1024, configPath_));
    };

    const char* failure = nullptr;
    if (loadListFile(keys, plan.file, conversion("common", plan.fileConversion), attributes) != 0) {
        failure = plan.fileFailure;
    }
    const std::string& url = kind == ListStore::White ? s.whiteUrl : s.blackUrl;
    if (!failure && !url.empty()) {
        HttpClient::saveHttpFile(url, plan.networkFile);  // a failed download leaves the previous file
        if (loadListFile(keys, plan.networkFile, conversion("common", plan.networkConversion), attributes) != 0)
            failure = plan.networkFailure;
    }
    if (kind == ListStore::White) {
        if (!failure && s.enableWhite && !s.sqlWhite.empty() && !s.whiteDb.empty() &&
            loadListFromDatabase(keys, s.sqlWhite, s.whiteDb, conversion("db", "convert-white"), attributes) != 0)
            failure = "获取数据库白名单失败\n";
        if (!failure && s.enableWhite2 && !s.sqlWhite2.empty() && !s.whiteDb2.empty() &&
            loadListFromDatabase(keys, s.sqlWhite2, s.whiteDb2, conversion("db", "convert-white2"), attributes) != 0)
            failure = "获取数据库白名单2失败\n";
    } else if (!failure && s.enableBlack && !s.sqlBlack.empty() && !s.blackDb.empty() &&
               loadListFromDatabase(keys, s.sqlBlack, s.blackDb, conversion("db", "convert-black"), attributes) != 0) {
        failure = "获取数据库黑名单失败\n";
    }

    if (failure) {
        logLine("%s", failure);
        playSound("./error.wav");
    } else {
        writeRunningFile(plan.runningFile, keys);
        store_.publish(kind, std::move(keys));
    }
    logLine("%s", plan.doneLine);
    return failure == nullptr;
}
