#include "service/decision/swipe_decision.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <sys/time.h>

#include "service/decision/time_windows.h"
#include "utility/log/run_log.h"
#include "utility/log/time_text.h"

namespace {

bool startsWithAny(const std::string& number, const std::vector<std::string>& prefixes) {
    for (const std::string& prefix : prefixes)
        if (number.compare(0, prefix.size(), prefix) == 0) return true;
    return false;
}

void addResult(SwipeRecord& record, const std::string& item) { record.resultText += item + ";"; }

}  // namespace

bool RepeatTimes::allow(const std::string& number, std::time_t now, int seconds) {
    std::lock_guard<std::mutex> guard(lock_);
    const std::optional<std::time_t> last = passed_.last(number);
    if (last && now - *last < seconds) return false;
    passed_.set(number, now, seconds);
    return true;
}

std::size_t RepeatTimes::size() {
    std::lock_guard<std::mutex> guard(lock_);
    return passed_.size();
}

bool maskCovers(int mask, int direction) {
    if (direction == 1 || direction == 2) return (mask & direction) != 0;
    return mask == 3;
}

bool SwipeDecision::isBlack(const SwipeRecord& record) {
    if (record.cardNo.size() == 18 && startsWithAny(record.cardNo, s_.blackPrefixes)) {
        logLine("DEBUG：身份证号码前缀在黑名单前缀列表中\n");
        return true;
    }
    if (lists_.contains(ListStore::Black, record.cardNo)) {
        logLine("DEBUG：号码在黑名单列表中\n");
        return true;
    }
    return false;
}

bool SwipeDecision::verifyWhite(SwipeRecord& record, int& openCount) {
    if (s_.notAllowRepeatTime > 0 && !repeats_.allow(record.cardNo, actions_.now(), s_.notAllowRepeatTime)) {
        logLine("DEBUG：%d秒内不允许重复刷卡，验证失败\n", s_.notAllowRepeatTime);
        return false;
    }
    if (s_.appId == 1) {
        // The serial check decides alone.
        bool passed = false;
        std::optional<std::string> serial = online_.serialOf(record);
        if (!serial || serial->empty()) {
            logLine("DEBUG：根据卡号取业务流水失败\n");
        } else if (!usedSerials_) {
            passed = true;
        } else {
            switch (usedSerials_->claim(*serial)) {
            case SerialClaims::Claimed: passed = true; break;
            case SerialClaims::AlreadyUsed: logLine("DEBUG：当前流水已经使用，应用验证失败\n"); break;
            case SerialClaims::FileFailed: logLine("DEBUG：写已使用流水文件失败\n"); break;
            }
        }
        logLine(passed ? "DEBUG：应用白名单检查返回直接成功，验证通过\n" : "DEBUG：应用白名单检查返回直接失败，验证失败\n");
        return passed;
    }
    const std::shared_ptr<const KeySet> white = lists_.snapshot(ListStore::White);
    bool isWhite = false;
    if (s_.allowAllId && record.cardNo.size() == 18) {
        isWhite = true;
        logLine("DEBUG：所有身份证都算白名单，验证通过\n");
    }
    if (s_.allowAllIc) {
        isWhite = true;
        logLine("DEBUG：所有IC卡都算白名单，验证通过\n");
    }
    if (!record.cardNo.empty() && white->count(record.cardNo)) {
        isWhite = true;
        logLine("DEBUG：白名单中有当前卡号，验证通过\n");
        if (s_.fillNbr2Memo) record.extraText = lists_.attributes().get(record.cardNo, 1);
    }
    if (!record.name.empty() && white->count(record.name)) {
        isWhite = true;
        logLine("DEBUG：白名单中有当前姓名，验证通过\n");
    }
    if (record.cardNo.size() == 18 && startsWithAny(record.cardNo, s_.whitePrefixes)) {
        isWhite = true;
        logLine("DEBUG：身份证号码前缀在白名单前缀列表中\n");
    }
    if (!s_.onlineUrl.empty() || s_.app5Enabled) {
        if (std::optional<OnlineChecks::OnlineAnswer> online = online_.verifyOnline(record)) {
            if (online->passed) isWhite = true;
            if (s_.forwardOnlineReply && !online->reply.empty()) actions_.forwardOnlineReply(online->reply);
        }
    }
    if (s_.app4Enabled) {
        if (std::optional<OnlineChecks::IdentityPostAnswer> answer = online_.identityPost(record)) {
            if (answer->passed) {
                isWhite = true;
                openCount = answer->tickets;
            }
            const std::string lastFour = record.cardNo.size() > 4 ? record.cardNo.substr(record.cardNo.size() - 4)
                                                                  : record.cardNo;
            const std::string text = answer->kindText + "^2忽略^******" + lastFour + "^4忽略" +
                                     (answer->passed ? "^验证成功" : "^验证失败") + "^" + answer->message +
                                     "^7忽略^8忽略";
            actions_.showOnDisplay("65535|NOT-USED|3|2|0|3|" + text);
        }
    }
    if (s_.allowEffTime && isWhite) {
        timeval tv{actions_.now(), 0};
        const std::string now = timeText("%Y-%m-%d %H:%M:%S", false, tv);
        const std::string from = lists_.attributes().get(record.cardNo, 7);
        const std::string to = lists_.attributes().get(record.cardNo, 8);
        if ((!from.empty() && from > now) || (!to.empty() && to < now)) {
            isWhite = false;
            logLine("DEBUG：白名单有效期检查失败\n");
        }
    }
    return isWhite;
}

