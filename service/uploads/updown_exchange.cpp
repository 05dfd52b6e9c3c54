/*
 * Runs the updown exchange of one cycle. run pages the user list down into the white-list file,
 * then uploads the stored records. downloadPage and uploadRecords each reload the settings, open
 * their own connection, pause through the injected Environment, then talk to the server. The
 * download index is saved only after a page's lines were appended. The upload cursor is a receive
 * time plus the count already sent at that second, saved after each answered message. The next
 * call reads both back from the settings.
 */
#include "service/uploads/updown_exchange.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "service/observe/failure_counts.h"
#include "service/store/record_loader.h"
#include "service/uploads/updown_connection.h"
#include "service/uploads/updown_settings.h"
#include "utility/log/run_log.h"
#include "utility/log/text_file.h"
#include "utility/process/running_flag.h"
#include "utility/text/charset.h"
#include "utility/text/file_name.h"

namespace tolvane::uploads {

using store::loadRecordsWith;

namespace {

// Taken through Environment::pause, so the service pause can end early on stop and a test can skip
// it.
const auto kPauseBeforeExchange = std::chrono::milliseconds(2000);

// The server could not be reached, did not answer, answered garbage or an error.
void countExchangeFailure() { observe::failureCounts().uploadFailed(observe::UploadKind::Updown); }

bool appendLines(const std::string& path, const std::string& lines) {
    // "ab" appends, so each page adds to the lines of earlier pages.
    if (writeTextFile(path, lines, "ab", WriteFailure::LeftToCaller)) return true;
    logLine("打开白名单.txt失败\n");
    return false;
}

}  // namespace

UpdownExchange::UpdownExchange(Environment environment, std::string configPath, std::string whiteListFile)
    : environment_(std::move(environment)),
      configPath_(std::move(configPath)),
      whiteListFile_(std::move(whiteListFile)) {}

void UpdownExchange::run() {
    // Checked here and again in each step, since both reload the settings.
    if (!loadUpdownSettings(configPath_).enabled) return;
    // A server that keeps paging must not hold up the stop.
    while (serviceRunning()) {
        Page page = downloadPage();
        // Only connect failures and unrecognised replies give -1; no reply or an error code comes
        // back as result 0 and ends the loop below.
        if (page.result < 0) {
            logLine("下载白名单失败，信息=%s\n", page.error.c_str());
            break;
        }
        if (!page.users.empty()) {
            // The cursor moves only once the users it passes are in the file.
            if (!appendLines(whiteListFile_, updownWhiteListLines(page.users))) break;
            // downloadPage reloads the settings, so the next page is requested from the index
            // saved here.
            saveUpdownIndex(page.largestUserId, configPath_);
        }
        if (page.result == 0) break;
    }
    if (serviceRunning()) uploadRecords();
}

UpdownExchange::Page UpdownExchange::downloadPage() {
    Page page;
    const UpdownSettings settings = loadUpdownSettings(configPath_);
    if (!settings.enabled) return page;
    logLine("从服务器下载白名单\n");
    UpdownConnection connection(settings.ip, settings.port, settings.timeoutSeconds);
    if (!connection.connected()) {
        logLine("failed to connect updown server\n");
        countExchangeFailure();
        page.result = -1;
        return page;
    }
    environment_.pause(kPauseBeforeExchange);
    std::optional<std::string> reply = connection.exchange(updownDownloadRequest(settings.index, settings.perCount));
    if (!reply) {
        logLine("上传记录失败，没有返回数据\n");
        countExchangeFailure();
        return page;
    }
    UpdownDownloadReply parsed = parseUpdownDownloadReply(*reply);
    if (!parsed.recognised) {
        logLine("message format error\n");
        countExchangeFailure();
        page.result = -1;
        return page;
    }
    // The parser returns before the users on an error code, so this page comes back with no users
    // and result 0.
    if (parsed.errorCode != 0) {
        page.error = parsed.errorMessage;
        countExchangeFailure();
    }
    // Users up to the index came with earlier pages: a server that repeats a
    // page, or goes back, must neither make the list grow forever nor move
    // the index back.
    parsed.users.erase(std::remove_if(parsed.users.begin(), parsed.users.end(),
                                      [&](const UpdownUser& user) { return user.userId <= settings.index; }),
                       parsed.users.end());
    if (parsed.users.empty()) return page;
    for (const UpdownUser& user : parsed.users) page.largestUserId = std::max(page.largestUserId, user.userId);
    page.users = std::move(parsed.users);
    // The largest user id is compared with TOTALRECORD. With a total of 500, a page ending at id
    // 200 asks for another; a page reaching 501 ends the paging.
    page.result = page.largestUserId <= parsed.totalRecord ? 1 : 0;
    return page;
}

void UpdownExchange::uploadRecords() {
    const UpdownSettings settings = loadUpdownSettings(configPath_);
    if (!settings.enabled) return;
    logLine("向服务器上传记录\n");
    std::vector<SwipeRecord> records =
        environment_.loadRecords(settings.recordQuery, settings.lastUploadTime, environment_.nowText());
    // "%Y-%m-%d %H:%M:%S" texts sort as times when compared as strings; the stable sort keeps the
    // loader's order within one second.
    std::stable_sort(records.begin(), records.end(),
                     [](const SwipeRecord& a, const SwipeRecord& b) { return a.recvTimeText < b.recvTimeText; });
    // The query starts at the cursor's second, whose first records went last time.
    std::string cursor = settings.lastUploadTime;
    int sentAtCursor = settings.sentAtLastUploadTime;
    // The first sentAtCursor records at the cursor's second were sent before. With 3 sent at time
    // T, the first three records at T are dropped and a fourth is kept; skip-- runs only for
    // records at T.
    int skip = cursor.empty() ? 0 : sentAtCursor;
    records.erase(std::remove_if(records.begin(), records.end(),
                                 [&](const SwipeRecord& r) { return r.recvTimeText == cursor && skip-- > 0; }),
                  records.end());
    if (records.empty()) return;

    UpdownConnection connection(settings.ip, settings.port, settings.timeoutSeconds);
    if (!connection.connected()) {
        logLine("failed to connect updown server\n");
        countExchangeFailure();
        return;
    }
    environment_.pause(kPauseBeforeExchange);
    const std::size_t total = records.size();
    // A count of 0 or less still sends one record per message.
    const std::size_t perMessage = static_cast<std::size_t>(std::max(1, settings.uploadPerCount));
    // The size of an empty message in UTF-8, the form exchange sends; each element adds its own
    // UTF-8 bytes to it.
    const std::size_t frame = gbkToUtf8(updownUploadMessage(total, {})).size();
    std::size_t next = 0;
    while (next < records.size()) {
        std::vector<std::string> elements;
        std::size_t size = frame;
        std::string messageCursor = cursor;
        int messageSentAtCursor = sentAtCursor;
        for (; next < records.size() && elements.size() < perMessage; ++next) {
            const SwipeRecord& r = records[next];
            std::string element = updownRecordElement(updownPassRecord(r.extraText, r.cardNo, r.recvTimeText));
            const std::size_t bytes = gbkToUtf8(element).size();
            // When the record does not fit, a message that already has elements ends here and the
            // record opens the next one. A record that fits in no message is logged and skipped,
            // and it still counts as passed when the cursor is saved.
            if (size + bytes > kUpdownMessageLimit) {
                if (!elements.empty()) break;  // the next message takes it
                logLine("updown record too long to send, card=%s\n", r.cardNo.c_str());
                continue;
            }
            size += bytes;
            elements.push_back(std::move(element));
            // Records are sorted, so a receive time is never below the cursor. With cursor T and 2
            // sent, a message with one more at T gives T and 3; two more at a later T2 then give
            // T2 and 2.
            if (r.recvTimeText > messageCursor) {
                messageCursor = r.recvTimeText;
                messageSentAtCursor = 1;
            } else if (r.recvTimeText == messageCursor) {
                ++messageSentAtCursor;
            }
        }
        // Every record tried was too long; next has moved on, so the loop goes on with the rest.
        if (elements.empty()) continue;
        // RECORDCOUNT carries the total of the whole upload in every message, not the number of
        // elements in this one.
        std::optional<std::string> reply = connection.exchange(updownUploadMessage(total, elements));
        if (!reply) {
            logLine("上传记录失败，没有返回数据\n");
            countExchangeFailure();
            return;
        }
        UpdownUploadReply parsed = parseUpdownUploadReply(*reply);
        if (!parsed.recognised) {
            logLine("message format error\n");
            countExchangeFailure();
            return;
        }
        // An error code is logged and counted, but the message counts as answered and the cursor
        // still moves past it.
        if (parsed.errorCode != 0) {
            logLine("上传记录失败，信息=%s\n", parsed.errorMessage.c_str());
            countExchangeFailure();
        }
        cursor = messageCursor;
        sentAtCursor = messageSentAtCursor;
        // Saved after every answered message, so a failure later in the loop resends only the
        // unanswered messages.
        saveUpdownUploadCursor(cursor, sentAtCursor, configPath_);
    }
}

UpdownExchange::Environment serviceUpdownEnvironment() {
    UpdownExchange::Environment environment;
    environment.pause = [](std::chrono::milliseconds pause) { pauseWhileRunning(pause); };
    environment.loadRecords = [](const std::string& query, const std::string& from, const std::string& to) {
        // The loader's last two arguments are passed empty.
        return loadRecordsWith(query, from, to, "", "");
    };
    environment.nowText = [] {
        char text[32];
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        ::localtime_r(&now, &local);
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
        return std::string(text);
    };
    return environment;
}

}  // namespace tolvane::uploads
