/*
 * Runs the online checks of a swipe against web servers and the database. verifyOnline asks either
 * the signed app5 URL or the common URL in the configured mode, then judges the reply by the
 * success text. identityPost sends the signed JSON identity post, and serialOf looks up a serial
 * with the configured query. Mode and timeout are fixed at construction and the verification keys
 * are read again at every call, while the app4 and app5 texts are kept under lock_ once non-empty.
 * Failed requests are counted in the shared failure counts; refusals are not.
 */
#include "service/online/service_online_checks.h"

#include <cstdio>
#include <ctime>

#include "service/observe/failure_counts.h"
#include "utility/text/text_template.h"
#include "utility/crypto/digest.h"
#include "utility/db/connection_pool.h"
#include "utility/http/http_client.h"
#include "utility/image/jpeg_conversion.h"
#include "utility/log/run_log.h"
#include "utility/text/charset.h"
#include "utility/text/file_name.h"

namespace tolvane::online {

using decision::OnlineChecks;

namespace {

// A template with one "%s" for the value; nothing for an unsafe one.
std::string fillOne(const std::string& format, const std::string& value) {
    // An unsafe template yields empty text, which the callers treat as a failed request.
    if (!isSafeTextTemplate(format, 1)) return std::string();
    return fillTextTemplate(format, {value}).substr(0, 1023);
}

void keepIfEmpty(std::string& kept, const std::string& fresh) {
    if (kept.empty()) kept = fresh;
}

}  // namespace

IdentityPostSettings ServiceOnlineChecks::keptIdentityPost(const IdentityPostKind& kind) {
    std::lock_guard<std::mutex> guard(lock_);
    // A member pointer picks the URL this kind needs, so only that URL, together with the client
    // id and key, is read again while empty.
    std::string IdentityPostSettings::*url = kind.identityCard ? &IdentityPostSettings::idUrl
                                     : kind.bracelet   ? &IdentityPostSettings::braceletUrl
                                                       : &IdentityPostSettings::barcodeUrl;
    if (identityPost_.clientId.empty() || identityPost_.key.empty() || (identityPost_.*url).empty()) {
        const IdentityPostSettings fresh = loadIdentityPostSettings(settings_.configPath);
        keepIfEmpty(identityPost_.clientId, fresh.clientId);
        keepIfEmpty(identityPost_.key, fresh.key);
        // Texts already kept stay as they are, so this object does not pick up later edits to
        // them.
        keepIfEmpty(identityPost_.*url, fresh.*url);
    }
    // A copy is returned so that the caller can use it outside the lock.
    return identityPost_;
}

SignedVerifySettings ServiceOnlineChecks::keptSignedVerify() {
    std::lock_guard<std::mutex> guard(lock_);
    if (signedVerify_.url.empty()) {
        // While the URL is empty, the whole set is replaced, so every text follows the file until
        // a URL appears.
        signedVerify_ = loadSignedVerifySettings(settings_.configPath);
    } else if (signedVerify_.code.empty() || signedVerify_.type.empty() || signedVerify_.key.empty()) {
        const SignedVerifySettings fresh = loadSignedVerifySettings(settings_.configPath);
        keepIfEmpty(signedVerify_.code, fresh.code);
        keepIfEmpty(signedVerify_.type, fresh.type);
        keepIfEmpty(signedVerify_.key, fresh.key);
    }
    return signedVerify_;
}

std::string ServiceOnlineChecks::photoBase64(const std::string& number, bool convertBmp) {
    // The number becomes part of a path, so anything but a plain file name gives no photo.
    if (!isPlainFileName(number)) return std::string();
    const std::string jpeg = "./img/" + number + ".jpg";
    const std::string bmp = "./img/" + number + ".bmp";
    // With convertBmp the bitmap is first converted to the JPEG; without it, an existing JPEG is
    // used as it is, and an empty file counts as none.
    const bool usable = convertBmp ? jpegOfBitmap(bmp, jpeg) : fileExists(jpeg);
    const std::string bytes = usable && fileSize(jpeg) > 0 ? readWholeFile(jpeg) : std::string();
    return bytes.empty() ? std::string() : base64Encode(bytes);
}

std::optional<std::string> ServiceOnlineChecks::serialOf(const SwipeRecord& record) {
    const std::string sql = loadSerialQuery(settings_.configPath);
    PooledConnection connection(databaseIndex_, __FILE__, __LINE__);
    if (!connection) {
        logLine("错误：获取数据库连接失败！");
        observe::failureCounts().onlineCheckFailed();
        // A failed connection gives an empty serial, not an unset result.
        return std::string();
    }
    std::string serial;
    try {
        DbStream query(*connection.get(), sql);
        query << record.cardNo;
        // Only the first column of the first row is read; a query with no row leaves the serial
        // empty.
        if (!query.eof()) query >> serial;
        connection.release(true);
    } catch (const DbError& error) {
        logLine("错误：%s", exceptionReport(__FILE__, __LINE__, error).c_str());
        connection.release(false, error.outage());
        observe::failureCounts().onlineCheckFailed();
    }
    return serial;
}

std::optional<OnlineChecks::OnlineAnswer> ServiceOnlineChecks::verifyOnline(const SwipeRecord& record) {
    OnlineAnswer answer;
    if (record.cardNo.empty()) return answer;
    const int mode = settings_.mode;
    const int timeoutMs = settings_.timeoutMs;
    // Read at every swipe, so edits to the URL and success text apply at once, unlike the mode and
    // timeout.
    const OnlineVerifySettings verify = loadOnlineVerifySettings(settings_.configPath);
    const std::string& url = verify.url;
    bool done = false;

    // The signed verification ignores the mode and the common URL.
    if (verify.signedVerify) {
        const SignedVerifySettings keys = keptSignedVerify();
        const std::string target = fillOne(keys.url, signedVerifyParameter(keys.type, record.cardNo, keys.code, keys.key));
        logVerbose("DEBUG：%s\n", target.c_str());
        done = !target.empty() && HttpClient::getHttpString(target, answer.reply);
        logVerbose("DEBUG：\nremote call return %d=%s\n", done ? 0 : -1, answer.reply.c_str());
    } else {
        if (url.empty()) return answer;
        switch (mode) {
        case 0: {
            const std::string target = fillOne(url, record.cardNo);
            done = !target.empty() && HttpClient::getHttpString(target, answer.reply);
            break;
        }
        case 1:
            answer.reply = HttpClient::postHttpString(url, ("data=" + record.cardNo).substr(0, 1023), timeoutMs, 1);
            // An empty reply counts as no answer, so a server that answers with an empty body
            // fails the check.
            done = !answer.reply.empty();
            break;
        case 2:
        case 3: {
            std::string body = onlineRecordForm(record, mode == 3);
            if (mode == 3) {
                const std::string photo = photoBase64(record.cardNo, true);
                if (photo.empty()) logVerbose("DEBUG：没有找到身份证头像，检查img目录及配置选项-数据-是否解析图片\n");
                // The photo follows the trailing bar and comes after the 1023-byte cut of the
                // fields, so the body can be longer than that.
                body += photo;
            }
            answer.reply = HttpClient::postHttpString(url, body, timeoutMs, 1);
            done = !answer.reply.empty();
            break;
        }
        default:
            // An unknown mode sends nothing and leaves the reply empty, so only the success test
            // on empty text decides.
            done = true;
            break;
        }
    }
    // No answer, or an HTTP error; a refusing answer is the check's verdict.
    if (!done) observe::failureCounts().onlineCheckFailed();
    answer.passed = onlineReplySucceeds(done, answer.reply, verify.successText);
    return answer;
}

std::optional<OnlineChecks::IdentityPostAnswer> ServiceOnlineChecks::identityPost(const SwipeRecord& record) {
    // No number gives no answer at all, unlike verifyOnline, which returns a default answer.
    if (record.cardNo.empty()) return std::nullopt;
    const IdentityPostKind kind = identityPostKind(record.cardNo);
    const IdentityPostSettings post = keptIdentityPost(kind);
    const std::string& url = kind.identityCard ? post.idUrl : kind.bracelet ? post.braceletUrl : post.barcodeUrl;
    if (url.empty()) {
        // The display still tells the visitor, with the texts of a failed post.
        logVerbose("DEBUG：app4没有配置%s的地址，验证失败\n", kind.kindText);
        const IdentityPostReply failed = parseIdentityPostReply(std::string(), kind.identityCard || kind.bracelet);
        return IdentityPostAnswer{failed.passed, kind.kindText, failed.tickets, failed.message};
    }

    // Bodies of any length are sent: an identity card carries its photo.
    const std::string body = identityPostBody(record, post.clientId, static_cast<long long>(std::time(nullptr)),
                                              kind.identityCard ? photoBase64(record.cardNo, false) : "");
    const std::string headers = identityPostHeaders(body, post.key);
    logLine("HEAD:%s\n", headers.c_str());
    logLine("DATA:%s\n", utf8ToGbk(body).c_str());
    // A fixed 5-second timeout, unlike the configured one of verifyOnline.
    const std::string utf8Reply = HttpClient::postHttpString(url, body, 5000, 0, headers);
    if (utf8Reply.empty())
        observe::failureCounts().onlineCheckFailed();
    else
        logLine("RESP:%s\n", utf8ToGbk(utf8Reply).c_str());
    IdentityPostReply reply = parseIdentityPostReply(utf8Reply, kind.identityCard || kind.bracelet);
    return IdentityPostAnswer{reply.passed, kind.kindText, reply.tickets, reply.message};
}

}  // namespace tolvane::online
