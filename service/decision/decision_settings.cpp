#include "service/decision/decision_settings.h"

#include "utility/config/config_access.h"
#include "utility/config/static_settings.h"

DecisionSettings loadDecisionSettings(const BizSettings& b) {
    DecisionSettings s;
    s.serverVerify = b.serverVerify;
    s.timezoneVerify = b.timezoneVerify;
    s.antibackVerify = b.antibackVerify;
    s.manualInAllowOut = b.manualInAllowOut;
    s.serverOpen = b.serverOpen;
    s.openForFail = b.openForFail;
    s.openDelayMs = b.openDelayMs;
    s.keyIn = b.keyIn;
    s.keyOut = b.keyOut;
    s.limitInTime = b.limitInTime;
    s.limitInTimes = b.limitInTimes;
    s.limitInTotalTimes = b.limitInTotalTimes;
    s.limitOutTime = b.limitOutTime;
    s.limitOutTimes = b.limitOutTimes;
    s.limitOutTotalTimes = b.limitOutTotalTimes;
    s.limitRemainTimes = b.limitRemainTimes;
    s.normalWave = b.normalWave;
    s.blackWave = b.blackWave;
    s.unknownWave = b.unknownWave;
    s.badTimeWave = b.badTimeWave;
    s.inTimesWave = b.inTimesWave;
    s.outTimesWave = b.outTimesWave;

    s.idProcMode = readInt("common", "id-proc-mode", 15);
    s.icProcMode = readInt("common", "ic-proc-mode", 15);
    for (const std::string& card : readListSetting("common", "security-cards")) s.securityCards.insert(card);
    s.whitePrefixes = readListSetting("common", "white-prefix");
    s.blackPrefixes = readListSetting("common", "black-prefix");
    s.checkAddiWhenOpened = readInt("common", "check-addi-when-dev-opened", 0) != 0;
    s.enableCountIn = readInt("common", "enable-count-in", 1) != 0;
    s.notAllowRepeatTime = readInt("common", "not-allow-repeat-time", 0);
    s.allowAllId = readInt("common", "allow-all-id", 0) != 0;
    s.allowAllIc = readInt("common", "allow-all-ic", 0) != 0;
    s.fillNbr2Memo = readInt("common", "fill-nbr2memo", 1) != 0;
    s.allowEffTime = readInt("common", "allow-eff-time", 0) != 0;
    s.idWindows = IdTimeWindows{readInt("common", "id-effect1", 0), readInt("common", "id-expire1", 86400),
                                readInt("common", "id-effect2", 0), readInt("common", "id-expire2", 86400)};
    s.openSoftwareAddiDelayMs = readInt("options", "open-software-addi-delay", 500);
    s.appId = applicationId();
    s.onlineUrl = readString("common", "online-url", "", 10240);
    s.app4Enabled = readInt("app4", "enabled", 0) != 0;
    s.app5Enabled = readInt("app5", "enabled", 0) != 0;
    s.forwardOnlineReply = readInt("common", "online-rsp-handler", 0) != 0;
    return s;
}
