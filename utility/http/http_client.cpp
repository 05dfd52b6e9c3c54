/*
 * Sends HTTP requests through libcurl's easy interface: a POST whose reply comes back as CR LF
 * lines, a GET into a string, and a GET saved to a file. Each call gets a fresh handle from
 * newHandle, which sets the percent-encoded URL, the user agent and no-signal mode, then adds its
 * own time-outs and write callback, and optionally a progress callback that ends the transfer once
 * the service stops. The GET and file calls log their result to stdout as UTF-8.
 */
#include "utility/http/http_client.h"

#include <cstdio>
#include <curl/curl.h>
#include <memory>
#include <mutex>

#include "utility/process/running_flag.h"
#include "utility/text/charset.h"
#include "utility/text/file_name.h"

namespace {

const char* const kUserAgent = "HttpClient";
const long kGetConnectTimeoutMs = 30000;
const long kGetTransferTimeoutMs = 120000;
// A web service's answer to a POST is a few lines; a server that sends more
// is not read to the end (nor kept, nor printed).
const std::size_t kMostPostReplyBytes = 4 * 1024 * 1024;

// curl_global_init runs once per process, whichever thread first creates a handle.
void initialiseCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

// Spaces, control characters and GBK bytes in a URL built from record texts
// are sent percent-encoded, as browsers do; everything else stays as written.
std::string encodeUnsafeBytes(const std::string& url) {
    static const char* const hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : url) {
        // Bytes 0x21 to 0x7E stay; a space becomes %20 and byte 0xB0 becomes %B0. A '%' is kept,
        // so text already encoded is not encoded twice.
        if (c > 0x20 && c < 0x7F) {
            out.push_back(static_cast<char>(c));
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

EasyHandle newHandle(const std::string& url) {
    initialiseCurlOnce();
    EasyHandle handle(curl_easy_init());
    if (!handle) return handle;
    // libcurl copies string options, so the temporary encoded URL may end with this statement.
    curl_easy_setopt(handle.get(), CURLOPT_URL, encodeUnsafeBytes(url).c_str());
    curl_easy_setopt(handle.get(), CURLOPT_USERAGENT, kUserAgent);
    // libcurl then uses no signals, as a program with several threads needs.
    curl_easy_setopt(handle.get(), CURLOPT_NOSIGNAL, 1L);
    return handle;
}

void appendHeader(HeaderList& list, const std::string& line) {
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (grown) {
        // curl_slist_append returns the same head when the list is not empty; releasing first
        // keeps reset from freeing the list it has just grown. On a null result the old list
        // stays.
        list.release();
        list.reset(grown);
    }
}

std::size_t appendToString(char* data, std::size_t size, std::size_t count, void* target) {
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

std::size_t appendPostReply(char* data, std::size_t size, std::size_t count, void* target) {
    std::string& reply = *static_cast<std::string*>(target);
    // Compares against the room left rather than a sum, which cannot wrap as reply never exceeds
    // the limit; returning 0 makes libcurl end with a write error.
    if (size * count > kMostPostReplyBytes - reply.size()) return 0;  // ends the transfer as failed
    reply.append(data, size * count);
    return size * count;
}

// Ends a transfer once the service is stopping: a server that keeps the
// connection busy must not hold up the stop.
int endWhenStopping(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) { return serviceRunning() ? 0 : 1; }

void endTransfersWhenStopping(CURL* handle, EndAtStop endAtStop) {
    if (endAtStop == EndAtStop::No) return;
    // libcurl calls the transfer-info callback only while progress is on; a nonzero return aborts
    // the transfer.
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, endWhenStopping);
}

// The reply as the callers expect it: every line (without LF and a CR
// before it) followed by CR LF.
std::string linesWithCrLf(const std::string& body) {
    std::string result;
    std::size_t start = 0;
    while (start < body.size()) {
        std::size_t newline = body.find('\n', start);
        std::size_t end = newline == std::string::npos ? body.size() : newline;
        // "a\r\nb" gives "a\r\nb\r\n"; a body ending in LF adds no empty line, as the loop stops
        // once start reaches the end; an empty body stays empty.
        std::size_t lineEnd = end > start && body[end - 1] == '\r' ? end - 1 : end;
        result.append(body, start, lineEnd - start);
        result += "\r\n";
        if (newline == std::string::npos) break;
        start = newline + 1;
    }
    return result;
}

void printLine(const std::string& gbkLine) {
    // The line is taken as GBK; stdout gets UTF-8, flushed so each line shows at once.
    std::string utf8 = gbkToUtf8(gbkLine);
    std::fwrite(utf8.data(), 1, utf8.size(), stdout);
    std::fflush(stdout);
}

// Writes the body into a sibling file that replaces the target only after a
// whole 200 reply, so a broken transfer never spoils the previous file.
struct FileDownload {
    CURL* handle = nullptr;
    std::string url;
    std::string target;
    std::string partial;
    FILE* file = nullptr;
    bool openFailed = false;

    bool open() {
        file = openFile(partial, "wb");
        if (!file) {
            openFailed = true;
            printLine("save local file fail, remote name=" + url + ", local name=" + target + "\n");
        }
        return file != nullptr;
    }
    static std::size_t write(char* data, std::size_t size, std::size_t count, void* self) {
        auto* download = static_cast<FileDownload*>(self);
        long status = 0;
        curl_easy_getinfo(download->handle, CURLINFO_RESPONSE_CODE, &status);
        // A non-200 body is accepted and dropped, so no file is opened for an error page.
        if (status != 200) return size * count;  // an error page: read and dropped
        // The file opens on the first data of a 200 reply; after a failed open, 0 aborts this and
        // any later write.
        if (!download->file && (download->openFailed || !download->open())) return 0;
        // fwrite counts items, so times size it gives bytes; a short write aborts the transfer.
        return std::fwrite(data, size, count, download->file) * size;
    }
    void close() {
        if (file) std::fclose(file);
        file = nullptr;
    }
};

}  // namespace

std::optional<HttpTarget> splitHttpUrl(const std::string& url) {
    std::size_t slashes = url.find("//");
    if (slashes == std::string::npos) return std::nullopt;
    const std::size_t authorityStart = slashes + 2;
    std::size_t pathStart = url.find('/', authorityStart);
    HttpTarget target;
    std::string authority = url.substr(authorityStart, pathStart == std::string::npos ? std::string::npos
                                                                                        : pathStart - authorityStart);
    if (pathStart != std::string::npos) target.path = url.substr(pathStart);
    std::size_t colon = authority.find(':');
    target.host = authority.substr(0, colon);
    unsigned port = 0;
    if (colon != std::string::npos)
        for (std::size_t i = colon + 1; i < authority.size() && authority[i] >= '0' && authority[i] <= '9'; ++i)
            port = (port * 10 + static_cast<unsigned>(authority[i] - '0')) & 0xFFFF;
    target.port = static_cast<unsigned short>(port == 0 ? 80 : port);
    return target;
}

std::string HttpClient::postHttpString(const std::string& url, const std::string& body, long timeoutMs,
                                       int connectRetries, const std::optional<std::string>& headerBlock,
                                       EndAtStop endAtStop) {
    std::optional<HttpTarget> target = splitHttpUrl(url);
    if (!target) return std::string();
    // The request goes out as plain http to host:port, whatever scheme the URL named.
    const std::string requestUrl = "http://" + target->host + ":" + std::to_string(target->port) + target->path;

    HeaderList headers;
    if (headerBlock) {
        std::size_t start = 0;
        // '<=' reads a last line without LF; a trailing LF then gives an empty line, skipped like
        // any other. A given block replaces the default Content-Type.
        while (start <= headerBlock->size()) {
            std::size_t end = headerBlock->find('\n', start);
            std::string line = headerBlock->substr(start, end == std::string::npos ? std::string::npos : end - start);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (!line.empty()) appendHeader(headers, line);
            if (end == std::string::npos) break;
            start = end + 1;
        }
    } else {
        appendHeader(headers, "Content-Type: application/x-www-form-urlencoded");
    }
    // Plain requests: no "Expect: 100-continue" round trip, no accept types.
    appendHeader(headers, "Expect:");
    appendHeader(headers, "Accept:");

    // Each attempt gets a new handle; only a failed connect is tried again, up to connectRetries
    // more times, so 2 means at most 3 attempts.
    for (int attempt = 0;; ++attempt) {
        EasyHandle handle = newHandle(requestUrl);
        if (!handle) return std::string();
        std::string reply;
        CURL* h = handle.get();
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        // libcurl does not copy POSTFIELDS; body is the caller's and outlives the perform call.
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, timeoutMs);
        // Like a per-operation time-out: give up when nothing moves for that long.
        const long silenceSeconds = (timeoutMs + 999) / 1000;
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, silenceSeconds);
        // And the whole exchange within the connect and twice that silence: a
        // server that sends a byte now and then never falls silent.
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS,
                         timeoutMs > 0 ? timeoutMs + 2000 * silenceSeconds : kGetTransferTimeoutMs);
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, appendPostReply);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &reply);
        endTransfersWhenStopping(h, endAtStop);
        CURLcode result = curl_easy_perform(h);
        if (result == CURLE_OK) return linesWithCrLf(reply);
        // Any other failure, including a reply over the size limit, returns an empty string.
        if (result != CURLE_COULDNT_CONNECT || attempt >= connectRetries) return std::string();
    }
}