void SwipeDecision::addListMemo(SwipeRecord& record) {
    AttributeTable& attributes = lists_.attributes();
    record.report.listMemo15 = attributes.get(record.cardNo, 15);
    record.report.listMemo9 = attributes.get(record.cardNo, 9);
    const std::string memo = attributes.get(record.cardNo, 14);
    if (!memo.empty()) addResult(record, memo);
}

DecisionOutcome SwipeDecision::decide(SwipeRecord& r) {
    DecisionOutcome out;
    bool opened = r.report.ctrlResult == "0";
    int openCount = 1;
    logLine("DEBUG：开始默认同步消息处理函数\n");
    const int mode = r.cardNo.size() == 18 ? s_.idProcMode : s_.icProcMode;
    const int dir = directionOf(r, s_.keyIn, s_.keyOut);

    if ((mode & (opened ? 2 : 1)) == 0) {
        logLine("DEBUG：不满足处理模式条件，不处理\n");
    } else {
        logLine("DEBUG：满足处理模式条件，开始处理\n");
        // 2. verification
        if (maskCovers(s_.serverVerify, dir)) {
            logLine("DEBUG：需要服务器黑白名单验证\n");
            if (isBlack(r)) {
                logLine("DEBUG：检查为黑名单\n");
                out.passed = false;
                out.prompt = s_.blackWave;
                addResult(r, "黑名单");
                addListMemo(r);
            } else if (verifyWhite(r, openCount)) {
                logLine("DEBUG：检查为白名单\n");
                out.prompt = s_.normalWave;
                addResult(r, "正常");
                addListMemo(r);
            } else if (opened) {
                logLine("DEBUG：检查为未知客户，但控制器已经开门，处理为正常\n");
                out.prompt = s_.normalWave;
                addResult(r, "正常");
            } else {
                logLine("DEBUG：检查为未知客户，控制器也未验证成功，提示为未知人员\n");
                out.passed = false;
                out.prompt = s_.unknownWave;
                addResult(r, "未知");
            }
        } else {
            logLine("DEBUG：不需要服务器黑白名单验证\n");
        }

        // 3. condition checks, unless skipped
        bool conditions = true;
        if (opened && !s_.checkAddiWhenOpened) {
            logLine("DEBUG：设备已经开门，根据配置指示不再检查时段及次数限制\n");
            conditions = false;
        } else if (s_.securityCards.count(r.cardNo)) {
            conditions = false;
        } else {
            logLine("DEBUG：非安保卡，开始条件检查\n");
        }
        if (conditions) {
            // 4. time zone
            if (!out.passed) {
                logLine("DEBUG：验证未通过，检查时段被忽略\n");
            } else if (maskCovers(s_.timezoneVerify, dir)) {
                if (!idTimeWindowsPass(r.cardNo, timeOfDayUtc8(actions_.now()), s_.idWindows)) {
                    out.passed = false;
                    out.prompt = s_.badTimeWave;
                    addResult(r, "时段错误");
                    logLine("DEBUG：检查时段失败\n");
                } else {
                    logLine("DEBUG：检查时段成功\n");
                }
            } else {
                logLine("DEBUG：检查时段被忽略\n");
            }
            // 6. counts
            bool countsFailed = false;
            if (!out.passed) {
                logLine("DEBUG：验证未通过，检查进出次数限制被忽略\n");
            } else if (s_.limitRemainTimes != 0 && dir == 1) {
                countsFailed = !actions_.checkPassLimits(r, 0, 0, s_.limitRemainTimes, "0");
                logLine(countsFailed ? "DEBUG：检查滞留总数失败\n" : "DEBUG：检查滞留总数成功\n");
                if (countsFailed) out.prompt = s_.inTimesWave;
            } else if ((s_.limitInTimes != 0 || s_.limitInTotalTimes != 0) && dir == 1) {
                countsFailed = !actions_.checkPassLimits(r, s_.limitInTime, s_.limitInTimes, s_.limitInTotalTimes, "1");
                logLine(countsFailed ? "DEBUG：检查进入次数失败\n" : "DEBUG：检查进入次数成功\n");
                if (countsFailed) out.prompt = s_.inTimesWave;
            } else if ((s_.limitOutTimes != 0 || s_.limitOutTotalTimes != 0) && dir == 2) {
                countsFailed =
                    !actions_.checkPassLimits(r, s_.limitOutTime, s_.limitOutTimes, s_.limitOutTotalTimes, "2");
                logLine(countsFailed ? "DEBUG：检查离开次数失败\n" : "DEBUG：检查离开次数成功\n");
                if (countsFailed) out.prompt = s_.outTimesWave;
            } else {
                logLine("DEBUG：刷卡方向未知或者未要求检查，检查进出次数限制被忽略\n");
            }
            if (countsFailed) {
                out.passed = false;
                addResult(r, "次数限制");
            }
            // 7/8. anti-passback is the separate service; here it never fails
            if (out.passed && !countsFailed && maskCovers(s_.antibackVerify, dir)) {
                logLine("DEBUG：开始反潜回检查\n");
                logLine("DEBUG：反潜回检查成功\n");
            } else {
                logLine("DEBUG：检查反潜回被忽略\n");
            }
            // 9. manual in, automatic out
            if (s_.manualInAllowOut != 0 && dir == 2) {
                logLine("DEBUG：手工开门进入的自动放出检查\n");
                if (actions_.isManualInAutoOut(r)) {
                    addResult(r, "人工放入自动放出");
                    out.passed = true;
                    out.prompt = s_.normalWave;
                    logLine("DEBUG：手工开门进入的自动放出成功\n");
                } else {
                    logLine("DEBUG：手工开门进入的自动放出检查结果为：条件不满足\n");
                }
            } else {
                logLine("DEBUG：手工开门进入的自动放出被忽略\n");
            }
        }
        // 10. result text
        if (r.resultText.empty()) {
            r.resultText = "无";
            logLine("DEBUG：无处理结果\n");
        }
        // 11. presence
        if (out.passed && s_.enableCountIn) {
            const int presenceDir = directionOf(r, s_.keyIn, s_.keyOut);
            if (presenceDir == 1 || presenceDir == 2) actions_.markPresence(presenceDir, r.cardNo);
        }
        // 12/13. door
        const int openMask = out.passed ? s_.serverOpen : s_.openForFail;
        if (maskCovers(openMask, dir) && r.openKind != "0") {
            logLine("DEBUG：服务自动开门\n");
            int door = std::atoi(r.report.door.c_str());
            if (door > 0) --door;
            for (int i = 0; i < openCount; ++i) {
                actions_.openDoor(door, s_.openDelayMs);
                if (openCount > 1) actions_.pause(s_.openDelayMs + s_.openSoftwareAddiDelayMs);
            }
            r.openKind = "1";
            opened = true;
        } else if (r.openKind.empty()) {
            if (r.report.ctrlResult == "0") {
                r.openKind = "0";
                logLine("DEBUG：设备已经自动开门，软件不动作\n");
            } else {
                r.openKind = "9";
                logLine("DEBUG：设备未自动开门，软件也未自动开门\n");
            }
        }
        // 14. prompt
        if (!out.prompt.empty()) actions_.playPrompt(out.prompt);
    }
    // 15. store
    if ((mode & (opened ? 8 : 4)) != 0) {
        logLine("DEBUG：保存记录\n");
        out.stored = actions_.saveRecord(r);
    } else {
        logLine("DEBUG：未保存记录\n");
    }
    return out;
}

