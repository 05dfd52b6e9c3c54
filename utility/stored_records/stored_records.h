#pragma once
// Reading stored records back with the configured record query ("loadstr"
// of section "db"): four inputs (from, to, name, number) and per row the
// twenty text columns the record store writes and the photo. Used by the
// updown upload and by tolview. Any thread; one pooled connection per call.

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "utility/record/swipe_record.h"

struct StoredRecordsRequest {
    int databaseIndex = 0;
    std::string loadSql;
    std::string from;          // "%Y-%m-%d %H:%M:%S"
    std::string to;
    std::string nameFilter;    // empty: any
    std::string numberFilter;  // empty: any
    std::string photoExtension;  // of the ./tmp/<number>.<ext> each row's photo goes to
};

struct StoredRecords {
    std::vector<SwipeRecord> records;  // in query order; those read before an error or a cancel
    bool connected = false;
    bool cancelled = false;
    std::string error;  // the statement layer's report, empty when none
};

// `cancel` is looked at between rows, `progress` gets the rows read so far.
// A row's photo is written only when its number can name a file. Prints
// "ERROR: failed to get connection" or "ERROR:<report>" on the console.
StoredRecords readStoredRecords(const StoredRecordsRequest& request, const std::atomic<bool>* cancel = nullptr,
                                const std::function<void(std::size_t rows)>& progress = {});
