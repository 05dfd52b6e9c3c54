/*
 * Builds and reads the texts exchanged with the web-check servers, without any I/O.
 * identityPostKind picks the identity card, bracelet or QR code form from the number's length.
 * identityPostBody, identityPostHeaders and parseIdentityPostReply then build the identity post's
 * body, its signed header and the verdict, in that order, with the signature covering the exact
 * body bytes. The other functions serve the online verification: the success test, the form of
 * modes 2 and 3 and the signed URL parameter.
 */
#include "service/online/online_rules.h"

#include <json/json.h>

#include "utility/crypto/digest.h"
#include "utility/text/charset.h"
#include "utility/text/text_split.h"

namespace tolvane::online {

namespace {

// Four hex digits at `at`, or -1.
long hexQuad(const std::string& text, std::size_t at) {
    if (at + 4 > text.size()) return -1;
    long value = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
        const char c = text[i];
        const int digit = c >= '0' && c <= '9' ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
        if (digit < 0) return -1;
        // For example "00e9" gives 0x00E9, that is 233.
        value = value * 16 + digit;
    }
    return value;
}

// StyledWriter writes every character beyond ASCII as a \u escape; the
// server is sent the characters themselves, in the same layout. Escapes of
// ASCII (quotes, control characters) stay, and so do surrogates: texts come
// from GBK, which has no character beyond the basic plane.
std::string withCharactersUnescaped(const std::string& styled) {
    std::string out;
    out.reserve(styled.size());
    for (std::size_t i = 0; i < styled.size(); ++i) {
        if (styled[i] != '\\' || i + 1 >= styled.size()) {
            out += styled[i];
            continue;
        }
        const long code = styled[i + 1] == 'u' ? hexQuad(styled, i + 2) : -1;
        if (code < 0x80 || (code >= 0xD800 && code <= 0xDFFF)) {
            // Kept as written; its second character never starts another escape.
            out.append(styled, i, 2);
            ++i;
            continue;
        }
        if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
        } else {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        }
        out += static_cast<char>(0x80 | (code & 0x3F));
        // Together with the loop's own step, this skips the six characters of the escape.
        i += 5;
    }
    return out;
}

}  // namespace

IdentityPostKind identityPostKind(const std::string& number) {
    // Only the length decides: 18 characters is an identity card, 10 a bracelet, anything else a
    // QR code.
    if (number.size() == 18) return {"身份证", true, false};
    if (number.size() == 10) return {"手环", false, true};
    return {"二维码", false, false};
}

std::string identityPostBody(const SwipeRecord& r, const std::string& clientId, long long unixSeconds,
                             const std::string& imageBase64) {
    const IdentityPostKind kind = identityPostKind(r.cardNo);
    Json::Value data(Json::objectValue);
    if (kind.identityCard) {
        data["fullname"] = gbkToUtf8(r.name);
        data["idno"] = gbkToUtf8(r.cardNo);
        if (!imageBase64.empty()) data["image"] = imageBase64;
    } else if (kind.bracelet) {
        data["braceletid"] = gbkToUtf8(r.cardNo);
    } else {
        data["qrcode"] = gbkToUtf8(r.cardNo);
    }
    Json::Value body(Json::objectValue);
    body["clientid"] = gbkToUtf8(clientId);
    body["data"] = data;
    body["time"] = static_cast<Json::Int64>(unixSeconds);
    Json::StyledWriter writer;
    // The headers sign this exact text, so it must not change after identityPostHeaders has used
    // it.
    return withCharactersUnescaped(writer.write(body));
}

std::string identityPostHeaders(const std::string& utf8Body, const std::string& key) {
    return "Content-Type: application/json;charset=utf-8\naccess-controller-signature: " + md5Hex(utf8Body + key);
}

IdentityPostReply parseIdentityPostReply(const std::string& utf8Reply, bool identityCardOrBracelet) {
    IdentityPostReply reply;
    // An empty reply fails with a fixed message, while a reply that is not a JSON object fails
    // with an empty message.
    if (utf8Reply.empty()) {
        reply.message = "服务请求失败";
        return reply;
    }
    Json::Value root;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    const bool parsed = reader->parse(utf8Reply.data(), utf8Reply.data() + utf8Reply.size(), &root, &errors);
    if (!parsed || !root.isObject()) return reply;
    if (root.get("result", false).isBool() && root.get("result", false).asBool()) {
        const Json::Value data = root.get("data", Json::Value());
        reply.passed = true;
        // Cards and bracelets always count one ticket; a QR code takes the server's tickets, or 0
        // when they are absent.
        reply.tickets = identityCardOrBracelet ? 1 : (data.isObject() && data["tickets"].isInt() ? data["tickets"].asInt() : 0);
        std::string product = data.isObject() && data["productName"].isString() ? utf8ToGbk(data["productName"].asString()) : "";
        // Several tickets put their count in front: 3 tickets for product P give "(3)P".
        reply.message = reply.tickets > 1 ? "(" + std::to_string(reply.tickets) + ")" + product : product;
        return reply;
    }
    reply.message = root["msg"].isString() ? utf8ToGbk(root["msg"].asString()) : "";
    return reply;
}

bool onlineReplySucceeds(bool requestDone, const std::string& reply, const std::string& successText) {
    if (!requestDone) return false;
    if (successText.empty()) return true;
    // The tests run from the whole text to its pieces: for success text "ok;yes" and reply "ok",
    // the whole text is not contained, but the ";" piece "ok" is equal.
    if (reply.find(successText) != std::string::npos) return true;
    for (const std::string& piece : splitText(successText, ";"))
        if (reply == piece) return true;
    for (const std::string& piece : splitText(successText, "|"))
        if (reply.find(piece) != std::string::npos) return true;
    return false;
}

std::string onlineRecordForm(const SwipeRecord& r, bool trailingBar) {
    std::string form = "data=";
    const std::string* fields[] = {&r.cardNo,      &r.name,           &r.gender,              &r.ethnicGroup,
                                   &r.birthDate,   &r.address,        &r.validFrom,           &r.validTo,
                                   &r.authority,   &r.report.deviceId, &r.report.deviceName, &r.report.reader,
                                   &r.report.direction, &r.report.door, &r.report.ctrlResult};
    // The fields are joined by "|" in the array's fixed order of 15 entries.
    for (std::size_t i = 0; i < 15; ++i) {
        if (i > 0) form += "|";
        form += *fields[i];
    }
    if (trailingBar) form += "|";
    // The cut to 1023 bytes may fall inside a field.
    return form.substr(0, 1023);
}

std::string signedVerifyParameter(const std::string& zjlx, const std::string& number, const std::string& jgdm,
                                  const std::string& key) {
    // The digest covers the three texts joined without separators, while the parameter separates
    // them with "|".
    return (zjlx + "|" + number + "|" + jgdm + "|" + md5Hex(zjlx + number + jgdm + key)).substr(0, 1023);
}

}  // namespace tolvane::online
