/*
 * Builds the updown XML texts and reads the server's replies by plain substring search, not by an
 * XML parser. ReplyScanner finds numbers by tag from the start of the reply and reads texts and
 * user entries in order from a moving position. Users become white-list lines "key=name#id", one
 * for each usable identity number and one for each card id. Card numbers map back to a serial or a
 * card id for the upload, and updownReplyText cuts a trailing partial UTF-8 sequence before
 * converting to GBK.
 */
#include "service/uploads/updown_messages.h"

#include <algorithm>

#include <cstdlib>
#include <optional>

#include "utility/tables/code_tables.h"
#include "utility/text/charset.h"

namespace tolvane::uploads {

namespace {

const char* const kPrefix = "<xml version=\"1.0\" encoding=\"utf-8\">";

// Reads a reply the server's way: numbers by their tag from the start, texts
// and the users in sequence from a moving position.
class ReplyScanner {
public:
    explicit ReplyScanner(std::string_view text) : text_(text) {}

    bool contains(std::string_view what) const { return text_.find(what) != std::string_view::npos; }

    // Searches from the start of the reply whatever the position, and a missing tag reads as 0.
    long long numberAfter(std::string_view tag) const { return numberAt(text_.find(tag), tag); }

    // The number after the next `tag` from the position, which moves past it.
    std::optional<long long> nextNumber(std::string_view tag) {
        const std::size_t at = text_.find(tag, position_);
        if (at == std::string_view::npos) return std::nullopt;
        position_ = at + tag.size();
        return numberAt(at, tag);
    }

    // The text between the next `<name>` and its `</name>`; the position
    // moves past the closing tag.
    std::optional<std::string> nextText(std::string_view name) {
        const std::string open = "<" + std::string(name) + ">";
        const std::string close = "</" + std::string(name) + ">";
        const std::size_t begin = text_.find(open, position_);
        if (begin == std::string_view::npos) return std::nullopt;
        const std::size_t from = begin + open.size();
        const std::size_t end = text_.find(close, from);
        if (end == std::string_view::npos) return std::nullopt;
        position_ = end + close.size();
        return std::string(text_.substr(from, end - from));
    }

private:
    long long numberAt(std::size_t at, std::string_view tag) const {
        if (at == std::string_view::npos) return 0;
        // Looks at most 24 characters past the tag; strtoll skips leading spaces and stops at the
        // first non-digit, so "<TAG> 42</TAG>" reads 42.
        const std::string rest(text_.substr(at + tag.size(), 24));
        return std::strtoll(rest.c_str(), nullptr, 10);
    }

