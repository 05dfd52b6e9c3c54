#pragma once
// What the record list shows: column titles, the texts of a row, the
// details of one record and the statistics line. Pure functions of the
// records and the settings.

#include <string>
#include <vector>

#include "utility/record/swipe_record.h"

constexpr int kListColumnCount = 20;
// The identity-number column, whatever its title says.
constexpr int kNumberColumn = 6;

struct ListColumn {
    std::string title;
    int widthDialogUnits = 0;
};

// The default titles, each replaced by a non-empty piece of the alias at its position.
std::vector<ListColumn> listColumns(const std::vector<std::string>& alias, bool birthdayAsOrg);

// How the derived texts are worked out.
struct TextRules {
    std::string keyIn;   // marks an entry device in the device text
    std::string keyOut;  // marks an exit device; wins when both occur
    bool birthdayAsOrg = false;
};

// The device's verification result: "未知" for an empty code, else the code's text.
std::string verificationText(const std::string& code);

// The texts of the list columns, in column order.
std::vector<std::string> listRow(const SwipeRecord& record, const TextRules& rules);

// The lines of the details panel, separated by CR LF.
std::string detailsText(const SwipeRecord& record, const TextRules& rules);

struct PassStatistics {
    int total = 0;
    int successes = 0;
    int failures = 0;
    int entries = 0;
    int exits = 0;
    int enteringPersons = 0;
    int leavingPersons = 0;
    bool operator==(const PassStatistics& o) const {
        return total == o.total && successes == o.successes && failures == o.failures && entries == o.entries &&
               exits == o.exits && enteringPersons == o.enteringPersons && leavingPersons == o.leavingPersons;
    }
};

// A record is a success when the device's result code is exactly "0"; its
// direction then counts with the fixed texts "进" and "出" in the device text.
PassStatistics passStatistics(const std::vector<SwipeRecord>& records);
std::string statisticsLine(const PassStatistics& s);

// The summary before any query.
extern const char* const kInitialSummary;
