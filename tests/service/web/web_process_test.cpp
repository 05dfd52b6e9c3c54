// A real tolvane with its web console on a loopback port: logins, sessions,
// roles, the devices a heartbeat registers (one row per controller, with its
// message count and waiting rights records), the live decision stream (and a
// client that stops reading it), the refusal of an open address without TLS,
// and HTTPS with a throwaway certificate. Requests go through libcurl.

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <curl/curl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <json/json.h>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "service/protocol/command_frames.h"
#include "service/protocol/envelope.h"
#include "tests/service/rights/rights_lines.h"
#include "tests/support/program_output.h"
#include "tests/support/service_process.h"
#include "tests/support/tcp_client.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tiny_bitmap.h"
#include "tests/support/udp_client.h"
#include "utility/text/charset.h"
#include "utility/text/file_name.h"

using namespace tolvane::protocol;

namespace {

using std::chrono::milliseconds;

// Calls `check` first and sleeps 50 ms between failed tries. It returns false only when a try
// fails after the deadline, so even a zero timeout gets one check.
template <class Check>
bool waitUntil(Check check, milliseconds timeout = milliseconds(10000)) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!check()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(milliseconds(50));
    }
    return true;
}

// Serves curl as both write and header callback. It appends size*count bytes to the std::string
// given as user data and reports all of them taken; a smaller return would make curl abort the
// transfer with a write error.
std::size_t appendTo(char* data, std::size_t size, std::size_t count, void* text) {
    static_cast<std::string*>(text)->append(data, size * count);
    return size * count;
}

// One HTTP answer. `status` stays 0 when curl got no HTTP response at all, which is how the tests
// detect a console that refuses to listen or a protocol mismatch on its port.
struct Reply {
    long status = 0;
    std::string body;
    std::string headers;
    // Parses the body again on each call and ignores whether parsing worked, so a body that is not
    // JSON raises no error here; the tests' checks on its fields fail instead.
    Json::Value json() const {
        Json::Value value;
        Json::Reader().parse(body, value);
        return value;
    }
};

// A browser's worth of client: one curl handle with its own cookies, and the
// CSRF token of its last login.
class ConsoleClient {
public:
    // An empty COOKIEFILE turns on curl's in-memory cookie engine without reading any file, so the
    // session cookie set by login goes back on this client's later requests. A non-empty `caFile`
    // is the CA bundle used to verify the server.
    explicit ConsoleClient(std::string base, std::string caFile = "") : base_(std::move(base)), ca_(std::move(caFile)) {
        curl_easy_setopt(curl_.get(), CURLOPT_COOKIEFILE, "");
    }
    // GETs also carry the CSRF header once a token is known, since `withCsrf` is true here.
    Reply get(const std::string& path) { return perform(path, nullptr, true); }
    // The default body "{}" gives state-changing calls a JSON body; `withCsrf` false is used for
    // login, which has no token yet, and for posts that must go without one.
    Reply post(const std::string& path, const std::string& body = "{}", bool withCsrf = true) {
        return perform(path, &body, withCsrf);
    }
    // The JSON is built by concatenation, so names and passwords must hold no quotes or
    // backslashes. A failed login stores an empty token, after which no X-CSRF-Token header is
    // sent.
    Reply login(const std::string& name, const std::string& password) {
        Reply reply = post("/api/v1/login", "{\"name\":\"" + name + "\",\"password\":\"" + password + "\"}", false);
        csrf_ = reply.json()["csrf_token"].asString();
        return reply;
    }
    // Returns curl's cookie jar as text, one tab-separated Netscape-format line per cookie with
    // the value in the last field. The stream tests take everything after the last tab up to the
    // newline, which relies on the session cookie being the jar's last line.
    std::string cookies() {
        curl_slist* list = nullptr;
        curl_easy_getinfo(curl_.get(), CURLINFO_COOKIELIST, &list);
        std::string text;
        for (curl_slist* item = list; item; item = item->next) text += std::string(item->data) + "\n";
        curl_slist_free_all(list);
        return text;
    }
    // Keeps the session cookie but drops the token, so later posts look like a logged-in session
    // that omits its CSRF token.
    void forgetCsrf() { csrf_.clear(); }

private:
    // One curl handle serves every request, so options set by an earlier call stay in force unless
    // reset here. Each call sets URL, callbacks, timeout and headers again. It builds a fresh
    // header list and frees it once the transfer is done.
    Reply perform(const std::string& path, const std::string* body, bool withCsrf) {
        CURL* c = curl_.get();
        Reply reply;
        curl_easy_setopt(c, CURLOPT_URL, (base_ + path).c_str());
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &appendTo);
        curl_easy_setopt(c, CURLOPT_WRITEDATA, &reply.body);
        curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &appendTo);
        curl_easy_setopt(c, CURLOPT_HEADERDATA, &reply.headers);
        // A 20 s cap per request keeps a test from hanging when the console never answers, as may
        // happen with the megabyte request line.
        curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, 20000L);
        if (!ca_.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, ca_.c_str());
        // Resets the method to GET on every call. It must come before POSTFIELDS, which switches
        // this request to POST when a body is given; otherwise a GET after a POST would be sent as
        // a POST again.
        curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
        if (body) {
            curl_easy_setopt(c, CURLOPT_POSTFIELDS, body->c_str());
            curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(body->size()));
        }
        // The JSON content type goes on every request, GETs included.
        curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
        if (withCsrf && !csrf_.empty()) headers = curl_slist_append(headers, ("X-CSRF-Token: " + csrf_).c_str());
        curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
        const CURLcode code = curl_easy_perform(c);
        curl_slist_free_all(headers);
        // On a transport failure the body carries curl's error text, so failure messages that
        // print `body` say why; no response code is recorded then.
        if (code != CURLE_OK) reply.body = curl_easy_strerror(code);
        // Reads the last HTTP code received, which stays 0 when no response arrived.
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply.status);
        return reply;
    }

    // Deleter so the unique_ptr frees the handle with curl_easy_cleanup; the handle and its cookie
    // jar live exactly as long as the client.
    struct Cleanup {
        void operator()(CURL* c) const { curl_easy_cleanup(c); }
    };
    std::unique_ptr<CURL, Cleanup> curl_{curl_easy_init()};
    std::string base_;
    std::string ca_;
    std::string csrf_;
};

