#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "service/decision/time_windows.h"
#include "utility/config/config_access.h"

namespace tolvane::decision {

// Everything the swipe decision reads from the settings. Read when the swipe
// handling is built, as the event loop starts, and only read afterwards, by
// every deciding thread, without a lock; edits take effect after a restart.
struct DecisionSettings {
    // common/server-verify, timezone-verify, antiback-verify, manualin-allowout,
    // server-open, open-for-fail, open-delay, key-in, key-out, limit-*;
    // data/*-wave
    int serverVerify = 0, timezoneVerify = 0, antibackVerify = 0, manualInAllowOut = 0;
    int serverOpen = 0, openForFail = 0, openDelayMs = 3000;
    std::string keyIn, keyOut;
    int limitInTime = 0, limitInTimes = 0, limitInTotalTimes = 0;
    int limitOutTime = 0, limitOutTimes = 0, limitOutTotalTimes = 0, limitRemainTimes = 0;
    // Whether any passage count is ever checked.
    bool countsPassages() const {
        return limitInTimes != 0 || limitInTotalTimes != 0 || limitOutTimes != 0 || limitOutTotalTimes != 0 ||
               limitRemainTimes != 0;
    }
    std::string normalWave, blackWave, unknownWave, badTimeWave, inTimesWave, outTimesWave;
    // common/id-proc-mode, ic-proc-mode, security-cards, white-prefix,
    // black-prefix, check-addi-when-dev-opened, enable-count-in,
    // not-allow-repeat-time, allow-all-id, allow-all-ic, fill-nbr2memo,
    // allow-eff-time, id-effect1/2, id-expire1/2;
    // options/open-software-addi-delay
    int idProcMode = 15, icProcMode = 15;
    std::set<std::string> securityCards;
    std::vector<std::string> whitePrefixes, blackPrefixes;
    bool checkAddiWhenOpened = false, enableCountIn = true;
    int notAllowRepeatTime = 0;
    bool allowAllId = false, allowAllIc = false, fillNbr2Memo = true, allowEffTime = false;
    IdTimeWindows idWindows;
    int openSoftwareAddiDelayMs = 500;
    int appId = 0;           // app/appid
    std::string onlineUrl;   // common/online-url
    bool identityPostEnabled = false, signedVerifyEnabled = false;  // app4/enabled, app5/enabled
    bool forwardOnlineReply = false;  // common/online-rsp-handler
};

DecisionSettings loadDecisionSettings(std::string_view path = kConfigFile);

}  // namespace tolvane::decision