    std::string_view text_;
    std::size_t position_ = 0;
};

// Server texts end up in list lines: a line break would start a line of the
// server's making.
std::string oneLine(std::string text) {
    for (char& c : text)
        if (c == '\r' || c == '\n') c = ' ';
    return text;
}

// False when the reply is not the expected response.
bool readHead(ReplyScanner& scan, std::string_view response, UpdownReplyHead& head) {
    // The response name may appear anywhere in the reply to be recognised.
    head.recognised = scan.contains(response);
    if (!head.recognised) return false;
    head.errorCode = static_cast<int>(scan.numberAfter("<ERRORCODE>"));
    // nextText is called only when the tag is present, so the position moves only then.
    if (scan.contains("<ERRORMESSAGE>")) head.errorMessage = scan.nextText("ERRORMESSAGE").value_or("");
    return true;
}

// A key that would read back as another: list syntax, or a control byte (a
// zero byte ends the line's text early, leaving a shorter key).
bool safeKey(const std::string& key) {
    return key.find_first_of("=;#") == std::string::npos &&
           std::none_of(key.begin(), key.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

}  // namespace

std::string updownDownloadRequest(long long index, int perCount) {
    return std::string(kPrefix) + "<MERIDO>  <COMMAND>DownloadUserInfo</COMMAND>  <USERID>" + std::to_string(index) +
           "</USERID>  <RECORDCOUNT>" + std::to_string(perCount) + "</RECORDCOUNT></MERIDO>";
}

UpdownDownloadReply parseUpdownDownloadReply(std::string_view reply) {
    UpdownDownloadReply parsed;
    ReplyScanner scan(reply);
    if (!readHead(scan, "DownloadUserInfoResponse", parsed)) return parsed;
    // Read even when an error code is set.
    parsed.totalRecord = scan.numberAfter("<TOTALRECORD>");
    if (parsed.errorCode != 0) return parsed;
    for (;;) {
        // Each user is a USERID followed in order by USERNAME, CERTSN and CID. The first user
        // missing any of them ends the list, dropping it and everything after it.
        std::optional<long long> id = scan.nextNumber("<USERID>");
        if (!id) break;
        std::optional<std::string> name = scan.nextText("USERNAME");
        std::optional<std::string> certSn = name ? scan.nextText("CERTSN") : std::nullopt;
        std::optional<std::string> cardId = certSn ? scan.nextText("CID") : std::nullopt;
        if (!cardId) break;
        parsed.users.push_back({*id, oneLine(*name), identityNumberFromCertSn(oneLine(*certSn)), oneLine(*cardId)});
    }
    return parsed;
}

UpdownUploadReply parseUpdownUploadReply(std::string_view reply) {
    UpdownUploadReply parsed;
    ReplyScanner scan(reply);
    // The return value is not needed: `recognised` is already set on `parsed`.
    readHead(scan, "UploadPassRecordResponse", parsed);
    return parsed;
}

std::string identityNumberFromCertSn(std::string_view certSn) {
    if (certSn.empty()) return std::string();
    // A 13-character serial plus "0000" makes the 17 digits before the check character. A
    // non-digit is checked as '0' but kept as it is in the result.
    const std::string number = std::string(certSn) + "0000";
    std::string digits(17, '0');
    for (std::size_t i = 0; i < 17 && i < number.size(); ++i)
        if (number[i] >= '0' && number[i] <= '9') digits[i] = number[i];
    return number + identityCheckCharacter(digits);
}

std::string updownWhiteListLines(const std::vector<UpdownUser>& users) {
    std::string lines;
    for (const UpdownUser& user : users) {
        for (const std::string* key : {&user.identityNumber, &user.cardId}) {
            // Each user gives up to two lines; an empty key or one that would parse as another key
            // is left out.
            if (key->empty() || !safeKey(*key)) continue;
            lines += *key + "=" + user.name + "#" + std::to_string(user.userId) + "\n";
        }
    }
    return lines;
}

UpdownPassRecord updownPassRecord(const std::string& userId, const std::string& number, const std::string& passTime) {
    UpdownPassRecord record;
    record.userId = userId;
    record.passTime = passTime;
    // 18 or more characters whose 14th to 17th read as 0 by atoi, like the "0000" that
    // identityNumberFromCertSn adds, count as an identity number made from a serial. The first 13
    // characters then go back as CERTSN.
    const bool identityOfSerial = number.size() >= 18 && std::atoi(number.substr(13, 4).c_str()) == 0;
    if (number.size() < 18 || identityOfSerial) {
        // A number shorter than 13 characters is sent whole as CERTSN.
        record.certSn = number.substr(0, 13);
    } else {
        record.cardId = number;
    }
    return record;
}

std::string updownRecordElement(const UpdownPassRecord& r) {
    return "<RECORD><USERID>" + r.userId + "</USERID><CERTSN>" + r.certSn + "</CERTSN><CID>" + r.cardId +
           "</CID><PASSTIME>" + r.passTime + "</ PASSTIME ></RECORD>";
}

std::string updownUploadMessage(std::size_t totalCount, const std::vector<std::string>& recordElements) {
    std::string message = std::string(kPrefix) + "<MERIDO><COMMAND>UploadPassRecord</COMMAND><RECORDCOUNT>" +
                          std::to_string(totalCount) + "</RECORDCOUNT><RECORDS>";
    // The elements go in as given; updownUploadExchange has already measured their size against
    // the limit.
    for (const std::string& element : recordElements) message += element;
    return message + "</RECORDS></MERIDO>";
}

std::string updownReplyText(std::string_view utf8) {
    // Drop a sequence the receive cut off at its end.
    std::size_t end = utf8.size();
    std::size_t lead = end;
    while (lead > 0 && end - lead < 4 && (static_cast<unsigned char>(utf8[lead - 1]) & 0xC0) == 0x80) --lead;
    if (lead > 0) {
        const unsigned char first = static_cast<unsigned char>(utf8[lead - 1]);
        const std::size_t want = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : first >= 0xC0 ? 2 : 1;
        // Example: a reply ending in E4 B8 has lead E4, which wants 3 bytes but has 2, so the text
        // ends before E4.
        if (want > 1 && end - (lead - 1) < want) end = lead - 1;
    }
    // Invalid bytes are substituted rather than failing; a failed conversion gives an empty text.
    return convertCharset(utf8.substr(0, end), "UTF-8", "GBK", InvalidInput::Substitute).value_or(std::string());
}

}  // namespace tolvane::uploads