// The decision stream read on a thread of its own until destroyed.
class StreamReader {
public:
    // The thread starts at once and copies `url` and `cookieLine` into its lambda, so their C
    // strings stay valid for the whole transfer on that thread. The cookie goes as a raw Cookie
    // header because this handle has no cookie engine.
    StreamReader(const std::string& url, const std::string& cookieLine) {
        thread_ = std::thread([this, url, cookieLine] {
            CURL* c = curl_easy_init();
            curl_easy_setopt(c, CURLOPT_URL, url.c_str());
            curl_easy_setopt(c, CURLOPT_COOKIE, cookieLine.c_str());
            curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &StreamReader::received);
            curl_easy_setopt(c, CURLOPT_WRITEDATA, this);
            // Progress callbacks are off by default. Turning them on is the only way the
            // destructor can end this transfer, which otherwise lasts as long as the server keeps
            // the stream open.
            curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
            curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &StreamReader::progress);
            curl_easy_setopt(c, CURLOPT_XFERINFODATA, this);
            // Blocks until the server closes the stream or `progress` asks for an abort.
            curl_easy_perform(c);
            curl_easy_cleanup(c);
        });
    }
    // Sets the flag before joining. curl calls the progress callback periodically even while no
    // data arrives, so the join does not have to wait for another decision event.
    ~StreamReader() {
        stop_ = true;
        thread_.join();
    }
    // Returns a copy taken under the lock, so callers can search it while the thread keeps
    // appending.
    std::string text() {
        std::lock_guard<std::mutex> guard(lock_);
        return text_;
    }

private:
    // Runs on the reader thread and appends under `lock_`, the same lock `text` takes.
    static std::size_t received(char* data, std::size_t size, std::size_t count, void* self) {
        auto* reader = static_cast<StreamReader*>(self);
        std::lock_guard<std::mutex> guard(reader->lock_);
        reader->text_.append(data, size * count);
        return size * count;
    }
    // A nonzero return makes curl abort the transfer; the byte counters are ignored.
    static int progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        return static_cast<StreamReader*>(self)->stop_ ? 1 : 0;
    }
    // Atomic because the destructor writes it on the test's thread while curl's callback reads it
    // on the reader thread.
    std::atomic<bool> stop_{false};
    std::mutex lock_;
    std::string text_;
    std::thread thread_;
};

// The shipped configuration with the console on `webPort` and `[web]` lines replaced.
std::string consoleConfig(unsigned short port, unsigned short webPort,
                          const std::vector<std::pair<std::string, std::string>>& web = {}) {
    // Finds the "[web]" header in the shipped configuration. For each key it overwrites the first
    // "key=" line after that header; for example a line "port=1" becomes "port=" followed by
    // `webPort`.
    std::string config = shippedServiceConfig(SOURCE_DIR, port);
    const std::size_t section = config.find("\n[web]\n");
    const auto set = [&](const std::string& key, const std::string& value) {
        // The search starts at the section header, so a same-named key in an earlier section is
        // left unchanged.
        const std::size_t at = config.find("\n" + key + "=", section);
        // The replaced span runs from just after the leading newline up to the next newline, so
        // the whole old line is swapped and the line break after it stays.
        config.replace(at + 1, config.find('\n', at + 1) - at - 1, key + "=" + value);
    };
    set("port", std::to_string(webPort));
    for (const auto& [key, value] : web) set(key, value);
    return config;
}

// tolvane --web-user in the service's run folder, the password on stdin.
std::pair<std::string, int> setAccount(const ServiceProcess& service, const std::string& name,
                                       const std::string& password, const std::string& role) {
    // Pipes the password on stdin with printf and passes name and role as arguments. stderr is
    // merged into the captured output, and the pair is that output with the exit code. The
    // password sits inside single quotes, so it must contain none.
    return runCommand("printf '%s\\n' '" + password + "' | " + service.folder().file("tolvane") + " --web-user " +
                      name + " --role " + role + " 2>&1");
}

// Sends one swipe and waits for its acknowledgement; the shipped settings
// leave the verdict to the controller, whose result "4" is a refusal.
bool swipeAcknowledged(UdpClient& controller, unsigned short port, const std::string& card, int ackNo) {
    // One pipe-separated swipe record with the card first and `ackNo` in the last field; each test
    // gives every swipe its own number.
    controller.sendTo(port, card + "|1|DEV01|4|2026-12-12 09:00:00|1|1|1||||||||" + std::to_string(ackNo));
    // Skips frames of other lengths and takes the first 37-byte frame as the acknowledgement. The
    // loop ends with false when a receive returns nothing.
    while (auto frame = controller.receive())
        if (frame->size() == 37) return true;
    return false;
}

