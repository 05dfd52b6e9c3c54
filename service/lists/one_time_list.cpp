/*
 * Turns a downloaded one-time white list into controller rights jobs. refreshOneTimeWhiteList
 * rotates the previous list file to a backup and downloads the new one; only when the text changed
 * does it compare the two number sets. oneTimeListNumbers extracts the numbers and
 * oneTimeRightsJobs renders one record per removed or added number. The job text is saved to a
 * time-named history file and appended to each listed controller's job file.
 */
#include "service/lists/one_time_list.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>

#include "service/rights/rights_job_files.h"
#include "utility/text/text_template.h"
#include "utility/http/http_client.h"
#include "utility/log/run_log.h"
#include "utility/log/text_file.h"
#include "utility/log/time_text.h"
#include "utility/text/file_name.h"
#include "utility/text/text_split.h"

namespace tolvane::lists {

using rights::appendRightsJob;
using rights::kRightsJobFolder;

namespace {

const char* const kListFile = "一次性网络白名单.txt";
const char* const kBackupFile = "一次性网络白名单.bak";


// What controllers read as revoked: an expiry already past.
const char* const kRevokedExpiry = "2020-01-01 00:00:00";

// One bracketed record per number: serial 2 marks a removal and 1 an addition, and only the number
// and expiry vary.
std::string rightsRecord(int serial, const std::string& number, const std::string& expiry) {
    return "【序号=" + std::to_string(serial) + ";卡号=" + number + ";生效时间=2000-01-01 00:00:00;失效时间=" + expiry +
           ";时段=0;读头=255;次数余额=65535;位置=未知;"
           "类型=0;反潜回=0;包裹=0;欠费=0;用户标志1=0;用户标志2=0;用户标志3=0;】\n";
}

}  // namespace

std::set<std::string> oneTimeListNumbers(const std::string& text) {
    std::set<std::string> numbers;
    for (const std::string& token : splitText(text, "<>, \r\n"))
        if (std::strtoull(token.c_str(), nullptr, 10) > 0) numbers.insert(token);
    return numbers;
}

std::string oneTimeRightsJobs(const std::set<std::string>& removed, const std::set<std::string>& added,
                              const std::string& addedExpiry) {
    std::string text;
    for (const std::string& number : removed) text += rightsRecord(2, number, kRevokedExpiry);
    for (const std::string& number : added) text += rightsRecord(1, number, addedExpiry);
    return text;
}

void refreshOneTimeWhiteList(const OneTimeListSettings& settings) {
    const std::string& code = settings.code;
    if (code.empty()) {
        logLine("app2没有配置机器码\n");
        return;
    }
    if (!isSafeTextTemplate(settings.urlTemplate, 1)) {
        logLine("错误：app2/white-url 只能使用字符串转换（%%s、%%-10s、%%.8s等，最多1个）和 %%%%，不下载一次性网络白名单\n");
        return;
    }
    const std::string url = fillTextTemplate(settings.urlTemplate, {code});
    if (url.empty()) return;

    // The old list becomes the backup, so after the download the backup holds the previous text,
    // both to compare against and to restore.
    removeFile(kBackupFile);
    renameFile(kListFile, kBackupFile);
    HttpClient::saveHttpFile(url, kListFile, EndAtStop::Yes);
    const std::string fresh = readWholeFile(kListFile);
    const std::string previous = readWholeFile(kBackupFile);
    if (fresh.empty()) {
        logLine("一次性网络白名单下载失败\n");
        removeFile(kListFile);
        // A failed or empty download puts the previous text back, so the next run compares against
        // it again.
        if (fileExists(kBackupFile)) writeTextFile(kListFile, previous, "wb");
        return;
    }
    if (fresh == previous) {
        logLine("一次性网络白名单没有变化\n");
        return;
    }
    logLine("一次性网络白名单需要更新\n");

    const std::set<std::string> oldNumbers = oneTimeListNumbers(previous), newNumbers = oneTimeListNumbers(fresh);
    std::set<std::string> removed, added;
    // Both inputs are sorted sets, as set_difference needs: old {100, 200} and new {200, 300} give
    // removed {100} and added {300}.
    std::set_difference(oldNumbers.begin(), oldNumbers.end(), newNumbers.begin(), newNumbers.end(),
                        std::inserter(removed, removed.end()));
    std::set_difference(newNumbers.begin(), newNumbers.end(), oldNumbers.begin(), oldNumbers.end(),
                        std::inserter(added, added.end()));
    const std::string jobs = oneTimeRightsJobs(removed, added, settings.cardExpiry);

    makeDirectory(kRightsJobFolder);
    const std::string history = std::string(kRightsJobFolder) + "/app2生成历史";
    makeDirectory(history);
    writeTextFile(history + "/" + timeText("%Y%m%d%H%M%S", false) + ".txt", jobs, "wb");
    for (const std::string& id : splitText(settings.globalIds, ";")) {
        // An id that fails the plain-name check gets no job; every other id gets the same job
        // text.
        if (!isPlainFileName(id)) continue;
        appendRightsJob(id, jobs);
    }
}

}  // namespace tolvane::lists
