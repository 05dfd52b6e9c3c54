#include "service/messages/swipe_fields.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "service/messages/id_block.h"
#include "utility/text/text_split.h"

namespace tolvane::messages {

namespace {

// The first "|"-separated items of a message, empty ones included, as views
// into it: a swipe keeps only some of its items, so only those are copied.
// Slots past the message's items are empty.
struct Items {
    static constexpr std::size_t kKept = 20;
    std::array<std::string_view, kKept> item{};
    std::size_t count = 0;  // the message's items, kKept at most

    std::string_view operator[](std::size_t i) const { return item[i]; }
};

// One pass over the bytes: items are a few bytes long, so a search call per
// item costs more than it finds.
Items splitItems(std::string_view text) {
    Items items;
    const char* start = text.data();
    const char* const end = start + text.size();
    for (const char* p = start; p != end; ++p) {
        if (*p != '|') continue;
        items.item[items.count++] = std::string_view(start, static_cast<std::size_t>(p - start));
        if (items.count == Items::kKept) return items;
        start = p + 1;
    }
    items.item[items.count++] = std::string_view(start, static_cast<std::size_t>(end - start));
    return items;
}

std::string_view upToNul(std::string_view body) { return body.substr(0, body.find('\0')); }

// Whether the text begins with a decimal number above zero: a digit other
// than 0 before the first non-digit.
bool startsWithPositiveNumber(const std::string& text) {
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        if (c != '0') return true;
    }
    return false;
}

// strtoul's value of an item; an acknowledgement number is nearly always
// plain digits, read here without a copy.
unsigned long itemNumber(std::string_view item) {
    unsigned long value = 0;
    // 19 digits cannot overflow.
    if (item.size() > 19) return std::strtoul(std::string(item).c_str(), nullptr, 10);
    for (const char c : item) {
        if (c < '0' || c > '9') return std::strtoul(std::string(item).c_str(), nullptr, 10);
        value = value * 10 + static_cast<unsigned long>(c - '0');
    }
    return value;
}

// Items 1 to 10, 12 and 15 of the text form.
void readReportItems(SwipeRecord& r, const Items& items, const std::string& source) {
    r.report.deviceId = items[2];
    r.report.deviceName = items[8].empty() ? items[2] : items[8];
    r.report.opaqueLeadText = items[1];
    r.report.ctrlResult = items[3];
    r.report.logTime = items[4];
    r.report.reader = items[5];
    r.report.door = items[6];
    r.report.direction = items[7];
    r.info = r.report.deviceName + "-" + source;
    if (items[3] == "0") r.openKind = "0";
    if (!items[9].empty()) r.report.msgType = items[9];
    if (!items[10].empty()) r.report.msgSubtype = items[10];
    if (!items[12].empty()) r.report.opaqueTailText = items[12];
    if (!items[15].empty())
        r.ackNo = static_cast<std::uint32_t>(itemNumber(items[15]));
}

// "serial-name-number-part3-part4" with an 18-character number.
void splitMultiBlockCode(SwipeRecord& r) {
    // A plain number has no fourth part: not worth a split.
    if (std::count(r.cardNo.begin(), r.cardNo.end(), '-') < 3) return;
    std::vector<std::string> parts = splitText(r.cardNo, "-", {false, true});
    if (parts.size() < 5) parts.resize(5);
    if (parts[3].empty() || parts[2].size() != 18) return;
    char serial[32];
    std::snprintf(serial, sizeof serial, "%08lx", std::strtoul(parts[0].c_str(), nullptr, 10));
    r.report.chipSerial = serial;
    r.name = parts[1];
    r.cardNo = parts[2];
    const char seventeenth = r.cardNo[16];
    const bool evenDigit = seventeenth >= '0' && seventeenth <= '9' && (seventeenth - '0') % 2 == 0;
    r.gender = evenDigit ? "女" : "男";
    r.birthDate = r.cardNo.substr(6, 4) + "-" + r.cardNo.substr(10, 2) + "-" + r.cardNo.substr(12, 2);
    r.extraText = parts[3] + "-" + parts[4];
}

void parseIdentityBlock(SwipeRecord& r, std::string& photo, std::string_view body, const std::string& source,
                        bool fixedPositions, SwipeParseNotes& notes) {
    IdFields& card = notes.idCard;
    std::string tail;
    const bool decoded = parseIdBlock(card, body, tail, photo, fixedPositions, notes.failedIdAttempts);
    notes.idCardDecoded = decoded;
    const Items items = splitItems(tail);
    if (items.count <= 1) {
        r.info = tail + "-" + source;
    } else {
        readReportItems(r, items, source);
        if (!items[11].empty() && items[11] != "0000000000000000") r.report.chipSerial = items[11];
    }
    r.cardNo = card.idNumber;
    r.name = card.name;
    r.gender = card.gender;
    r.ethnicGroup = card.ethnicGroup;
    r.docExtra = card.docExtra;
    r.address = card.address;
    r.validFrom = card.validFrom;
    r.validTo = card.validTo;
    r.authority = card.authority;
    r.birthDate = card.birthDate.size() == 8
                      ? card.birthDate.substr(0, 4) + "-" + card.birthDate.substr(4, 2) + "-" + card.birthDate.substr(6, 2)
                      : card.birthDate;
    r.valid = decoded;
}

bool acceptCode(const SwipeRecord& r, SwipeParseNotes& notes) {
    if (r.cardNo.find(';') != std::string::npos) return true;
    if (r.cardNo.empty()) return false;
    if (startsWithPositiveNumber(r.cardNo)) return true;
    if (r.cardNo.size() < kCodeLengthLimit) return true;
    notes.overlongCode = true;
    return false;
}

void parseText(SwipeRecord& r, std::string_view body, const std::string& source, PersonLookup& lookup,
               const SwipeParseSettings& settings, SwipeParseNotes& notes) {
    const std::string_view text = upToNul(body);
    if (text.find('|') != std::string_view::npos) {
        const Items items = splitItems(text);
        r.cardNo = items[0];
        fillFromList(r, lookup, settings.birthdayAsOrg);
        if (settings.multiBlockId) splitMultiBlockCode(r);
        readReportItems(r, items, source);
    } else {
        r.cardNo = std::string(text.substr(0, 10));
        fillFromList(r, lookup, settings.birthdayAsOrg);
        r.info = text.size() > 10 ? std::string(text.substr(10)) : std::string();
    }
    r.valid = acceptCode(r, notes);
}

void parseSpecialId(SwipeRecord& r, std::string_view body, SwipeParseNotes& notes) {
    const std::string text(upToNul(body));
    const std::size_t last = text.rfind('-');
    const std::size_t before = last == std::string::npos || last == 0 ? std::string::npos : text.rfind('-', last - 1);
    if (before == std::string::npos) return;
    r.info = text.substr(0, before);
    r.cardNo = text.substr(before + 1, last - before - 1);
    r.validFrom = text.substr(last + 1, 8);
    r.valid = true;
    notes.specialIdRead = true;
}

}  // namespace