// Each test gets a free UDP port for controllers and a free TCP port for the console when the
// fixture is built. Every fixture test calls `startService` first, which creates the operator and
// viewer accounts before the service starts.
class WebProcess : public ::testing::Test {
protected:
    void startService(const std::vector<std::pair<std::string, std::string>>& web = {}) {
        service_ = std::make_unique<ServiceProcess>(TOLVANE_BINARY, consoleConfig(port_, webPort_, web));
        ASSERT_EQ(setAccount(*service_, "olga", "operator-pass", "operator").second, 0);
        ASSERT_EQ(setAccount(*service_, "vera", "viewer-pass", "viewer").second, 0);
        service_->start();
        // Requests are sent only after this startup log line appears; the log text is converted
        // from GBK for the failure message.
        ASSERT_TRUE(service_->waitForLog("服务启动完成\n", milliseconds(10000))) << gbkToUtf8(service_->logText());
    }
    // Plain HTTP on loopback; the TLS tests build their own https URL and pass the certificate.
    std::string base() const { return "http://127.0.0.1:" + std::to_string(webPort_); }

    const unsigned short port_ = freeUdpPort();
    const unsigned short webPort_ = freeTcpPort();
    std::unique_ptr<ServiceProcess> service_;
};

TEST_F(WebProcess, LoginSessionCsrfAndRoles) {
    // Without a session, /health and /login answer 200. The API answers 401 with an "error"
    // member, and the root page answers 303.
    startService();
    ConsoleClient anonymous(base());
    EXPECT_EQ(anonymous.get("/health").status, 200);
    EXPECT_EQ(anonymous.get("/login").status, 200);
    const Reply refused = anonymous.get("/api/v1/health");
    EXPECT_EQ(refused.status, 401);
    EXPECT_TRUE(refused.json().isMember("error"));
    EXPECT_EQ(anonymous.get("/").status, 303);

    ConsoleClient wrong(base());
    EXPECT_EQ(wrong.login("olga", "not-the-password").status, 401);
    EXPECT_EQ(wrong.get("/api/v1/health").status, 401);
    // A failed login is logged with the account name and client address.
    EXPECT_TRUE(service_->waitForLog("控制台登录失败：用户olga，地址127.0.0.1", milliseconds(5000)));
    // An unknown name gets the same 401 as a wrong password.
    EXPECT_EQ(wrong.login("nobody", "not-the-password").status, 401);

    ConsoleClient operatorClient(base());
    const Reply login = operatorClient.login("olga", "operator-pass");
    ASSERT_EQ(login.status, 200) << login.body;
    EXPECT_EQ(login.json()["role"].asString(), "operator");
    // The session cookie is HttpOnly and SameSite=Strict, and over plain HTTP it carries no Secure
    // flag.
    EXPECT_NE(login.headers.find("HttpOnly; SameSite=Strict"), std::string::npos) << login.headers;
    EXPECT_EQ(login.headers.find("Secure"), std::string::npos);
    const Json::Value health = operatorClient.get("/api/v1/health").json();
    EXPECT_TRUE(health.isMember("version") && health.isMember("uptime_seconds") &&
                health.isMember("journal_backlog") && health["lists"].isMember("white"))
        << health;

    // A state-changing call without its CSRF token is refused whatever the session.
    ConsoleClient forgetful(base());
    ASSERT_EQ(forgetful.login("olga", "operator-pass").status, 200);
    forgetful.forgetCsrf();
    // The refusal is 403 even for logout, so the token check comes before the action.
    EXPECT_EQ(forgetful.post("/api/v1/lists/reload").status, 403);
    EXPECT_EQ(forgetful.post("/api/v1/logout").status, 403);

    ConsoleClient viewer(base());
    ASSERT_EQ(viewer.login("vera", "viewer-pass").status, 200);
    EXPECT_EQ(viewer.get("/api/v1/devices").status, 200);
    // The viewer gets 403 for each operator action. DEV01 has sent no heartbeat in this test, so
    // the role check comes before the device lookup.
    const struct {
        const char* path;
    } actions[] = {{"/api/v1/devices/DEV01/open-door"}, {"/api/v1/lists/reload"}, {"/api/v1/devices/DEV01/push-rights"}};
    for (const auto& action : actions) EXPECT_EQ(viewer.post(action.path).status, 403) << action.path;

    EXPECT_EQ(operatorClient.post("/api/v1/devices/NOPE/open-door").status, 404);
    // Unknown device NOPE gives 400 naming "door" here but 404 without the bad parameter, so the
    // query is validated before the device is looked up.
    const Reply badDoor = operatorClient.post("/api/v1/devices/NOPE/open-door?door=x");
    EXPECT_EQ(badDoor.status, 400);
    EXPECT_EQ(badDoor.json()["parameter"].asString(), "door");
    EXPECT_EQ(operatorClient.post("/api/v1/devices/NOPE/push-rights").status, 404);
    EXPECT_EQ(operatorClient.post("/api/v1/login", "not json", false).status, 400);
    // A 100000-byte body is rejected with 413, and a 100000-character path with 414.
    EXPECT_EQ(operatorClient.post("/api/v1/lists/reload", std::string(100000, 'x')).status, 413);
    EXPECT_EQ(operatorClient.get("/" + std::string(100000, 'a')).status, 414);
    // A request line of a megabyte: the answer may be lost in the reset, the console stays.
    operatorClient.get("/" + std::string(1 << 20, 'a'));
    // Only this later request is checked: the console must still answer after the oversized
    // request line.
    EXPECT_EQ(operatorClient.get("/api/v1/health").status, 200);

    // After logout the cookie no longer opens anything.
    EXPECT_EQ(operatorClient.post("/api/v1/logout").status, 200);
    // The same client still sends the old cookie, and it is now refused.
    EXPECT_EQ(operatorClient.get("/api/v1/health").status, 401);
}