DecisionOutcome SwipeDecision::decideLocalCard(SwipeRecord& r) {
    DecisionOutcome out;
    const int dir = directionOf(r, s_.keyIn, s_.keyOut);
    if (maskCovers(s_.serverVerify, dir)) {
        int ignored = 0;
        if (isBlack(r)) {
            out.prompt = s_.blackWave;
            addResult(r, "黑名单");
            out.passed = false;
        } else if (verifyWhite(r, ignored)) {
            out.prompt = s_.normalWave;
            addResult(r, "正常");
        } else {
            out.prompt = s_.unknownWave;
            addResult(r, "未知");
            out.passed = false;
        }
    }
    if (out.passed && maskCovers(s_.timezoneVerify, dir) &&
        !idTimeWindowsPass(r.cardNo, timeOfDayUtc8(actions_.now()), s_.idWindows)) {
        out.prompt = s_.badTimeWave;
        addResult(r, "时段错误");
        out.passed = false;
    }
    bool refused = false;
    if ((s_.limitInTimes != 0 || s_.limitInTotalTimes != 0) && dir == 1) {
        refused = !actions_.checkPassLimits(r, s_.limitInTime, s_.limitInTimes, s_.limitInTotalTimes, s_.keyIn);
    } else if ((s_.limitOutTimes != 0 || s_.limitOutTotalTimes != 0) && dir == 2) {
        refused = !actions_.checkPassLimits(r, s_.limitOutTime, s_.limitOutTimes, s_.limitOutTotalTimes, s_.keyOut);
    }
    if (refused) {
        addResult(r, "次数限制");
        out.passed = false;
    }
    if ((out.passed || s_.manualInAllowOut != 0) && s_.manualInAllowOut != 0 && dir == 2 &&
        actions_.isManualInAutoOut(r)) {
        addResult(r, "人工放入自动放出");
        out.prompt = s_.normalWave;
    }
    if (r.resultText.empty()) r.resultText = "无";
    if (!out.prompt.empty()) actions_.playPrompt(out.prompt);
    out.stored = actions_.saveRecord(r);
    return out;
}
