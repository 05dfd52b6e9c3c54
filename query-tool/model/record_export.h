#pragma once
// Writing the listed records to a CSV or text file, with their photos in a
// folder beside it.

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "query-tool/model/record_photo.h"

enum class ExportKind { Csv, Text };

// "csv" in any letter case gives CSV, any other extension text.
ExportKind exportKindFor(const std::string& fileName);

// One line of the file, ended by CR LF. CSV fields are quoted, with quotes
// inside doubled; text fields are bare, separated by TAB. A field that a
// spreadsheet would run as a formula ("=", "+", "-", "@" first) gets an
// apostrophe in front; the identity-number field gets `numberPrefix`.
std::string exportLine(const std::vector<std::string>& fields, ExportKind kind, int numberColumn,
                       const std::string& numberPrefix);

// The whole file: titles, then one line per row; nothing at all without rows.
std::string exportText(const std::vector<std::string>& titles, const std::vector<std::vector<std::string>>& rows,
                       ExportKind kind, bool numberTabPrefix);

struct ExportRequest {
    std::string path;  // the chosen file; the photos go to path + "-image"
    std::vector<std::string> titles;
    std::vector<std::vector<std::string>> rows;  // the list's texts, row by row
    bool numberTabPrefix = true;
    PhotoSettings photo;
};

enum class ExportResult { Done, Cancelled, FolderFailed, FileFailed, DiskFull };

// The operator's message for a result.
std::string exportMessage(ExportResult result);

// Runs on a worker thread: copies the photos row by row (`progress` gets
// rows done and rows in all; `cancel` is looked at between rows), then
// writes the file through a temporary file renamed into place, so the
// previous file stays whole unless the new one was written completely.
ExportResult exportRecords(const ExportRequest& request, const std::atomic<bool>* cancel = nullptr,
                           const std::function<void(std::size_t done, std::size_t total)>& progress = {});