TEST_F(WebProcess, DevicesListAControllerAfterItsHeartbeatAndAnOperatorOpensItsDoor) {
    startService();
    ConsoleClient client(base());
    ASSERT_EQ(client.login("olga", "operator-pass").status, 200);
    UdpClient controller;
    // A connection-check envelope whose payload names DEV07 registers the controller; the test
    // then polls the device list until a row with that id appears.
    controller.sendTo(port_, buildEnvelope(kConnectionCheck, 0, "7|a|b|c|d|DEV07|"));
    Json::Value row;
    ASSERT_TRUE(waitUntil([&] {
        const Json::Value devices = client.get("/api/v1/devices").json()["devices"];
        for (const Json::Value& device : devices)
            if (device["id"].asString() == "DEV07") row = device;
        return !row.isNull();
    })) << client.get("/api/v1/devices").body;
    // The recorded address is the test socket's own address text, so the row tracks the datagram's
    // source.
    EXPECT_EQ(row["address"].asString(), controller.addressText());
    EXPECT_EQ(row["transport"].asString(), "udp");
    EXPECT_TRUE(row["online"].asBool());
    EXPECT_TRUE(row["last_seen"].isString());

    // Reads with 300 ms waits until one returns nothing, discarding the greeting and the
    // heartbeat's reply so the next loop sees only what follows the open request.
    while (controller.receive(milliseconds(300))) {
    }
    const Reply opened = client.post("/api/v1/devices/DEV07/open-door?door=2");
    EXPECT_EQ(opened.status, 200) << opened.body;
    // Door 2 is index 1; the shipped open delay and frame version.
    bool doorFrame = false;
    // Reads until 2 s pass with nothing new. Any frame equal to the expected door frame sets the
    // flag, and other frames are ignored.
    while (auto frame = controller.receive(milliseconds(2000)))
        if (*frame == buildDoorOpenFrame(1, 3000, 1)) doorFrame = true;
    EXPECT_TRUE(doorFrame);
    EXPECT_TRUE(service_->waitForLog("控制台开门：用户olga", milliseconds(5000)));
}

// The registry's row for `id`, with how many rows name it; a null row when none.
std::pair<Json::Value, int> deviceRow(ConsoleClient& client, const std::string& id) {
    // Counts every row with the id instead of stopping at the first, so a duplicate row shows in
    // the count; with several matches the last one is returned.
    std::pair<Json::Value, int> found{Json::Value(), 0};
    const Json::Value answer = client.get("/api/v1/devices").json();
    for (const Json::Value& device : answer["devices"])
        if (device["id"].asString() == id) {
            found.first = device;
            ++found.second;
        }
    return found;
}

TEST_F(WebProcess, AControllerHeardFromTwoPortsIsOneRowWithItsFirstSeenMessagesAndWaitingRights) {
    startService();
    // Three rights records wait for DEV08, a blank line between them.
    const std::string jobs = service_->folder().file(gbkToUtf8("权限同步"));
    std::filesystem::create_directories(jobs);
    // Three records with an empty line between the first two; the test expects 3 waiting, so blank
    // lines are not counted as records.
    std::ofstream(jobs + "/" + gbkToUtf8("DEV08-待处理.txt"))
        << rightsLineWith({{"卡号", "1001"}}) << "\n\n" << rightsLineWith({{"卡号", "1002"}}) << "\n"
        << rightsLineWith({{"卡号", "1003"}}) << "\n";
    ConsoleClient client(base());
    ASSERT_EQ(client.login("vera", "viewer-pass").status, 200);

    // The controller announces itself from one port, then, a second later, from another.
    const std::string heartbeat = buildEnvelope(kConnectionCheck, 0, "8|a|b|c|d|DEV08|");
    // Two sockets give the same device id two different source ports.
    UdpClient before, after;
    before.sendTo(port_, heartbeat);
    Json::Value row;
    // The lambda assigns `row`, so after the wait it holds the row that was found.
    ASSERT_TRUE(waitUntil([&] { return !(row = deviceRow(client, "DEV08").first).isNull(); }))
        << client.get("/api/v1/devices").body;
    const std::string firstSeen = row["first_seen"].asString();
    EXPECT_NE(firstSeen, "") << row;
    // Just over a second apart, so the two timestamps differ even at whole-second resolution. The
    // later EXPECT_LT compares them as strings, which orders them when both have the same format.
    std::this_thread::sleep_for(milliseconds(1100));
    after.sendTo(port_, heartbeat);
    // Waits until the row's address switches to the second socket.
    ASSERT_TRUE(waitUntil([&] { return deviceRow(client, "DEV08").first["address"] == after.addressText(); }))
        << client.get("/api/v1/devices").body;

    const auto [moved, rows] = deviceRow(client, "DEV08");
    EXPECT_EQ(rows, 1) << "one row per device, not per port";
    // Both heartbeats count toward the one row.
    EXPECT_EQ(moved["messages"].asUInt64(), 2u) << moved;
    EXPECT_EQ(moved["first_seen"].asString(), firstSeen) << "the first port's time, not the second's";
    EXPECT_LT(moved["first_seen"].asString(), moved["last_seen"].asString()) << moved;
    EXPECT_TRUE(moved["rights_job_waiting"].asBool()) << moved;
    EXPECT_EQ(moved["rights_records_waiting"].asUInt64(), 3u) << moved;
}

