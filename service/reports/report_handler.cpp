/*
 * Handles the reports controllers send in envelopes, choosing the work by envelope kind.
 * handleReport builds one ReplyTarget from the message's source and the settings, then answers:
 * uploaded records are parsed, perhaps stored, and acknowledged; connection checks, time requests
 * and rights messages get answer frames; a signal change from an unset clock gets the time; a
 * device application message may get a board id. Unknown kinds are counted and may be saved.
 * Rights belong to rights_, storage to store_, and board ids to the config file, used under
 * boardIdLock_.
 */
#include "service/reports/report_handler.h"

#include <cstdio>
#include <cstdlib>

#include "service/messages/swipe_parse.h"
#include "service/observe/failure_counts.h"
#include "service/reports/board_id_command.h"
#include "utility/log/capped_folder.h"
#include "utility/log/run_log.h"
#include "utility/log/text_file.h"
#include "utility/log/time_text.h"
#include "utility/photo/photo_store.h"
#include "utility/tables/code_tables.h"
#include "utility/text/file_name.h"
#include "utility/text/text_split.h"

namespace tolvane::reports {

using lists::GlobalIdRegistry;
using lists::ListStore;
using messages::parseSwipe;
using protocol::EnvelopeView;
using protocol::kCardRecord;
using protocol::kConnectionCheck;
using protocol::kDeviceApplication;
using protocol::kEventLog;
using protocol::kIdCardRecord;
using protocol::kOperationLog;
using protocol::kRightsRequest;
using protocol::kRightsResult;
using protocol::kSignalChange;
using protocol::kTimeRequest;
using routing::logMessageClosingLine;
using store::RecordOrigin;
using store::RecordStore;
using transport::QueuedMessage;
using transport::ReplyTarget;
using transport::kRouteAdminPort;
using transport::kRouteRegistered;
using transport::kRouteRegisteredOrDirect;
using transport::sendCheckAnswer;
using transport::sendRecordAck;
using transport::sendTextCommand;
using transport::sendTime;

namespace {

constexpr std::uint8_t kRecordAck = 0x44;
constexpr std::uint8_t kRightsAnswer = 0x56;
constexpr std::uint8_t kRightsResultAnswer = 0x58;

// A signal change from a clock that says 2014 or earlier comes from a
// controller that lost its time.
constexpr long kLastYearOfUnsetClocks = 2014;

bool isRecordUpload(std::uint8_t kind) {
    return kind == kEventLog || kind == kCardRecord || kind == kIdCardRecord || kind == kOperationLog;
}

// "rawId=" followed by the number 1: a board that has no id yet.
bool asksForBoardId(const std::string& text) {
    const std::size_t at = text.find("rawId=");
    // strtol reads from just after the six characters, so "rawId=1" and "rawId=01" ask and
    // "rawId=12" does not.
    return at != std::string::npos && std::strtol(text.c_str() + at + 6, nullptr, 10) == 1;
}

}  // namespace

AsyncReportHandler::AsyncReportHandler(ReportSettings settings, ListStore& lists, GlobalIdRegistry& globalIds,
                                       RightsRequests& rights, RecordStore* store, Speaker speaker,
                                       std::string configPath)
    : settings_(std::move(settings)), personLookup_(lists), globalIds_(globalIds), rights_(rights), store_(store),
      speaker_(std::move(speaker)), configPath_(std::move(configPath)) {}

void AsyncReportHandler::handleReport(const EnvelopeView& envelope, const QueuedMessage& message) {
    const std::uint8_t kind = envelope.kind;
    logLine(isRecordUpload(kind) ? "-------------------------异步消息--------------------------\n"
                                 : "-------------------------同步消息--------------------------\n");
    ReplyTarget target;
    target.address = message.source;
    // kRouteRegisteredOrDirect for UDP, kRouteRegistered otherwise.
    target.route = message.fromUdp ? kRouteRegisteredOrDirect : kRouteRegistered;
    target.adminPort = settings_.deviceAdminPort;
    target.devVersion = settings_.devVersion;
    const std::string text(envelope.body);

    switch (kind) {
    case kEventLog:
    case kCardRecord:
    case kIdCardRecord:
    case kOperationLog:
        handleUploadedRecord(envelope, message, target);
        break;
    case kConnectionCheck:
        logLine("连接检查：%s\n", text.c_str());
        sendCheckAnswer(target);
        // The answer goes out before the id in the text is registered.
        globalIds_.registerGlobalId(text);
        break;
    case kDeviceApplication:
        logLine("设备应用消息：%s\n", text.c_str());
        if (settings_.boardIdsEnabled && asksForBoardId(text)) allocateBoardId(message);
        break;
    case kSignalChange: {
        logLine("信号变化消息：%s\n", text.c_str());
        std::vector<std::string> items = splitText(text, "|", {false, true});
        // The padding makes a missing third field parse as 0, which also gets the time; a field
        // starting "2013" reads as 2013.
        if (items.size() < 3) items.resize(3);
        if (std::strtol(items[2].c_str(), nullptr, 10) <= kLastYearOfUnsetClocks) sendTime(target);
        break;
    }
    case kRightsRequest: {
        logLine("权限同步请求：%s\n", text.c_str());
        std::optional<std::string> block = rights_.answerRightsRequest(text);
        // Nothing is sent when rights_ gives no block or an empty one.
        if (block && !block->empty()) sendRecordAck(target, kRightsAnswer, envelope.value, *block);
        break;
    }
    case kRightsResult: {
        logLine("权限同步结果：%s\n", text.c_str());
        const int code = rights_.takeRightsResult(text);
        if (code >= 0) {
            // A negative code sends nothing; codes above 255 are answered as 1 and others as
            // themselves, so 300 gives 1 and 7 gives 7.
            const char answer = static_cast<char>(code > 255 ? 1 : code);
            sendRecordAck(target, kRightsResultAnswer, envelope.value, std::string_view(&answer, 1));
        }
        break;
    }
    case kTimeRequest:
        logLine("设备授时请求：设备时间=%s，电脑当前时间=%s\n", text.c_str(),
                timeText("%Y-%m-%d %H:%M:%S", false).c_str());
        sendTime(target);
        break;
    default:
        logLine("-------------------------未知上报--------------------------\n");
        observe::failureCounts().badMessage(observe::BadMessageKind::UnknownReport);
        saveUnknownReport(message);
        break;
    }
    logMessageClosingLine();
}

void AsyncReportHandler::handleUploadedRecord(const EnvelopeView& envelope, const QueuedMessage& message,
                                              const ReplyTarget& target) {
    // The parse's verdict does not matter here: the controller has the record
    // either way and waits for the acknowledgement.
    std::string idPhoto;
    SwipeRecord record = parseSwipe(envelope.body, message.sourceText, personLookup_, message.fromHttp,
                                    settings_.parse, message.sequence, &idPhoto);
    // Before the record is kept: the store takes the photo from ./img with it.
    if (!idPhoto.empty()) parseImage(record.cardNo, idPhoto, std::string(), false);
    const unsigned flag = envelope.value;
    switch (envelope.kind) {
    case kEventLog:
        logLine("异步详细信息：记录标志=%010u,设备=%s,事件变化日志,%s\n", flag, record.info.c_str(),
                record.cardNo.c_str());
        break;
    case kCardRecord:
        logLine("异步详细信息：记录标志=%010u,设备=%s,条码及卡号=%s\n", flag, record.info.c_str(),
                record.cardNo.c_str());
        break;
    case kIdCardRecord:
        logLine("异步详细信息：记录标志=%010u,设备=%s,身份证信息=%s,%s\n", flag, record.info.c_str(),
                record.cardNo.c_str(), record.name.c_str());
        break;
    default:
        logLine("异步详细信息：记录标志=%010u,设备=%s,操作日志,%s\n", flag, record.info.c_str(),
                operationText(std::strtol(record.cardNo.c_str(), nullptr, 10)).c_str());
        break;
    }
    // The controller forgets what is acknowledged: a record to keep is kept
    // first, and one the store could not take is not acknowledged.
    bool kept = true;
    // Event and operation logs are never stored, so they, like records with no store_ or no
    // copies, are acknowledged with kept still true.
    if (envelope.kind == kCardRecord || envelope.kind == kIdCardRecord) {
        // Kept together: a copy kept alone would be kept again with the
        // controller's resend of the record.
        const std::vector<SwipeRecord> copies = uploadedRecordCopies(record, envelope.kind);
        if (store_ && !copies.empty()) kept = store_->saveRecords(copies, message.sequence, RecordOrigin::Uploaded);
    }
    if (kept) sendRecordAck(target, kRecordAck, envelope.value, {});
    // observer_ hears of every record, with whether it was acknowledged.
    if (observer_) observer_->reportReceived(record, kept);
}

std::vector<SwipeRecord> AsyncReportHandler::uploadedRecordCopies(SwipeRecord record, std::uint8_t kind) const {
    std::vector<SwipeRecord> copies;
    // Read from the config file for each record: 1 keeps every record, 2 only those with ackNo 1,
    // any other value none.
    const int saving = uploadedRecordSaving(configPath_);
    if (saving == 1 || (saving == 2 && record.ackNo == 1)) {
        // Set on record itself, so the app2 copy below carries the receive time too.
        record.extraText = timeText("异步日志接收于%Y-%m-%d %H:%M:%S", false);
        copies.push_back(record);
    }
    // appId 2 adds a copy of card records whatever the saving setting, so a card record can be
    // stored twice.
    if (kind == kCardRecord && settings_.appId == 2) {
        logVerbose("DEBUG：app2保存记录\n");
        copies.push_back(record);
    }
    return copies;
}

void AsyncReportHandler::allocateBoardId(const QueuedMessage& message) {
    // Held through reading, storing and sending, so two concurrent requests cannot take the same
    // last id.
    std::lock_guard<std::mutex> guard(boardIdLock_);
    // One past the last id stored in the config file.
    const int id = lastBoardId(configPath_) + 1;
    std::optional<std::string> command = boardIdCommand(settings_.boardIdCommand, id);
    if (!command) {
        logLine("错误：板号指令模板无效，只允许两个整数转换：%s\n", settings_.boardIdCommand.c_str());
        return;
    }
    // Without the count written back every later board would get this id too.
    if (!storeLastBoardId(id, configPath_)) {
        logLine("错误：保存板号%d失败，不分配板号\n", id);
        return;
    }
    ReplyTarget target;
    target.address = message.source;
    target.route = kRouteAdminPort;
    // Sent on the board-id command port via kRouteAdminPort, not on the report's route.
    target.adminPort = settings_.boardIdCommandPort;
    target.devVersion = settings_.devVersion;
    sendTextCommand(target, *command);
    logLine("自动设置了IP地址为%s的设备的出厂板号=%d,指令=%s\n", message.sourceText.c_str(), id, command->c_str());
    char spoken[32];
    // Zero-padded to five digits: id 42 is spoken as "分配了00042".
    std::snprintf(spoken, sizeof spoken, "分配了%05d", id);
    if (speaker_) speaker_(spoken);
}

void AsyncReportHandler::saveUnknownReport(const QueuedMessage& message) const {
    if (!settings_.saveBadPackages) return;
    char name[80];
    // Named by sequence in eight digits: sequence 7 gives "msg-00000007-bad(unknown).bin", written
    // under ./xml within badFileCaps.
    std::snprintf(name, sizeof name, "msg-%08d-bad(unknown).bin", message.sequence);
    CappedFolder::badFiles("./xml").write(name, message.data, settings_.badFileCaps);
}

}  // namespace tolvane::reports
