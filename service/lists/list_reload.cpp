/*
 * Rebuilds the white and black key sets from their sources and publishes each one to the list
 * store only when every source of that list loaded. ListPlan holds the file names and log lines of
 * each list, so reloadOne runs the same steps for both kinds. The sources are read once and kept,
 * while the conversion settings are read again at each reload.
 */
#include "service/lists/list_reload.h"

#include "service/lists/list_loading.h"

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "utility/process/program_directory.h"
#include "utility/config/static_settings.h"
#include "utility/http/http_client.h"
#include "utility/log/run_log.h"
#include "utility/log/text_file.h"
#include "utility/sound/sound_output.h"

namespace tolvane::lists {

namespace {

struct ListPlan {
    const char* loadingLine;
    const char* doneLine;
    const char* file;
    // Pointers to members pick this list's conversion maps out of the settings read at each
    // reload.
    ConversionMap ListReloadSettings::*fileConversion;
    const char* fileFailure;
    const char* networkFile;
    ConversionMap ListReloadSettings::*networkConversion;
    const char* networkFailure;
    const char* runningFile;
};

const ListPlan kWhitePlan = {"正在加载白名单...\n", "加载白名单结束...\n",
                             "白名单.txt", &ListReloadSettings::whiteFile, "打开白名单文件失败",
                             "网络白名单.txt", &ListReloadSettings::whiteNetworkFile, "打开网络白名单失败",
                             "data/白名单_running.txt"};
const ListPlan kBlackPlan = {"正在加载黑名单...\n", "加载黑名单结束...\n",
                             "黑名单.txt", &ListReloadSettings::blackFile, "打开黑名单文件失败",
                             "网络黑名单.txt", &ListReloadSettings::blackNetworkFile, "打开网络黑名单失败",
                             "data/黑名单_running.txt"};

void writeRunningFile(const std::string& path, const KeySet& keys) {
    std::string text;
    for (const std::string& key : keys) text += key + "\r\n";
    writeTextFile(path, text, "wb");
}

// The line of a list file that could not be opened: which file, and why.
std::string openFailure(const char* what, const char* file) {
    // errno is taken first, before building the message can change it.
    const int problem = errno;
    return std::string(what) + "，文件=" + programDirectory() + "/" + file + "（" + std::strerror(problem) + "）\n";
}

}  // namespace

bool ListReloader::reloadLists() {
    std::lock_guard<std::mutex> guard(reloadLock_);
    if (!sources_) sources_ = loadListSources(applicationId(), configPath_);
    const ListReloadSettings settings = loadListReloadSettings(applicationId(), configPath_);
    if (settings.updownEnabled && updownStep_) updownStep_();
    const bool white = reloadOne(ListStore::White, settings);
    // Black is reloaded even when white failed; only the result combines the two.
    const bool black = reloadOne(ListStore::Black, settings);
    return white && black;
}

bool ListReloader::reloadOne(ListStore::Kind kind, const ListReloadSettings& settings) {
    const ListPlan& plan = kind == ListStore::White ? kWhitePlan : kBlackPlan;
    const ListSources& s = *sources_;
    AttributeTable& attributes = store_.attributes();
    logLine("%s", plan.loadingLine);
    KeySet keys;

    std::optional<std::string> failure;
    // Attributes go into the shared table as each source is read, before the outcome of the reload
    // is known.
    if (!loadListFile(keys, plan.file, settings.*plan.fileConversion, attributes))
        failure = openFailure(plan.fileFailure, plan.file);
    const std::string& url = kind == ListStore::White ? s.whiteUrl : s.blackUrl;
    // A source is tried only while every earlier one succeeded, so the first failure is the one
    // reported.
    if (!failure && !url.empty()) {
        HttpClient::saveHttpFile(url, plan.networkFile, EndAtStop::Yes);  // a failed download leaves the previous file
        if (!loadListFile(keys, plan.networkFile, settings.*plan.networkConversion, attributes))
            failure = openFailure(plan.networkFailure, plan.networkFile);
    }
    // Up to two database queries feed the white list and one feeds the black list. Each runs only
    // when it is enabled and both its query and its connection string are set.
    if (kind == ListStore::White) {
        if (!failure && s.enableWhite && !s.sqlWhite.empty() && !s.whiteDb.empty() &&
            !loadListFromDatabase(keys, s.sqlWhite, s.whiteDb, settings.whiteDb, attributes))
            failure = "获取数据库白名单失败\n";
        if (!failure && s.enableWhite2 && !s.sqlWhite2.empty() && !s.whiteDb2.empty() &&
            !loadListFromDatabase(keys, s.sqlWhite2, s.whiteDb2, settings.whiteDb2, attributes))
            failure = "获取数据库白名单2失败\n";
    } else if (!failure && s.enableBlack && !s.sqlBlack.empty() && !s.blackDb.empty() &&
               !loadListFromDatabase(keys, s.sqlBlack, s.blackDb, settings.blackDb, attributes)) {
        failure = "获取数据库黑名单失败\n";
    }

    // On failure the keys collected so far are dropped, and the store is told of the failure
    // instead of being given a list.
    if (failure) {
        logLine("%s", failure->c_str());
        store_.reloadFailed(kind);
        playSound("./error.wav");
    } else {
        // The running file is written before publishing, one key per line ending in CRLF, in the
        // set's sorted order.
        writeRunningFile(plan.runningFile, keys);
        store_.publish(kind, std::move(keys));
    }
    logLine("%s", plan.doneLine);
    return !failure;
}

}  // namespace tolvane::lists
