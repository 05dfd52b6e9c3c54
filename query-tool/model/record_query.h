#pragma once
// Reading the stored records for the dialog.

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "utility/record/swipe_record.h"
#include "utility/stored_records/stored_records.h"

struct CalendarDay {
    int year = 2000;
    int month = 1;
    int day = 1;
};

// From the first second of `first` to the last second of `last`, as the
// query binds them ("%Y-%m-%d %H:%M:%S").
struct QueryRange {
    std::string from;
    std::string to;
};
QueryRange dayRange(const CalendarDay& first, const CalendarDay& last);

struct QueryRequest {
    int databaseIndex = 0;
    std::string loadSql;
    QueryRange range;
    std::string nameFilter;    // empty: any name
    std::string numberFilter;  // empty: any identity number
    int parseImage = 1;        // names the photo files written to ./tmp
    bool convertImage = true;
};

using QueryOutcome = StoredRecords;

// Runs on a worker thread: `cancel` is looked at between rows and
// `progress` gets the number of rows read so far. Each row's photo is
// written to ./tmp/<number>.<wlt|jpg|bmp> when the number can name a file.
// Prints "ERROR: failed to get connection" or "ERROR:<report>" on the console.
QueryOutcome runRecordQuery(const QueryRequest& request, const std::atomic<bool>* cancel = nullptr,
                            const std::function<void(std::size_t rows)>& progress = {});

// The extension of the photo files the query writes.
std::string queriedPhotoExtension(int parseImage, bool convertImage);
