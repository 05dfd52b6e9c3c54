#include "service/online/service_online_checks.h"

#include <cstdio>
#include <ctime>

#include "service/online/online_rules.h"
#include "utility/text/text_template.h"
#include "utility/crypto/digest.h"
#include "utility/db/connection_pool.h"
#include "utility/http/http_client.h"
#include "utility/image/jpeg_conversion.h"
#include "utility/log/run_log.h"
#include "utility/text/charset.h"
#include "utility/text/file_name.h"

namespace {


// A template with one "%s" for the value; nothing for an unsafe one.
std::string fillOne(const std::string& format, const std::string& value) {
    if (!isSafeTextTemplate(format, 1)) return std::string();
    return fillTextTemplate(format, {value}).substr(0, 1023);
}

}  // namespace

std::string ServiceOnlineChecks::kept(std::string& slot, const char* section, const char* key, const char* fallback) {
    if (slot.empty()) slot = readString(section, key, fallback, 10240, configPath_);
    return slot;
}

std::string ServiceOnlineChecks::photoBase64(const std::string& number, bool convertBmp) {
    if (!isPlainFileName(number)) return std::string();
    const std::string jpeg = "./img/" + number + ".jpg";
    const std::string bmp = "./img/" + number + ".bmp";
    if (convertBmp && !fileExists(jpeg) && fileExists(bmp)) convertBmpToJpeg(bmp, jpeg);
    const std::string bytes = fileSize(jpeg) > 0 ? readWholeFile(jpeg) : std::string();
    return bytes.empty() ? std::string() : base64Encode(bytes);
}

std::optional<std::string> ServiceOnlineChecks::serialOf(const SwipeRecord& record) {
    const std::string sql = readString("app1", "sql", "", 1024, configPath_);
    PooledConnection connection(databaseIndex_, __FILE__, __LINE__);
    if (!connection) {
        logLine("错误：获取数据库连接失败！");
        return std::string();
    }
    std::string serial;
    try {
        DbStream query(*connection.get(), sql);
        query << record.cardNo;
        if (!query.eof()) query >> serial;
        connection.release(true);
    } catch (const DbError& error) {
        logLine("错误：%s", exceptionReport(__FILE__, __LINE__, error).c_str());
        connection.release(false, error.connectionLost());
    }
    return serial;
}

std::optional<OnlineChecks::OnlineAnswer> ServiceOnlineChecks::verifyOnline(const SwipeRecord& record) {
    OnlineAnswer answer;
    if (record.cardNo.empty()) return answer;
    const int mode = mode_;
    const int timeoutMs = timeoutMs_;
    const std::string url = readString("common", "online-url", "", 10240, configPath_);
    const std::string successText = readString("common", "online-success-flag", "", 10240, configPath_);
    bool done = false;

    if (readInt("app5", "enabled", 0, configPath_) != 0) {
        std::string code, type, app5Url, key;
        {
            std::lock_guard<std::mutex> guard(lock_);
            // All four are read again while the URL is still empty.
            if (app5Url_.empty()) app5Code_.clear(), app5Type_.clear(), app5Key_.clear();
            code = kept(app5Code_, "app5", "jgdm");
            type = kept(app5Type_, "app5", "zjlx", "201");
            app5Url = kept(app5Url_, "app5", "online-url");
            key = kept(app5Key_, "app5", "key");
        }
        const std::string target = fillOne(app5Url, app5Parameter(type, record.cardNo, code, key));
        logLine("DEBUG：%s\n", target.c_str());
        const int result = target.empty() ? -1 : HttpClient::getHttpString(target, answer.reply);
        logLine("DEBUG：\nremote call return %d=%s\n", result, answer.reply.c_str());
        done = result == 0;
    } else {
        if (url.empty()) return answer;
        switch (mode) {
        case 0: {
            const std::string target = fillOne(url, record.cardNo);
            done = !target.empty() && HttpClient::getHttpString(target, answer.reply) == 0;
            break;
        }
        case 1:
            answer.reply = HttpClient::postHttpString(url, ("data=" + record.cardNo).substr(0, 1023), timeoutMs, 1);
            done = !answer.reply.empty();
            break;
        case 2:
        case 3: {
            std::string body = onlineRecordForm(record, mode == 3);
            if (mode == 3) {
                const std::string photo = photoBase64(record.cardNo, true);
                if (photo.empty()) logLine("DEBUG：没有找到身份证头像，检查img目录及配置选项-数据-是否解析图片\n");
                body += photo;
            }
            answer.reply = HttpClient::postHttpString(url, body, timeoutMs, 1);
            done = !answer.reply.empty();
            break;
        }
        default:
            done = true;
            break;
        }
    }
    answer.passed = onlineReplySucceeds(done, answer.reply, successText);
    return answer;
}

std::optional<OnlineChecks::IdentityPostAnswer> ServiceOnlineChecks::identityPost(const SwipeRecord& record) {
    if (record.cardNo.empty()) return std::nullopt;
    const IdentityPostKind kind = identityPostKind(record.cardNo);
    std::string clientId, key, url;
    {
        std::lock_guard<std::mutex> guard(lock_);
        clientId = kept(clientId_, "app4", "clientId");
        key = kept(key_, "app4", "key");
        std::string& slot = kind.identityCard ? idUrl_ : kind.bracelet ? braceletUrl_ : barcodeUrl_;
        url = kept(slot, "app4", kind.urlKey);
    }
    if (url.empty()) return std::nullopt;

    // Bodies of any length are sent: an identity card carries its photo.
    const std::string body = identityPostBody(record, clientId, static_cast<long long>(std::time(nullptr)),
                                              kind.identityCard ? photoBase64(record.cardNo, false) : "");
    const std::string headers = identityPostHeaders(body, key);
    logLine("HEAD:%s\n", headers.c_str());
    logLine("DATA:%s\n", body.c_str());
    const std::string utf8Reply = HttpClient::postHttpString(url, body, 5000, 0, headers);
    if (!utf8Reply.empty()) logLine("RESP:%s\n", utf8ToGbk(utf8Reply).c_str());
    IdentityPostReply reply = parseIdentityPostReply(utf8Reply, kind.identityCard || kind.bracelet);
    return IdentityPostAnswer{reply.passed, kind.kindText, reply.tickets, reply.message};
}