// A controller on loopback over UDP or TCP: it announces itself and reads
// what the service sends it.
class LoopbackController {
public:
    // A TCP client connects at construction. The UDP socket always exists but is used only when
    // there is no TCP client.
    LoopbackController(bool tcp, unsigned short port) : port_(port) {
        if (tcp) tcp_ = std::make_unique<TcpClient>(port);
    }
    void announce(const std::string& device) {
        const std::string heartbeat = buildEnvelope(kConnectionCheck, 0, "7|a|b|c|d|" + device + "|");
        // Over TCP the envelope is length-prefixed; over UDP it is the bare datagram.
        if (tcp_) tcp_->send(lengthPrefixed(heartbeat));
        else udp_.sendTo(port_, heartbeat);
    }
    // Everything that arrives within `wait`, datagrams one after another.
    std::string received(milliseconds wait) {
        // TCP reads up to 64 KiB within `wait`. UDP concatenates datagrams until one `wait` passes
        // with none.
        if (tcp_) return tcp_->receive(1 << 16, wait);
        std::string bytes;
        while (auto datagram = udp_.receive(wait)) bytes += *datagram;
        return bytes;
    }

private:
    unsigned short port_;
    UdpClient udp_;
    std::unique_ptr<TcpClient> tcp_;
};

TEST_F(WebProcess, PushRightsTellsAControllerAtOnceThatItsRightsJobWaits) {
    startService();
    ConsoleClient client(base());
    ASSERT_EQ(client.login("olga", "operator-pass").status, 200);
    const struct {
        const char* device;
        bool tcp;
    } cases[] = {{"DEVU1", false}, {"DEVT1", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device);
        LoopbackController controller(c.tcp, port_);
        controller.announce(c.device);
        ASSERT_TRUE(waitUntil([&] { return client.get("/api/v1/devices").body.find(c.device) != std::string::npos; }));
        controller.received(milliseconds(300));  // the greeting and the heartbeat's answer

        const std::string push = std::string("/api/v1/devices/") + c.device + "/push-rights";
        // No job file exists yet, so the push is refused with 409 and an error naming the missing
        // rights job.
        const Reply nothingWaits = client.post(push);
        EXPECT_EQ(nothingWaits.status, 409) << nothingWaits.body;
        EXPECT_NE(nothingWaits.json()["error"].asString().find("no rights job"), std::string::npos) << nothingWaits.body;

        const std::string jobs = service_->folder().file("权限同步");
        makeDirectory(jobs);
        // The job file is named after the device; its content is not checked here.
        writeFileBytes(fsName(jobs + "/" + c.device + "-待处理.txt"), "job\n");
        const Reply pushed = client.post(push);
        EXPECT_EQ(pushed.status, 202) << pushed.body;
        EXPECT_TRUE(pushed.json()["sent"].asBool()) << pushed.body;
        // After a 202 answer with `sent` true, the controller must receive exactly this single
        // byte within 2 s.
        EXPECT_EQ(controller.received(milliseconds(2000)), "\xCB");
        EXPECT_TRUE(service_->waitForLog(std::string("控制台推送权限：用户olga，地址127.0.0.1，设备") + c.device,
                                         milliseconds(5000)));
    }
}

