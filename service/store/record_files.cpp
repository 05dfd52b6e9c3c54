/*
 * Writes a swipe record to local files: one numbered XML file per record, filled from a checked
 * text template, or the record's text appended to a file named by its time and message sequence.
 * The monitor file is written under a per-thread temporary name and then renamed. After a failed
 * open, the data folder or ./tmp is created for later writes.
 */
#include "service/store/record_files.h"

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "utility/text/text_template.h"
#include "utility/log/run_log.h"
#include "utility/log/text_file.h"
#include "utility/process/thread_id.h"
#include "utility/text/file_name.h"

namespace tolvane::store {

namespace {

constexpr std::size_t kXmlTexts = 13;
// kXmlTexts is how many record fields go to the template, and isSafeTextTemplate checks against
// it; content longer than kXmlLimit bytes is cut to that length.
constexpr std::size_t kXmlLimit = 10239;

std::atomic<int> xmlFileCounter{0};

void reportOpenFailure(const std::string& path, const RecordStoreSettings& settings) {
    logLine("错误：打开文件失败=%s\n", path.c_str());
    if (!settings.dataDirectory.empty()) makeDirectory(settings.dataDirectory);
}

}  // namespace

void writeRecordFile(const SwipeRecord& r, const RecordStoreSettings& settings, int messageSequence) {
    char name[256];
    if (settings.format == "xml") {
        // Logged once per process: exchange returns the earlier value, so only the first caller to
        // set it logs.
        static std::atomic<bool> badTemplateReported{false};
        if (!isSafeTextTemplate(settings.xmlFormat, kXmlTexts)) {
            if (!badTemplateReported.exchange(true))
                logLine("错误：xmlFormat 只能使用字符串转换（%%s、%%-10s、%%.8s等，最多%d个）和 %%%%，不写XML记录文件\n", static_cast<int>(kXmlTexts));
            return;
        }
        // The counter only grows, so two records with the same compact time still get distinct
        // names, such as ...-00001.xml and ...-00002.xml.
        std::snprintf(name, sizeof name, "%s-%05d.xml", r.recvTimeCompact.c_str(), ++xmlFileCounter);
        std::string content = fillTextTemplate(
            settings.xmlFormat, {r.recvTimeText, r.name, r.gender, r.ethnicGroup, r.birthDate, r.address, r.cardNo,
                                 r.authority, r.validFrom, r.validTo, r.info, r.resultText, r.openKind});
        if (content.size() > kXmlLimit) content.resize(kXmlLimit);
        const std::string path = settings.dataDirectory + name;
        if (!writeTextFile(path, content, "wb", WriteFailure::LeftToCaller)) reportOpenFailure(path, settings);
    } else if (settings.format == "txt") {
        std::snprintf(name, sizeof name, "%s-%08d.txt", r.recvTimeCompact.c_str(), messageSequence);
        const std::string path = settings.dataDirectory + name;
        if (!writeTextFile(path, r.renderText(), "ab", WriteFailure::LeftToCaller)) reportOpenFailure(path, settings);
    }
}

void writeMonitorFile(const SwipeRecord& record) {
    const std::string temporary = "./tmp/" + std::to_string(currentThreadId()) + ".txt";
    // A part must not replace the monitor file.
    if (!writeTextFile(temporary, record.renderText(), "wb", WriteFailure::LeftToCaller)) {
        logLine("打开消息文件失败%d", errno);
        makeDirectory("./tmp");
        return;
    }
    renameFile(temporary, "./msg.txt");
}

}  // namespace tolvane::store
