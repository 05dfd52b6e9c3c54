#pragma once

#include <set>
#include <string>
#include <vector>

#include "service/core/biz_settings.h"
#include "service/decision/time_windows.h"

// Everything the swipe decision reads from the settings. Built by main before
// the first swipe is decided and only read afterwards, by every deciding
// thread, without a lock.
struct DecisionSettings {
    // from the start-up snapshot
    int serverVerify = 0, timezoneVerify = 0, antibackVerify = 0, manualInAllowOut = 0;
    int serverOpen = 0, openForFail = 0, openDelayMs = 3000;
    std::string keyIn, keyOut;
    int limitInTime = 0, limitInTimes = 0, limitInTotalTimes = 0;
    int limitOutTime = 0, limitOutTimes = 0, limitOutTotalTimes = 0, limitRemainTimes = 0;
    std::string normalWave, blackWave, unknownWave, badTimeWave, inTimesWave, outTimesWave;
    // read once
    int idProcMode = 15, icProcMode = 15;
    std::set<std::string> securityCards;
    std::vector<std::string> whitePrefixes, blackPrefixes;
    bool checkAddiWhenOpened = false, enableCountIn = true;
    int notAllowRepeatTime = 0;
    bool allowAllId = false, allowAllIc = false, fillNbr2Memo = true, allowEffTime = false;
    IdTimeWindows idWindows;
    int openSoftwareAddiDelayMs = 500;
    int appId = 0;
    std::string onlineUrl;
    bool app4Enabled = false, app5Enabled = false;
    bool forwardOnlineReply = false;  // common/online-rsp-handler
};

DecisionSettings loadDecisionSettings(const BizSettings& snapshot);
