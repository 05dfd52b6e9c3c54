/*
 * Logs and dispatches one datagram. While disabled it only logs each sender at a throttled rate
 * and answers nothing. Otherwise a 49-byte check goes to check, and any other frame of at least 33
 * bytes is switched on the command byte at offset 28. Checks read and write cards through
 * AntibackFiles, while add and delete also flush before answering. An empty return tells the
 * endpoint to send nothing, which is how short, unknown or failed requests go unanswered.
 */
#include "service/antipassback/antiback_service.h"

#include "service/protocol/command_frames.h"
#include "service/transport/message_sequence.h"
#include "utility/log/run_log.h"

namespace tolvane::antipassback {

using protocol::buildAntibackAnswerFrame;
using transport::nextMessageSequence;

namespace {

const char* const kBanner = "---------------------反潜回及余次服务----------------------\n";

void logDashes() { logLine("%s\n\n", std::string(59, '-').c_str()); }

// Every answer built here passes 0 as the result byte; only check passes its decision there.
std::string answer(std::uint8_t command, std::string_view data = {}) {
    return buildAntibackAnswerFrame(command, 0, data);
}

}  // namespace

std::string AntibackService::handle(std::string_view datagram, const std::string& sourceText,
                                    const std::optional<Address>& arrivedOn, std::time_t now) {
    if (!settings_.enabled) {
        // allow is keyed by the sender's text and the time, so a flood from one sender is logged
        // at most once per interval while other senders still show.
        if (!ignoredSenders_.allow(sourceText, now)) return {};
        logLine("%s", kBanner);
        logLine("来自 %s 的搜索/验证请求被忽略。服务未启用\n", sourceText.c_str());
        logDashes();
        return {};
    }
    logLine("网络通信：第%d个网络消息包：(len=%d)\n", nextMessageSequence(), static_cast<int>(datagram.size()));
    logLine("%s", kBanner);

    // The exact check form is tried first, ahead of the general size check. A frame with the check
    // command but another size reaches the switch and is logged as unsupported.
    if (auto request = parsePassageRequest(datagram)) return check(*request);

    if (datagram.size() < antiback::kMinRequestSize) {
        logLine("反潜回及余次服务：来自 %s 的数据包过短(len=%d)，已忽略\n", sourceText.c_str(),
                static_cast<int>(datagram.size()));
        return {};
    }
    const auto command = static_cast<std::uint8_t>(datagram[antiback::kCommandOffset]);
    if (isVerbose())
        logLine("接收到命令字=%d，长度=%d\n", command, static_cast<int>(datagram.size()));
    switch (command) {
    case antiback::kSearch:
        logLine("搜索设备\n");
        return search(arrivedOn);
    case antiback::kSaveConfig:
        logLine("保存配置\n");
        return saveConfig(datagram);
    case antiback::kAddRight:
        logLine("添加权限\n");
        return addRight(datagram);
    case antiback::kDeleteRight:
        return deleteRight(datagram);
    case antiback::kClearRights:
        logLine("清空权限\n");
        // Clear rights is acknowledged, but no card is changed.
        return answer(command);
    case antiback::kGetTime:
        logLine("获取时间\n");
        return getTime(now);
    default:
        logLine("不支持的命令字%d(0x%02x)\n", command, command);
        return {};
    }
}

std::string AntibackService::check(const PassageRequest& request) {
    const std::string key = antibackCardKey(request.high, request.low, settings_.force3ByteCard);
    PassageDecision decision = decidePassage(files_.position(key), files_.remaining(key), request.direction,
                                             settings_.reduceIn, settings_.reduceOut);
    bool stored = true;
    // The setter sits left of &&, so both writes are attempted even when the first fails. The
    // answer below is sent either way.
    if (decision.newPosition) stored = files_.setPosition(key, *decision.newPosition) && stored;
    if (decision.newRemaining) stored = files_.setRemaining(key, *decision.newRemaining) && stored;
    long heldBack = 0;
    // The controller is waiting at the door: the answer stands, the complaint is kept short.
    if (!stored && checkWriteComplaints_.allow(std::time(nullptr), heldBack))
        logLine("错误：反潜回及余次服务未能写入卡号%s的状态（此前另有%ld次未记）\n", key.c_str(), heldBack);
    logLine("卡号%s %s %s,余次=%d\n", key.c_str(), request.direction == antiback::kEntry ? "进入" : "离开",
            decision.result == antiback::kAllowed ? "成功" : "失败", decision.remainingAfter);
    logDashes();
    // The result byte carries the decision: 0 allowed, 3 no passages left or 11 refused.
    return buildAntibackAnswerFrame(antiback::kCheck, static_cast<std::uint8_t>(decision.result), {});
}

std::string AntibackService::search(const std::optional<Address>& arrivedOn) {
    // When no stored block of exactly 192 bytes can be read, the built-in block is used.
    std::optional<std::string> block = files_.configBlock();
    return answer(antiback::kSearch, searchAnswerData(block ? *block : builtInConfigBlock(), arrivedOn));
}

std::string AntibackService::saveConfig(std::string_view datagram) {
    if (datagram.size() < antiback::kSaveRequestSize) {
        logLine("反潜回及余次服务：保存配置的数据包过短(len=%d)，未保存\n", static_cast<int>(datagram.size()));
        return {};
    }
    // The 192 bytes at offset 32 are rewritten by blockToKeep before they are stored; a failed
    // write sends no answer, so the tool sees no acknowledgement.
    if (!files_.keepConfigBlock(blockToKeep(datagram.substr(antiback::kBlockOffset, antiback::kConfigBlockSize)))) {
        logLine("错误：反潜回及余次服务未能写入%s，配置未保存\n", files_.configBlockPath().c_str());
        return {};
    }
    return answer(antiback::kSaveConfig);
}

std::string AntibackService::addRight(std::string_view datagram) {
    auto record = parseRightRecord(datagram);
    if (!record) {
        logLine("反潜回及余次服务：添加权限的数据包过短(len=%d)，未添加\n", static_cast<int>(datagram.size()));
        return {};
    }
    const std::string key = antibackCardKey(record->high, record->low, settings_.force3ByteCard);
    // An add resets the position to free and sets the count from the record. The answer waits
    // until flush succeeds.
    if (!files_.setPosition(key, antiback::kFree) || !files_.setRemaining(key, record->remaining) ||
        !files_.flush()) {
        logLine("错误：反潜回及余次服务未能写入卡号%s的权限，未添加\n", key.c_str());
        return {};
    }
    return answer(antiback::kAddRight);
}

std::string AntibackService::deleteRight(std::string_view datagram) {
    auto record = parseRightRecord(datagram);
    if (!record) {
        logLine("反潜回及余次服务：删除权限的数据包过短(len=%d)，未删除\n", static_cast<int>(datagram.size()));
        return {};
    }
    logLine("删除权限high=%ld,low=%ld\n", static_cast<long>(record->high), static_cast<long>(record->low));
    const std::string key = antibackCardKey(record->high, record->low, settings_.force3ByteCard);
    // A delete stores position -1 and count 0. Position -1 refuses every direction, and because it
    // is not a passage-only position the card is never chosen for eviction.
    if (!files_.setPosition(key, antiback::kDeleted) || !files_.setRemaining(key, 0) || !files_.flush()) {
        logLine("错误：反潜回及余次服务未能写入卡号%s的权限，未删除\n", key.c_str());
        return {};
    }
    return answer(antiback::kDeleteRight);
}

std::string AntibackService::getTime(std::time_t now) {
    std::tm local{};
    // localtime_r fills the caller's tm, so no shared static result is used.
    localtime_r(&now, &local);
    return answer(antiback::kGetTime, timeBytes(local));
}

}  // namespace tolvane::antipassback
