/*
 * Turns the rows of the app2 record upload into the form body its web service expects, and
 * recognises its confirming reply. Each row becomes a JSON object whose texts go GBK to UTF-8 for
 * escaping, and the joined batch goes back to GBK. recordUploadBody then form-encodes the batch
 * with curl behind "json=". recordUploadConfirmed only searches the raw reply for the empty
 * namespaced "string" element.
 */
#include "service/uploads/record_upload_body.h"

#include <climits>
#include <cstdio>
#include <ctime>
#include <curl/curl.h>
#include <json/writer.h>
#include <memory>

#include "utility/text/charset.h"

namespace tolvane::uploads {

const char* const kRecordUploadNamespace = "http://tempuri.org/";

namespace {

// Eight hours in seconds (8 × 3600), added to every upload time.
const std::uint32_t kEightHours = 28800;

// JsonCpp escapes the UTF-8 form, so the quoted text that comes out is UTF-8, not GBK.
std::string quoted(const std::string& gbk) { return Json::valueToQuotedString(gbkToUtf8(gbk).c_str()); }

// Form encoding (RFC 3986 unreserved bytes kept, all others as %XX); empty
// when it cannot be had.
std::string formEncoded(const std::string& bytes) {
    // curl_easy_escape takes an int length, so a longer input yields the empty "cannot encode"
    // result.
    if (bytes.size() > static_cast<std::size_t>(INT_MAX)) return std::string();
    // The curl result is owned by the unique_ptr and released with curl_free; a null result gives
    // an empty string.
    std::unique_ptr<char, decltype(&curl_free)> encoded(
        curl_easy_escape(nullptr, bytes.data(), static_cast<int>(bytes.size())), &curl_free);
    return encoded ? std::string(encoded.get()) : std::string();
}

}  // namespace

std::uint32_t recordUploadSeconds(std::string_view swipeTime) {
    const std::string text(swipeTime);
    std::tm t{};
    int year = 0, month = 0;
    long long seconds = 0;
    if (std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d", &year, &month, &t.tm_mday, &t.tm_hour, &t.tm_min,
                    &t.tm_sec) == 6 &&
        year >= 1900) {
        t.tm_year = year - 1900;
        t.tm_mon = month - 1;
        // -1 leaves daylight saving to mktime, which judges it from the local zone.
        t.tm_isdst = -1;
        const std::time_t local = std::mktime(&t);
        if (local != static_cast<std::time_t>(-1)) seconds = local;
    }
    // On a parse or mktime failure seconds stays 0, so the result is exactly 28800.
    return static_cast<std::uint32_t>(seconds + kEightHours);
}

std::string recordUploadObject(const std::string& code, const RecordUploadRow& row) {
    // The service reads the members in this order, so they are written in it.
    return "{\"code\":" + quoted(code) + ",\"card\":" + quoted(row.card) +
           ",\"dir\":" + (row.direction == "1" ? "1" : "0") +
           ",\"time\":" + std::to_string(recordUploadSeconds(row.swipeTime)) + "000}";
}

std::string recordUploadBatch(const std::string& code, const std::vector<RecordUploadRow>& rows) {
    std::string batch;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i > 0) batch += ',';
        batch += recordUploadObject(code, rows[i]);
    }
    // The objects are UTF-8 after quoting; the whole batch goes back to GBK in one conversion.
    return utf8ToGbk(batch);
}

std::string recordUploadBody(const std::string& batch) {
    // No rows means an empty batch and an empty body, which the uploader counts as a failure to
    // encode.
    if (batch.empty()) return std::string();
    const std::string encoded = formEncoded(batch);
    return encoded.empty() ? std::string() : "json=" + encoded;
}

bool recordUploadConfirmed(std::string_view reply) {
    // Matched as an exact string, including the space before "/>"; other spellings of the same
    // element do not confirm.
    const std::string element = std::string("<string xmlns=\"") + kRecordUploadNamespace + "\" />";
    return reply.find(element) != std::string_view::npos;
}

}  // namespace tolvane::uploads
