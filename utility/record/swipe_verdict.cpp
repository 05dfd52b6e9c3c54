/*
 * Turns a record into a pass/refuse verdict with a machine reason code. effectiveVerdict splits
 * the record's result text at semicolons and matches each item exactly against reasonText.
 * Manual-in/auto-out wins over the first refusal, which wins over a normal verification. With no
 * matching item it falls back to the controller's result read through the code tables.
 * refusalReasonCodes joins the table's codes with the refusal codes below into a fixed label set.
 */
#include "utility/record/swipe_verdict.h"

#include <algorithm>
#include <optional>

#include "utility/tables/code_tables.h"

namespace {

// The reasons tried, in this order, when matching an item's text.
constexpr Reason kReasons[] = {Reason::Normal,  Reason::Black,      Reason::Unknown,
                               Reason::BadTime, Reason::CountLimit, Reason::ManualInAutoOut};

std::optional<Reason> reasonOfItem(std::string_view item) {
    for (Reason reason : kReasons)
        if (item == reasonText(reason)) return reason;
    return std::nullopt;
}

// Normal and manual-in/auto-out are passes, so they fall through to "unknown".
const char* refusalCode(Reason reason) {
    switch (reason) {
    case Reason::Black: return "blacklisted";
    case Reason::Unknown: return "not_in_list";
    case Reason::BadTime: return "time_window";
    case Reason::CountLimit: return "count_limit";
    case Reason::Normal:
    case Reason::ManualInAutoOut: break;
    }
    return "unknown";
}

}  // namespace

const char* reasonText(Reason reason) {
    switch (reason) {
    case Reason::Normal: return "正常";
    case Reason::Black: return "黑名单";
    case Reason::Unknown: return "未知";
    case Reason::BadTime: return "时段错误";
    case Reason::CountLimit: return "次数限制";
    case Reason::ManualInAutoOut: return "人工放入自动放出";
    }
    return "";
}

std::vector<std::string> refusalReasonCodes() {
    std::vector<std::string> codes = allResultCodes();
    // "ok" is a pass, not a refusal, so it leaves the list.
    codes.erase(std::find(codes.begin(), codes.end(), "ok"));
    for (Reason reason : kReasons) {
        if (reason == Reason::Normal || reason == Reason::ManualInAutoOut) continue;
        // A code is added only when the table lacks it, so a code shared by both appears once.
        if (std::find(codes.begin(), codes.end(), refusalCode(reason)) == codes.end())
            codes.emplace_back(refusalCode(reason));
    }
    return codes;
}

SwipeVerdict controllerVerdict(const SwipeRecord& record) {
    const std::string& result = record.report.ctrlResult;
    // Passed only for exactly "0": "00" or an empty result counts as refused.
    return {result == "0", resultCode(result)};
}

SwipeVerdict effectiveVerdict(const SwipeRecord& record) {
    // The items come in the order the host added them: the verification's
    // verdict, then refusals by the conditions, then manual-in/auto-out, which
    // lets a refused exit pass. List memos are items too, but never one of
    // the verdict texts' exact words by themselves.
    std::optional<Reason> verified, refusal;
    bool manualOut = false;
    std::string_view rest = record.resultText;
    while (!rest.empty()) {
        const std::size_t end = rest.find(';');
        const std::optional<Reason> reason = reasonOfItem(rest.substr(0, end));
        // Without a further semicolon the rest empties and the loop ends; an empty item from ";;"
        // matches no reason and is skipped.
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (!reason) continue;
        if (*reason == Reason::ManualInAutoOut) {
            manualOut = true;
        } else if (*reason == Reason::Normal) {
            verified = reason;
        } else if (!refusal) {
            refusal = reason;
        }
    }
    // For example, "正常;时段错误;人工放入自动放出" passes as manual_in_auto_out despite the time refusal.
    if (manualOut) return {true, "manual_in_auto_out"};
    if (refusal) return {false, refusalCode(*refusal)};
    if (verified) return {true, "ok"};
    return controllerVerdict(record);
}
