/*
 * Fills DecisionSettings from the given file. Most keys come from [common] through one lambda, the
 * six wave texts come from [data] with a 1024 size argument, and a few come from [options], [app4]
 * and [app5].
 */
#include "service/decision/decision_settings.h"

#include "utility/config/config_access.h"
#include "utility/config/static_settings.h"

namespace tolvane::decision {

DecisionSettings loadDecisionSettings(std::string_view path) {
    DecisionSettings s;
    auto common = [&](const char* key, int fallback) { return readInt("common", key, fallback, path); };
    auto wave = [&](const char* key) { return readString("data", key, "", 1024, path); };
    s.serverVerify = common("server-verify", 0);
    s.timezoneVerify = common("timezone-verify", 0);
    s.antibackVerify = common("antiback-verify", 0);
    s.manualInAllowOut = common("manualin-allowout", 0);
    s.serverOpen = common("server-open", 0);
    s.openForFail = common("open-for-fail", 0);
    s.openDelayMs = common("open-delay", 3000);
    s.keyIn = readString("common", "key-in", "", 10240, path);
    s.keyOut = readString("common", "key-out", "", 10240, path);
    s.limitInTime = common("limit-in-time", 0);
    s.limitInTimes = common("limit-in-times", 0);
    s.limitInTotalTimes = common("limit-in-totaltimes", 0);
    s.limitOutTime = common("limit-out-time", 0);
    s.limitOutTimes = common("limit-out-times", 0);
    s.limitOutTotalTimes = common("limit-out-totaltimes", 0);
    s.limitRemainTimes = common("limit-remain-times", 0);
    s.normalWave = wave("normal-wave");
    s.blackWave = wave("black-wave");
    s.unknownWave = wave("unknown-wave");
    s.badTimeWave = wave("badtime-wave");
    s.inTimesWave = wave("intimes-wave");
    s.outTimesWave = wave("outtimes-wave");

    // The default 15 sets bits 1, 2, 4 and 8, so ProcessMode decides and stores every swipe
    // whether the door is open or not. A value of 5 would decide and store a swipe only while the
    // door is closed.
    s.idProcMode = common("id-proc-mode", 15);
    s.icProcMode = common("ic-proc-mode", 15);
    // Loaded into a set, so a card listed twice counts once; the prefix lists keep their order and
    // any duplicates.
    for (const std::string& card : readListSetting("common", "security-cards", path)) s.securityCards.insert(card);
    s.whitePrefixes = readListSetting("common", "white-prefix", path);
    s.blackPrefixes = readListSetting("common", "black-prefix", path);
    s.checkAddiWhenOpened = common("check-addi-when-dev-opened", 0) != 0;
    // enable-count-in defaults to on, so only an explicit 0 turns it off.
    s.enableCountIn = common("enable-count-in", 1) != 0;
    s.notAllowRepeatTime = common("not-allow-repeat-time", 0);
    s.allowAllId = common("allow-all-id", 0) != 0;
    s.allowAllIc = common("allow-all-ic", 0) != 0;
    s.fillNbr2Memo = common("fill-nbr2memo", 1) != 0;
    s.allowEffTime = common("allow-eff-time", 0) != 0;
    s.idWindows = IdTimeWindows{common("id-effect1", 0), common("id-expire1", 86400), common("id-effect2", 0),
                                common("id-expire2", 86400)};
    // Read from [options], not from [common].
    s.openSoftwareAddiDelayMs = readInt("options", "open-software-addi-delay", 500, path);
    // The only value not read through path.
    s.appId = applicationId();
    s.onlineUrl = readString("common", "online-url", "", 10240, path);
    // Any nonzero value of app4/enabled or app5/enabled turns the feature on.
    s.identityPostEnabled = readInt("app4", "enabled", 0, path) != 0;
    s.signedVerifyEnabled = readInt("app5", "enabled", 0, path) != 0;
    s.forwardOnlineReply = common("online-rsp-handler", 0) != 0;
    return s;
}

}  // namespace tolvane::decision