// Appends to output rather than replacing it, and only for a complete 200 reply; the log line
// shows 0 for success and -1 otherwise.
bool HttpClient::getHttpString(const std::string& url, std::string& output, EndAtStop endAtStop) {
    bool got = false;
    EasyHandle handle = newHandle(url);
    if (handle) {
        std::string body;
        CURL* h = handle.get();
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, kGetConnectTimeoutMs);
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, kGetTransferTimeoutMs);
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, appendToString);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
        endTransfersWhenStopping(h, endAtStop);
        long status = 0;
        if (curl_easy_perform(h) == CURLE_OK && curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK &&
            status == 200) {
            output += body;
            got = true;
        }
    }
    printLine(std::string("getHttpString return =") + (got ? "0" : "-1") + ", remote=" + url + "\n");
    return got;
}

bool HttpClient::saveHttpFile(const std::string& url, const std::string& localPath, EndAtStop endAtStop) {
    bool saved = false;
    EasyHandle handle = newHandle(url);
    FileDownload download;
    download.url = url;
    download.target = localPath;
    download.partial = localPath + ".part";
    if (handle) {
        CURL* h = handle.get();
        download.handle = h;
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, kGetConnectTimeoutMs);
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, kGetTransferTimeoutMs);
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &FileDownload::write);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &download);
        endTransfersWhenStopping(h, endAtStop);
        CURLcode code = curl_easy_perform(h);
        long status = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
        // A 200 reply with an empty body never called write, so the file is opened here to leave
        // an empty file.
        if (code == CURLE_OK && status == 200 && (download.file || download.open())) saved = true;
        download.close();
        // A failed open returns false at once, without the log line.
        if (download.openFailed) return false;
        if (saved && !renameFile(download.partial, localPath)) saved = false;
        // On any failure, including a failed rename, the partial file is removed and the target is
        // left as it was.
        if (!saved) removeFile(download.partial);
    }
    printLine(std::string("save local return =") + (saved ? "0" : "-1") + ", remote=" + url + ", local=" + localPath + "\n");
    return saved;
}
