#pragma once
// What the app2 record upload sends and how its service confirms: pure
// functions of the rows read and the reply.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::uploads {

// One row of the upload query: id, card number, direction flag, swipe time.
struct RecordUploadRow {
    long long id = 0;
    std::string card;
    std::string direction;
    std::string swipeTime;  // "%d-%d-%d %d:%d:%d", local time
};

// The service's XML namespace, in which its empty "string" element confirms
// an upload. The service's own identifier; change it for another service.
extern const char* const kRecordUploadNamespace;

// The swipe time as seconds since 1970 in local time, plus eight hours, the
// way the service reads it; 0 + eight hours for a text without six numbers or
// with a year before 1900.
std::uint32_t recordUploadSeconds(std::string_view swipeTime);

// {"code":..,"card":..,"dir":0|1,"time":<ms>}; texts are GBK, escaped as JSON.
std::string recordUploadObject(const std::string& code, const RecordUploadRow& row);

// The objects of all rows joined by ","; empty for no rows.
std::string recordUploadBatch(const std::string& code, const std::vector<RecordUploadRow>& rows);

// The form body: "json=" and the batch form-encoded, so that a QR text with
// "&", "+" or "%" arrives as it was read. Empty for an empty batch.
std::string recordUploadBody(const std::string& batch);

// True when the raw reply carries the confirming element anywhere.
bool recordUploadConfirmed(std::string_view reply);

}  // namespace tolvane::uploads
