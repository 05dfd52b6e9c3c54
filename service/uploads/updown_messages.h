#pragma once
// The texts exchanged with the updown server (the user list down, pass
// records up): building requests and scanning replies. Replies are read with
// a scanner over the text, not as XML. Pure functions; texts are GBK.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::uploads {

// Longest message either way, in bytes of UTF-8 on the wire.
constexpr std::size_t kUpdownMessageLimit = 10239;

struct UpdownUser {
    long long userId = 0;
    std::string name;
    std::string identityNumber;  // built from CERTSN; empty when CERTSN is
    std::string cardId;          // CID
};

// What every reply starts with.
struct UpdownReplyHead {
    bool recognised = false;  // carries the name of the response it should be
    int errorCode = 0;
    std::string errorMessage;
};

struct UpdownDownloadReply : UpdownReplyHead {
    long long totalRecord = 0;
    std::vector<UpdownUser> users;  // read only when errorCode is 0
};

using UpdownUploadReply = UpdownReplyHead;

// One pass record as the server wants it.
struct UpdownPassRecord {
    std::string userId;
    std::string certSn;
    std::string cardId;
    std::string passTime;
};

std::string updownDownloadRequest(long long index, int perCount);
UpdownDownloadReply parseUpdownDownloadReply(std::string_view reply);
UpdownUploadReply parseUpdownUploadReply(std::string_view reply);

// CERTSN, "0000" and the identity check character of the first 17
// characters (a character that is not a digit counts as 0); empty for an
// empty CERTSN.
std::string identityNumberFromCertSn(std::string_view certSn);

// The white-list lines of the users: "key=name#userid\n" for the identity
// number and for the card id, each when present. A key holding "=", ";" or
// "#" would make a line of its own design, so it gives no line.
std::string updownWhiteListLines(const std::vector<UpdownUser>& users);

// A stored record's number as CERTSN or CID: numbers shorter than 18
// characters, and identity numbers whose characters 13-16 read as 0, go as
// their first 13 characters in CERTSN; any other as CID.
UpdownPassRecord updownPassRecord(const std::string& userId, const std::string& number, const std::string& passTime);

std::string updownRecordElement(const UpdownPassRecord& record);
// `totalCount` is the number of records of the whole upload run.
std::string updownUploadMessage(std::size_t totalCount, const std::vector<std::string>& recordElements);

// The GBK text of a reply received as UTF-8: a character cut off at the end
// of the received bytes is dropped, anything else that does not convert
// becomes "?", so a reply is never lost to one bad byte.
std::string updownReplyText(std::string_view utf8);

}  // namespace tolvane::uploads
