#include "service/online/online_rules.h"

#include <json/json.h>

#include "utility/crypto/digest.h"
#include "utility/text/charset.h"
#include "utility/text/text_split.h"

IdentityPostKind identityPostKind(const std::string& number) {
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
    return writer.write(body);
}

std::string identityPostHeaders(const std::string& utf8Body, const std::string& key) {
    return "Content-Type: application/json;charset=utf-8\naccess-controller-signature: " + md5Hex(utf8Body + key);
}

IdentityPostReply parseIdentityPostReply(const std::string& utf8Reply, bool identityCardOrBracelet) {
    IdentityPostReply reply;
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
        reply.tickets = identityCardOrBracelet ? 1 : (data.isObject() && data["tickets"].isInt() ? data["tickets"].asInt() : 0);
        std::string product = data.isObject() && data["productName"].isString() ? utf8ToGbk(data["productName"].asString()) : "";
        reply.message = reply.tickets > 1 ? "(" + std::to_string(reply.tickets) + ")" + product : product;
        return reply;
    }
    reply.message = root["msg"].isString() ? utf8ToGbk(root["msg"].asString()) : "";
    return reply;
}

bool onlineReplySucceeds(bool requestDone, const std::string& reply, const std::string& successText) {
    if (!requestDone) return false;
    if (successText.empty()) return true;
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
    for (std::size_t i = 0; i < 15; ++i) {
        if (i > 0) form += "|";
        form += *fields[i];
    }
    if (trailingBar) form += "|";
    return form.substr(0, 1023);
}

std::string app5Parameter(const std::string& zjlx, const std::string& number, const std::string& jgdm,
                          const std::string& key) {
    return (zjlx + "|" + number + "|" + jgdm + "|" + md5Hex(zjlx + number + jgdm + key)).substr(0, 1023);
}