TEST_F(WebProcess, TheStreamCarriesEachDecisionAndDropsAClientThatStopsReading) {
    // Room for a reader that keeps reading on a loaded machine; far less than
    // the 600 events the stalled client cannot take.
    startService({{"stream-buffer", "64"}});
    ConsoleClient client(base());
    ASSERT_EQ(client.login("vera", "viewer-pass").status, 200);
    const std::string cookies = client.cookies();
    // The session value runs from after the jar's last tab to the end of that line, and it is sent
    // back as a Cookie header named tolvane_session.
    const std::size_t valueAt = cookies.rfind('\t') + 1;
    const std::string cookieLine = "tolvane_session=" + cookies.substr(valueAt, cookies.find('\n', valueAt) - valueAt);

    StreamReader reader(base() + "/api/v1/decisions/stream", cookieLine);
    // Waits until the service counts the reader as a stream client, so the first swipe's event
    // cannot go out before the reader has joined.
    ASSERT_TRUE(waitUntil([&] { return client.get("/api/v1/health").json()["stream_clients"].asInt() == 1; }));
    UdpClient controller;
    ASSERT_TRUE(swipeAcknowledged(controller, port_, "12345678", 1));
    // Generous for a loaded machine; the event leaves the service at once.
    ASSERT_TRUE(waitUntil([&] { return reader.text().find("\"card\":\"12345678\"") != std::string::npos; },
                          milliseconds(5000)))
        << reader.text();
    const std::string text = reader.text();
    const std::size_t data = text.find("data: {");
    ASSERT_NE(data, std::string::npos);
    Json::Value event;
    // The offset 6 skips "data: ", so the parse runs from "{" to the end of that line; only the
    // first event is read.
    ASSERT_TRUE(Json::Reader().parse(text.substr(data + 6, text.find('\n', data) - data - 6), event)) << text;
    EXPECT_FALSE(event["reason_code"].asString().empty()) << event;
    // A refusal, matching the controller's result for this swipe under the shipped settings.
    EXPECT_EQ(event["decision"].asString(), "refuse") << event;
    EXPECT_EQ(event["device"].asString(), "DEV01");
    // The time must contain the ISO 8601 'T' date-time separator.
    EXPECT_NE(event["time"].asString().find('T'), std::string::npos);

    // A client that asks for the stream and never reads: a small receive buffer, nothing read.
    const int stalled = ::socket(AF_INET, SOCK_STREAM, 0);
    // With a 2 KiB receive buffer and no reads, the connection fills quickly, so the service's
    // writes to this client back up.
    const int small = 2048;
    ::setsockopt(stalled, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(webPort_);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(stalled, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // A raw stream request with the session cookie; nothing is read after it.
    const std::string request = "GET /api/v1/decisions/stream HTTP/1.1\r\nHost: x\r\nCookie: " + cookieLine + "\r\n\r\n";
    ASSERT_EQ(::send(stalled, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
    // The stalled socket must count as a second stream client before the flood starts.
    ASSERT_TRUE(waitUntil([&] { return client.get("/api/v1/health").json()["stream_clients"].asInt() == 2; }));

    // Every swipe is still answered while the stalled client falls behind and is dropped.
    int acknowledged = 0;
    // Acknowledgement numbers start at 2 because 1 went to the first swipe; the cards run from
    // 20000000 to 20000599, and each bool adds 0 or 1.
    for (int i = 0; i < 600; ++i) acknowledged += swipeAcknowledged(controller, port_, std::to_string(20000000 + i), i + 2);
    EXPECT_EQ(acknowledged, 600);
    // The count drops back to 1 once the service has let go of the stalled client.
    EXPECT_TRUE(waitUntil([&] { return client.get("/api/v1/health").json()["stream_clients"].asInt() == 1; }))
        << client.get("/api/v1/health").body;
    ::close(stalled);
    // The reader that kept reading has the last one.
    EXPECT_TRUE(waitUntil([&] { return reader.text().find("\"card\":\"20000599\"") != std::string::npos; }));

    // An open stream does not hold up the stop.
    service_->signal(SIGTERM);
    EXPECT_TRUE(service_->waitForExit(milliseconds(30000)));
}

// The decision events of a stream's text, in order.
std::vector<Json::Value> streamEvents(const std::string& text) {
    std::vector<Json::Value> events;
    // Each search resumes one character past the last match; an event whose line fails to parse is
    // skipped rather than ending the scan.
    for (std::size_t data = text.find("data: {"); data != std::string::npos; data = text.find("data: {", data + 1)) {
        Json::Value event;
        if (Json::Reader().parse(text.substr(data + 6, text.find('\n', data) - data - 6), event)) events.push_back(event);
    }
    return events;
}

TEST_F(WebProcess, AnIdentityCardsEventPointsAtItsPhotoWhichIsServedOnlyFromThePhotoFolder) {
    startService();
    const std::string number = "11010119900307123X";
    // The bitmap sits in the photo folder under the identity number. A file that starts like a
    // JPEG is placed outside that folder, and the refused requests must never return its text.
    writeFileBytes(service_->folder().file("img/" + number + ".bmp"), tinyBitmap());
    writeFileBytes(service_->folder().file("secret.jpg"), "\xFF\xD8 not a photo");
    ConsoleClient client(base());
    ASSERT_EQ(client.login("vera", "viewer-pass").status, 200);
    const std::string cookies = client.cookies();
    const std::size_t valueAt = cookies.rfind('\t') + 1;
    StreamReader reader(base() + "/api/v1/decisions/stream",
                        "tolvane_session=" + cookies.substr(valueAt, cookies.find('\n', valueAt) - valueAt));
    ASSERT_TRUE(waitUntil([&] { return client.get("/api/v1/health").json()["stream_clients"].asInt() == 1; }));

    UdpClient controller;
    ASSERT_TRUE(swipeAcknowledged(controller, port_, number, 1));
    ASSERT_TRUE(swipeAcknowledged(controller, port_, "12345678", 2));
    ASSERT_TRUE(waitUntil([&] { return streamEvents(reader.text()).size() == 2; }, milliseconds(5000))) << reader.text();
    const std::vector<Json::Value> events = streamEvents(reader.text());
    EXPECT_TRUE(events[0]["has_photo"].asBool()) << events[0];
    // The link ends in .jpg though the file was stored as .bmp. The bytes served for it start with
    // the JPEG marker and have a JPEG content type.
    EXPECT_EQ(events[0]["photo"].asString(), "/api/v1/photos/" + number + ".jpg");
    // A card with no picture has has_photo false and no photo member at all.
    EXPECT_FALSE(events[1]["has_photo"].asBool()) << events[1];
    EXPECT_FALSE(events[1].isMember("photo")) << events[1];

    const Reply photo = client.get(events[0]["photo"].asString());
    EXPECT_EQ(photo.status, 200);
    EXPECT_EQ(photo.body.substr(0, 2), "\xFF\xD8") << "a JPEG";
    EXPECT_NE(photo.headers.find("Content-Type: image/jpeg"), std::string::npos) << photo.headers;
    EXPECT_NE(photo.headers.find("X-Content-Type-Options: nosniff"), std::string::npos) << photo.headers;

    // The refused names cover a file outside the folder, plain and encoded path traversal, other
    // extensions, a space, and a card with no photo. Each pairs with the status the service must
    // give, and no reply may carry the outside file's text.
    const struct {
        std::string name;
        long status;
    } refused[] = {
        {"secret.jpg", 404},          {"..%2Fsecret.jpg", 404}, {"%2E%2E.jpg", 400},
        {"config.ini", 400},          {number + ".bmp", 400},   {"a%20b.jpg", 400},
        {"12345678.jpg", 404},
    };
    for (const auto& c : refused) {
        const Reply reply = client.get("/api/v1/photos/" + c.name);
        EXPECT_EQ(reply.status, c.status) << c.name << ": " << reply.body;
        EXPECT_EQ(reply.body.find("not a photo"), std::string::npos) << c.name;
    }
    // A client with no session is refused with 401 even with a valid photo link.
    EXPECT_EQ(ConsoleClient(base()).get(events[0]["photo"].asString()).status, 401);
}

// Raw stream clients that keep reading, all on one thread.
class StreamCrowd {
public:
    // `texts_` is sized up front so index i always belongs to `sockets_[i]`. The request goes only
    // on sockets that connected.
    StreamCrowd(unsigned short port, const std::string& cookieLine, int size) : texts_(size) {
        const std::string request =
            "GET /api/v1/decisions/stream HTTP/1.1\r\nHost: x\r\nCookie: " + cookieLine + "\r\n\r\n";
        for (int i = 0; i < size; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(port);
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
                ::send(fd, request.data(), request.size(), 0);
            sockets_.push_back({fd, POLLIN, 0});
        }
        thread_ = std::thread([this] {
            char buffer[4096];
            while (!stop_) {
                // The 100 ms poll timeout lets the thread see `stop_` soon after it is set.
                if (::poll(sockets_.data(), sockets_.size(), 100) <= 0) continue;
                // The lock covers the appends, so `holding` never reads a string while it is being
                // extended.
                std::lock_guard<std::mutex> guard(lock_);
                for (std::size_t i = 0; i < sockets_.size(); ++i)
                    if (sockets_[i].revents & POLLIN) {
                        // MSG_DONTWAIT keeps a readiness report without data from blocking the
                        // thread. A return of 0 or less marks the socket closed.
                        const ssize_t got = ::recv(sockets_[i].fd, buffer, sizeof buffer, MSG_DONTWAIT);
                        if (got > 0) texts_[i].append(buffer, static_cast<std::size_t>(got));
                        else sockets_[i].fd = -sockets_[i].fd - 1;  // closed: poll ignores it from now on
                    }
            }
        });
    }
    ~StreamCrowd() {
        stop_ = true;
        thread_.join();
        // Undoes the negation before closing; for example fd 7 was stored as -8, and -(-8)-1 gives
        // 7 again.
        for (const pollfd& socket : sockets_) ::close(socket.fd >= 0 ? socket.fd : -socket.fd - 1);
    }
    // How many clients have received `text`.
    int holding(const std::string& text) {
        std::lock_guard<std::mutex> guard(lock_);
        // Counts the clients whose received text contains `text` anywhere.
        return static_cast<int>(std::count_if(texts_.begin(), texts_.end(),
                                              [&](const std::string& t) { return t.find(text) != std::string::npos; }));
    }

private:
    std::vector<pollfd> sockets_;
    std::vector<std::string> texts_;
    std::mutex lock_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST_F(WebProcess, TwoHundredStreamClientsEachGetEverySwipeWhileSwipesAreAnswered) {
    startService();
    ConsoleClient client(base());
    ASSERT_EQ(client.login("vera", "viewer-pass").status, 200);
    const std::string cookies = client.cookies();
    const std::size_t valueAt = cookies.rfind('\t') + 1;
    StreamCrowd crowd(webPort_, "tolvane_session=" + cookies.substr(valueAt, cookies.find('\n', valueAt) - valueAt), 200);
    // All 200 must be registered before the first swipe, or early events could miss late joiners.
    ASSERT_TRUE(waitUntil([&] { return client.get("/api/v1/health").json()["stream_clients"].asInt() == 200; }))
        << client.get("/api/v1/health").body;
    UdpClient controller;
    int acknowledged = 0;
    // Cards run from 30000000 to 30000049, and acknowledgement numbers from 1 to 50.
    for (int i = 0; i < 50; ++i) acknowledged += swipeAcknowledged(controller, port_, std::to_string(30000000 + i), i + 1);
    EXPECT_EQ(acknowledged, 50);
    // The last card reaching all 200, and then the first, shows that every client got both ends of
    // the run.
    EXPECT_TRUE(waitUntil([&] { return crowd.holding("\"card\":\"30000049\"") == 200; }))
        << crowd.holding("\"card\":\"30000049\"");
    EXPECT_EQ(crowd.holding("\"card\":\"30000000\""), 200);
}

// The health view follows the records' database: ok after a write, failing
// with the driver's words while another program holds the database locked,
// ok again once it lets go and the journal's records are written.
TEST_F(WebProcess, HealthShowsTheDatabaseFailingWithItsErrorAndBackAgain) {
    startService();
    ConsoleClient client(base());
    ASSERT_EQ(client.login("vera", "viewer-pass").status, 200);
    // Fetches health again on every call.
    const auto database = [&] { return client.get("/api/v1/health").json()["database"]; };
    const auto stateIs = [&](const char* state) {
        return waitUntil([&] { return database()["state"].asString() == state; }, milliseconds(60000));
    };
    UdpClient controller;
    ASSERT_TRUE(swipeAcknowledged(controller, port_, "11110001", 1));
    ASSERT_TRUE(stateIs("ok")) << database();
    EXPECT_TRUE(database()["last_error"].isNull()) << database();
    const std::string firstSuccess = database()["last_success"].asString();
    EXPECT_FALSE(firstSuccess.empty()) << database();

    // The sqlite3 shell holds the write lock until its input ends.
    FILE* locker = ::popen(("sqlite3 " + service_->folder().file("data/records.db")).c_str(), "w");
    ASSERT_NE(locker, nullptr);
    std::fputs("BEGIN EXCLUSIVE;\n", locker);
    // The flush delivers BEGIN EXCLUSIVE now, not when the stdio buffer fills, so the lock is held
    // before the next swipe.
    std::fflush(locker);
    // The swipe is still acknowledged while the database is locked.
    ASSERT_TRUE(swipeAcknowledged(controller, port_, "11110002", 2)) << "the journal keeps it";
    const bool failing = stateIs("failing");
    // Taken before COMMIT, so it is the error from the locked period.
    const Json::Value error = database()["last_error"];
    // Released before the ASSERT, so a failed check cannot end the test with the shell still
    // holding the lock.
    std::fputs("COMMIT;\n", locker);
    ::pclose(locker);
    ASSERT_TRUE(failing) << database();
    EXPECT_NE(error["message"].asString().find("locked"), std::string::npos) << error;
    EXPECT_FALSE(error["sqlstate"].asString().empty()) << error;
    EXPECT_TRUE(error["time"].isString()) << error;

    ASSERT_TRUE(stateIs("ok")) << database();
    // A later successful write replaces the first success time.
    EXPECT_NE(database()["last_success"].asString(), firstSuccess);
    // A backlog of 0 means the record journaled during the lock has been written.
    EXPECT_TRUE(waitUntil([&] { return client.get("/api/v1/health").json()["journal_backlog"].asInt() == 0; }));
    EXPECT_TRUE(database()["last_error"].isObject()) << "the last error stays on view";
}

TEST_F(WebProcess, AccountFileHoldsNoPasswordAndIsTheServicesOwn) {
    startService();
    const std::string path = service_->folder().file("data/web-accounts.txt");
    const std::string text = readFileBytes(path);
    EXPECT_EQ(text.find("operator-pass"), std::string::npos);
    EXPECT_EQ(text.find("viewer-pass"), std::string::npos);
    // Each account is a tab-separated line starting with name and role.
    EXPECT_NE(text.find("olga\toperator\t"), std::string::npos) << text;
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // Only the owner may read or write the file.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // A new password replaces the old one while the service runs.
    ASSERT_EQ(setAccount(*service_, "olga", "second-pass", "viewer").second, 0);
    ConsoleClient client(base());
    EXPECT_EQ(client.login("olga", "operator-pass").status, 401);
    const Reply login = client.login("olga", "second-pass");
    EXPECT_EQ(login.status, 200);
    EXPECT_EQ(login.json()["role"].asString(), "viewer");

    // A password that is too short makes the command fail.
    const auto [tooShort, code] = setAccount(*service_, "pia", "short", "viewer");
    EXPECT_NE(code, 0) << tooShort;
    // An unknown role with empty stdin also fails.
    EXPECT_NE(runCommand(service_->folder().file("tolvane") + " --web-user pia --role admin </dev/null").second, 0);
}

TEST_F(WebProcess, AnOpenAddressWithoutTlsIsRefusedAtStartAndTheServiceStillRuns) {
    // Binding to all addresses without a certificate is refused.
    startService({{"address", "0.0.0.0"}});
    EXPECT_TRUE(service_->waitForLog("控制台不在本机地址上监听时必须使用TLS", milliseconds(5000)));
    // Status 0 means curl got no HTTP answer on the console port, while UDP swipes are still
    // acknowledged.
    EXPECT_EQ(ConsoleClient(base()).get("/health").status, 0);
    UdpClient controller;
    EXPECT_TRUE(swipeAcknowledged(controller, port_, "12345678", 1));
}

// A throwaway self-signed certificate for 127.0.0.1 (cert.pem, key.pem); empty when openssl failed.
std::string makeCertificate(const TempDir& certs) {
    const auto [output, code] =
        runCommand("openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -addext "
                   "subjectAltName=IP:127.0.0.1 -keyout " + certs.file("key.pem") + " -out " + certs.file("cert.pem") +
                   " 2>&1");
    // The trailing space keeps the failure result non-empty even when openssl printed nothing, so
    // the ASSERT_EQ against "" catches it and shows the output.
    return code == 0 ? std::string() : output + " ";
}

// No fixture here, so no account exists; even with a certificate the console must not listen on an
// open address.
TEST(WebOpenAddress, WithTlsButNoAccountIsRefusedAtStart) {
    TempDir certs;
    ASSERT_EQ(makeCertificate(certs), "");
    const unsigned short webPort = freeTcpPort();
    ServiceProcess service(TOLVANE_BINARY, consoleConfig(freeUdpPort(), webPort,
                                                         {{"address", "0.0.0.0"},
                                                          {"cert-file", certs.file("cert.pem")},
                                                          {"key-file", certs.file("key.pem")}}));
    service.start();
    EXPECT_TRUE(service.waitForLog("控制台尚无账户，不在本机地址上监听", milliseconds(10000)))
        << gbkToUtf8(service.logText());
    EXPECT_EQ(ConsoleClient("https://127.0.0.1:" + std::to_string(webPort), certs.file("cert.pem")).get("/health").status,
              0);
}

TEST_F(WebProcess, TlsServesTheConsoleWithASecureCookie) {
    TempDir certs;
    ASSERT_EQ(makeCertificate(certs), "");
    startService({{"address", "0.0.0.0"}, {"cert-file", certs.file("cert.pem")}, {"key-file", certs.file("key.pem")}});
    ConsoleClient client("https://127.0.0.1:" + std::to_string(webPort_), certs.file("cert.pem"));
    const Reply login = client.login("olga", "operator-pass");
    ASSERT_EQ(login.status, 200) << login.body;
    // Over TLS the session cookie gains the Secure flag.
    EXPECT_NE(login.headers.find("; Secure"), std::string::npos) << login.headers;
    EXPECT_EQ(client.get("/api/v1/health").status, 200);
    // A plain HTTP request to the TLS port gets no HTTP answer.
    EXPECT_EQ(ConsoleClient(base()).get("/health").status, 0) << "plain HTTP on the TLS port";
}

// Without any account, the login page shows the command that creates the first one.
TEST(WebLoginPage, SaysHowToMakeTheFirstAccount) {
    const unsigned short webPort = freeTcpPort();
    ServiceProcess service(TOLVANE_BINARY, consoleConfig(freeUdpPort(), webPort));
    service.start();
    ASSERT_TRUE(service.waitForLog("服务启动完成\n", milliseconds(10000)));
    const Reply page = ConsoleClient("http://127.0.0.1:" + std::to_string(webPort)).get("/login");
    EXPECT_NE(page.body.find("./tolvane --web-user admin --role operator"), std::string::npos) << page.body;
}

}  // namespace
