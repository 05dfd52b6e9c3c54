/*
 * Builds, stamps and renders the record value that a controller report or a card read becomes, and
 * maps its direction and open-kind codes to text. blank and fromIdCard both go through
 * stampReceiveTime, which caches the formatted time per thread, so records stamped in the same
 * second share one conversion. renderText gives the TAB line that the identity text file holds.
 */
#include "utility/record/swipe_record.h"

#include <cstdlib>

#include "utility/log/time_text.h"

SwipeRecord SwipeRecord::blank() {
    SwipeRecord record;
    record.stampReceiveTime();
    record.valid = true;
    return record;
}

// The info text repeats the source around a dash: source "reader" gives "reader-reader".
SwipeRecord SwipeRecord::fromIdCard(const IdFields& card, const std::string& source) {
    SwipeRecord record = blank();
    record.info = source + "-" + source;
    record.cardNo = card.idNumber;
    record.name = card.name;
    record.gender = card.gender;
    record.ethnicGroup = card.ethnicGroup;
    record.docExtra = card.docExtra;
    record.birthDate = card.birthDate;
    record.address = card.address;
    record.validFrom = card.validFrom;
    record.validTo = card.validTo;
    record.authority = card.authority;
    return record;
}

void SwipeRecord::stampReceiveTime(std::time_t when) {
    // Thousands of swipes share a second: the local time and its texts are
    // made once a second on each thread (again when TZ changes).
    struct Stamp {
        std::time_t when = -1;
        std::string zone;
        ReceiveTime time;
        std::string text, compact;
    };
    // The cache is per thread, so it needs no lock; the -1 start forces a conversion on first use.
    thread_local Stamp last;
    const char* zone = std::getenv("TZ");
    // Converts again when the second or the TZ variable differs from the cached one; an unset TZ
    // compares as empty.
    if (when != last.when || last.zone != (zone ? zone : "")) {
        std::tm local;
        ::localtime_r(&when, &local);
        // The fraction fields stay zero: only whole seconds are stamped.
        last.time = ReceiveTime{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                                local.tm_min,         local.tm_sec,     0,             0};
        timeval tv{when, 0};
        last.text = timeText("%Y-%m-%d %H:%M:%S", false, tv);
        last.compact = timeText("%Y%m%d%H%M%S", false, tv);
        last.when = when;
        last.zone = zone ? zone : "";
    }
    recvTime = last.time;
    recvTimeText = last.text;
    recvTimeCompact = last.compact;
}

std::string SwipeRecord::renderText() const {
    std::string line;
    for (const std::string* field :
         {&recvTimeText, &name, &gender, &ethnicGroup, &birthDate, &address, &cardNo, &authority, &validFrom, &validTo,
          &info, &resultText, &openKind, &report.ctrlResult, &report.direction, &report.reader, &report.door,
          &report.listCategory, &report.listContact, &report.chipSerial}) {
        // Every field, the last included, is followed by a TAB, so twenty fields give twenty TABs
        // before the line end.
        line += *field;
        line += '\t';
    }
    line += '\n';
    return line;
}

// For example, direction "2" gives 2, "12" gives 12 through atoi, and "x" gives 0. With no
// direction, an info holding both keywords counts as out, since the out keyword is tested first.
int directionOf(const SwipeRecord& record, std::string_view inKeyword, std::string_view outKeyword) {
    const std::string& reported = record.report.direction;
    // Nearly always one digit; atoi for anything else.
    if (reported.size() == 1 && reported[0] >= '0' && reported[0] <= '9') return reported[0] - '0';
    if (!reported.empty()) return std::atoi(reported.c_str());
    if (!outKeyword.empty() && record.info.find(outKeyword) != std::string::npos) return 2;
    if (!inKeyword.empty() && record.info.find(inKeyword) != std::string::npos) return 1;
    return 0;
}

std::string directionText(int direction) {
    if (direction == 1) return "进";
    if (direction == 2) return "出";
    return "未知";
}

std::string openKindText(std::string_view openKind) {
    if (openKind == "0") return "设备自动开门";
    if (openKind == "1") return "服务自动开门";
    if (openKind == "2") return "手动开门";
    if (openKind == "9") return "未开门";
    // Any other code, the empty one included, reads as not opened by the service.
    return "服务未开门";
}