void fillFromList(SwipeRecord& r, PersonLookup& lookup, bool birthdayAsOrg) {
    static const std::string kNoNumber;
    // Straight into the record. An empty number takes attribute 4, so the
    // key is then a string of its own.
    const bool noNumber = r.cardNo.empty();
    std::string levels[3];  // the organisation path below its top (attribute 16)
    int indexes[9] = {0, 2, 3, 5, birthdayAsOrg ? 16 : 6};
    std::string* values[9] = {&r.name, &r.gender, &r.ethnicGroup, &r.address, &r.birthDate};
    std::size_t count = 5;
    if (birthdayAsOrg)
        for (int level = 0; level < 3; ++level) {
            indexes[count] = 17 + level;
            values[count++] = &levels[level];
        }
    if (noNumber) {
        indexes[count] = 4;
        values[count++] = &r.cardNo;
    }
    lookup.attributes(noNumber ? kNoNumber : r.cardNo, indexes, values, count);
    if (!birthdayAsOrg) return;
    for (const std::string& level : levels)
        if (!level.empty()) r.birthDate += "/" + level;
}

SwipeRecord parseSwipeFields(std::string_view body, const std::string& source, PersonLookup& lookup, bool viaHttp,
                             const SwipeParseSettings& settings, std::string& photo, SwipeParseNotes& notes) {
    photo.clear();
    notes = SwipeParseNotes{};
    SwipeRecord r;
    r.stampReceiveTime();
    if (settings.specialId) {
        parseSpecialId(r, body, notes);
        return r;
    }
    if (!viaHttp && body.size() >= kIdBlockMinimum) {
        if (body.size() >= kIdBlockLimit)
            notes.oversizedBlock = true;
        else
            parseIdentityBlock(r, photo, body, source, settings.idBlock.fixedPositions, notes);
    } else {
        parseText(r, body, source, lookup, settings, notes);
    }
    return r;
}

}  // namespace tolvane::messages
