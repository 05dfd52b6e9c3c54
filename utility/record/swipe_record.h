#pragma once
// The one in-memory form of what a controller reports about a passage: a
// card, a code, an identity card, an event or an operation log. A value:
// the handler owns it for one message, the record store gets a copy.

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "utility/identity/id_fields.h"

struct ReceiveTime {
    int year = 1900;
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int fraction = 0;
    int fractionPrecision = 0;
};

// Fields exactly as the controller reported them.
struct ReportFields {
    std::string opaqueLeadText;  // text item 1: stored as sent, never read
    std::string deviceId;
    std::string ctrlResult;
    std::string logTime;
    std::string reader;
    std::string door;
    std::string direction;
    std::string deviceName;
    std::string msgType;
    std::string msgSubtype;
    std::string opaqueTailText;  // text item 12, optional: stored as sent, never read
    std::string listCategory;    // the holder's category from the list (list attribute 15)
    std::string listContact;     // the holder's related contact from the list (list attribute 9)
    std::string chipSerial;
};

struct SwipeRecord {
    bool valid = false;
    ReceiveTime recvTime;
    std::string recvTimeText = "1900-01-01 00:00:00";
    std::string recvTimeCompact = "19000101000000";
    std::string info;
    std::string cardNo;
    std::string validFrom;
    std::string name;
    std::string gender;
    std::string ethnicGroup;
    std::string birthDate;
    std::string address;
    std::string validTo;
    std::string authority;
    std::string docExtra;
    std::string resultText;
    std::string openKind;
    std::string extraText;
    ReportFields report;
    std::uint32_t ackNo = 0;

    // Empty texts, stamped with the current time, valid.
    static SwipeRecord blank();
    // A card read on the host's own reader; logs one line.
    static SwipeRecord fromIdCard(const IdFields& card, const std::string& source);

    void stampReceiveTime(std::time_t when);
    void stampReceiveTime() { stampReceiveTime(std::time(nullptr)); }

    // One TAB-separated line of the main fields, ended by a line end.
    std::string renderText() const;
};

// 1 in, 2 out, 0 unknown: the reported direction, else the keywords found in `info`.
int directionOf(const SwipeRecord& record, std::string_view inKeyword, std::string_view outKeyword);
std::string directionText(int direction);
std::string openKindText(std::string_view openKind);
