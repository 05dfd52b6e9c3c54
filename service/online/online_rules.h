#pragma once
// The pure parts of the web checks: request bodies, signatures, replies.

#include <optional>
#include <string>

#include "utility/record/swipe_record.h"

namespace tolvane::online {

struct IdentityPostKind {
    const char* kindText;  // GBK
    bool identityCard, bracelet;
};
IdentityPostKind identityPostKind(const std::string& number);

// The styled JSON body (UTF-8) of an identity post, as jsoncpp's
// StyledWriter lays it out but with the characters beyond ASCII themselves
// instead of \u escapes.
std::string identityPostBody(const SwipeRecord& record, const std::string& clientId, long long unixSeconds,
                             const std::string& imageBase64);

// "Content-Type..." LF "access-controller-signature: " md5(body + key).
std::string identityPostHeaders(const std::string& utf8Body, const std::string& key);

struct IdentityPostReply {
    bool passed = false;
    int tickets = 0;
    std::string message;  // GBK
};
// `utf8Reply` empty means the request failed.
IdentityPostReply parseIdentityPostReply(const std::string& utf8Reply, bool identityCardOrBracelet);

// Whole text contained, or equal to a ";" piece, or containing a "|" piece;
// an empty success text accepts every done request.
bool onlineReplySucceeds(bool requestDone, const std::string& reply, const std::string& successText);

// The form body of online modes 2 and 3 (without the photo).
std::string onlineRecordForm(const SwipeRecord& record, bool trailingBar);

// The signed parameter: zjlx|number|jgdm|md5(zjlx + number + jgdm + key).
std::string signedVerifyParameter(const std::string& zjlx, const std::string& number, const std::string& jgdm,
                                  const std::string& key);

}  // namespace tolvane::online
