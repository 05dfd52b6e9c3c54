#pragma once
// A swipe's outcome as every view reports it (the metrics, the live stream,
// the dialog's statistics): the host's verdict where the host decided, the
// controller's own result otherwise, each with a reason code for machines
// beside the Chinese text the record keeps.

#include <string>
#include <string_view>
#include <vector>

#include "utility/record/swipe_record.h"

// Why the host passed or refused, as the items of the record's result text.
enum class Reason { Normal, Black, Unknown, BadTime, CountLimit, ManualInAutoOut };
const char* reasonText(Reason reason);  // "正常", "黑名单", ...

struct SwipeVerdict {
    bool passed = false;
    const char* reasonCode = "unknown";  // "ok", "not_in_list", "time_window", "count_limit", "blacklisted", ...
};

// What the controller reported: result "0" means it opened.
SwipeVerdict controllerVerdict(const SwipeRecord& record);

// The host decided when its verification or one of its conditions left an
// item in the result text; otherwise the controller's result stands. Read
// from the record alone, so a stored record gives the same answer as the
// swipe did when it was decided.
SwipeVerdict effectiveVerdict(const SwipeRecord& record);

// Every reason code a refusal can carry, each once: a bounded label set.
std::vector<std::string> refusalReasonCodes();
