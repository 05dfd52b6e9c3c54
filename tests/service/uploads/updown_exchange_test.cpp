// The updown exchange: its messages, and one cycle against a scripted server
// of ours on 127.0.0.1.

#include <arpa/inet.h>
#include <atomic>
#include <gtest/gtest.h>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "service/uploads/updown_exchange.h"
#include "service/uploads/updown_messages.h"
#include "service/uploads/updown_settings.h"
#include "tests/support/run_folder.h"
#include "tests/support/temp_dir.h"
#include "utility/config/config_access.h"
#include "utility/process/running_flag.h"
#include "utility/text/charset.h"
#include "utility/text/file_name.h"

using namespace tolvane::uploads;

namespace {

// The opening that every message and reply in this exchange starts with.
const std::string kPrefix = "<xml version=\"1.0\" encoding=\"utf-8\">";

// One user's four tags, in the order the reply is scanned.
std::string user(long long id, const std::string& name, const std::string& certSn, const std::string& cid) {
    return "<USERID>" + std::to_string(id) + "</USERID><USERNAME>" + name + "</USERNAME><CERTSN>" + certSn +
           "</CERTSN><CID>" + cid + "</CID>";
}

// ERRORMESSAGE is added only when a message is given. RECORDCOUNT is always 0; the tests rely on
// TOTALRECORD alone.
std::string downloadReply(int errorCode, long long total, const std::string& users, const std::string& message = "") {
    return kPrefix + "<MERIDO><COMMAND>DownloadUserInfoResponse</COMMAND><ERRORCODE>" + std::to_string(errorCode) +
           "</ERRORCODE><RECORDCOUNT>0</RECORDCOUNT><TOTALRECORD>" + std::to_string(total) + "</TOTALRECORD>" +
           (message.empty() ? "" : "<ERRORMESSAGE>" + message + "</ERRORMESSAGE>") + users + "</MERIDO>";
}

// Compared byte for byte, including the two blanks between tags and the spaced closing PASSTIME
// tag.
TEST(UpdownMessages, RequestsAreWrittenExactly) {
    EXPECT_EQ(updownDownloadRequest(200, 100),
              kPrefix + "<MERIDO>  <COMMAND>DownloadUserInfo</COMMAND>  <USERID>200</USERID>  "
                        "<RECORDCOUNT>100</RECORDCOUNT></MERIDO>");
    // RECORDCOUNT carries the count passed in, 45, not the number of elements in this message.
    EXPECT_EQ(updownUploadMessage(45, {updownRecordElement({"7", "9900001990030", "", "2026-12-12 08:00:00"})}),
              kPrefix + "<MERIDO><COMMAND>UploadPassRecord</COMMAND><RECORDCOUNT>45</RECORDCOUNT><RECORDS>"
                        "<RECORD><USERID>7</USERID><CERTSN>9900001990030</CERTSN><CID></CID>"
                        "<PASSTIME>2026-12-12 08:00:00</ PASSTIME ></RECORD></RECORDS></MERIDO>");
}

TEST(UpdownMessages, RecordNumbersGoAsCertSnOrCid) {
    struct Case {
        const char* number;
        const char* certSn;
        const char* cid;
    } cases[] = {
        {"990000199003000007", "9900001990030", ""},  // a serial made into an identity number
        {"110101199003071234", "", "110101199003071234"},
        {"30017421", "30017421", ""},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        UpdownPassRecord r = updownPassRecord("7", c.number, "t");
        EXPECT_EQ(r.certSn, c.certSn) << c.number;
        EXPECT_EQ(r.cardId, c.cid) << c.number;
    }
}

TEST(UpdownMessages, DownloadRepliesAreScannedInSequence) {
    // The expected value is written as two literals; its last character is 7.
    EXPECT_EQ(identityNumberFromCertSn("9900001990030"), "99000019900300000" "7");
    EXPECT_EQ(identityNumberFromCertSn(""), "");
    // A 2-character serial still gives a 7-character result.
    EXPECT_EQ(identityNumberFromCertSn("12").size(), 7u) << "a short serial reads nothing past its end";

    // The third user lacks its CERTSN and CID tags.
    UpdownDownloadReply reply = parseUpdownDownloadReply(downloadReply(
        0, 250,
        user(101, "张\r\n三", "9900001990030", "") + user(102, "李四", "", "C102") +
            "<USERID>103</USERID><USERNAME>no serial tag</USERNAME>"));
    ASSERT_TRUE(reply.recognised);
    EXPECT_EQ(reply.totalRecord, 250);
    // The scan stops at the incomplete third user, so only two are read.
    ASSERT_EQ(reply.users.size(), 2u) << "a user without all its tags ends the list";
    // The CR and the LF each become one blank, so two blanks separate the name's parts.
    EXPECT_EQ(reply.users[0].name, "张  三") << "line breaks from the server become blanks";
    EXPECT_EQ(reply.users[0].identityNumber, "990000199003000007");
    // Each USERID is read from where the previous user's tags ended.
    EXPECT_EQ(reply.users[1].userId, 102) << "each USERID is read where the scan stands";
    EXPECT_EQ(reply.users[1].cardId, "C102");

    // With a non-zero error code, no users are read even though one is present.
    UpdownDownloadReply failed = parseUpdownDownloadReply(downloadReply(3, 0, user(1, "n", "", "C"), "busy"));
    EXPECT_EQ(failed.errorCode, 3);
    EXPECT_EQ(failed.errorMessage, "busy");
    EXPECT_TRUE(failed.users.empty());
    // An error code with no surrounding reply structure is not recognised.
    EXPECT_FALSE(parseUpdownDownloadReply("<ERRORCODE>0</ERRORCODE>").recognised);
}

TEST(UpdownMessages, WhiteListLinesCannotBeInjected) {
    std::vector<UpdownUser> users = {
        {101, "张三", "990000199003000007", "C1"},
        {102, "李四", "", "C2"},
        {103, "x", "", "1=2#3"},
        {104, "y", "", "A;B"},
        {105, "z", "", std::string("K2\0Z", 4)},  // read back, the key would end at the zero byte
        {106, "w", "", "K3\tX"},
    };
    // Lines take the form key=name#id. User 101 gets one line for its identity number and one for
    // its card. Users whose card holds =, #, ;, a NUL or a tab get no line at all.
    EXPECT_EQ(updownWhiteListLines(users),
              "990000199003000007=张三#101\nC1=张三#101\nC2=李四#102\n");
}

TEST(UpdownMessages, RepliesConvertWhateverTheBytes) {
    EXPECT_EQ(updownReplyText(gbkToUtf8("张三")), "张三");
    const std::string three = gbkToUtf8("张");
    // A reply cut inside a multi-byte character loses the partial bytes; a byte that cannot be
    // converted becomes '?'.
    EXPECT_EQ(updownReplyText("ok" + three.substr(0, 2)), "ok") << "a character cut off by the receive";
    EXPECT_EQ(updownReplyText("a\xFF" "b"), "a?b");
}

// The waits hold the maintenance thread inside the list reload: a negative
// time-out would wait for ever, a huge one overflow the milliseconds.
TEST(UpdownSettings, TimeoutsAreKeptWithinBounds) {
    const struct {
        const char* value;
        int seconds;
        bool logged;
    } cases[] = {
        {"-1", kShortestUpdownTimeout, true},
        {"0", kShortestUpdownTimeout, true},
        {"2147483647", kLongestUpdownTimeout, true},
        {"100000", kLongestUpdownTimeout, true},
        {"7", 7, false},
        {nullptr, 10, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "unset");
        RunFolder run;
        const std::string config = run.file("config.ini");
        // A null value writes the section with no timeouts key.
        writeFileBytes(config, c.value ? std::string("[updown]\ntimeouts=") + c.value + "\n" : "[updown]\n");
        EXPECT_EQ(loadUpdownSettings(config).timeoutSeconds, c.seconds);
        // The key is named in the log only when its value was clamped.
        EXPECT_EQ(run.logText().find("updown/timeouts=") != std::string::npos, c.logged);
    }
}

// The upload cursor is a time and the count of its second's records already
// sent: one without the other skips or resends records.
TEST(UpdownSettings, TheUploadCursorIsWrittenWhole) {
    // The starting cursor: a time and 5 records already sent in that second.
    const std::string before = "[updown]\nlast-upload-log=2026-12-12 10:00:00\nlast-upload-sent=5\n";
    const struct {
        const char* what;
        std::string time;
        const char* after;
    } cases[] = {
        {"written", "2026-12-12 10:00:01", "[updown]\nlast-upload-log=2026-12-12 10:00:01\nlast-upload-sent=1\n"},
        {"a time that cannot be written", "2026-12-12 10:00:01\n[db]", nullptr},
        {"a time with a NUL", std::string("2026-12-12\0", 11), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RunFolder run;
        const std::string config = run.file("config.ini");
        writeFileBytes(config, before);
        saveUpdownUploadCursor(c.time, 1, config);
        EXPECT_EQ(readFileBytes(config), c.after ? c.after : before);
    }
}

// Answers each request on a connection with the next scripted reply.
class ScriptedServer {
public:
    // Listens on loopback with port 0, so the system picks the port, then reads it back. The
    // serving thread starts last, once the socket is listening.
    ScriptedServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(fd_, 8);
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    // serve polls the listening socket every 50 ms and checks stopping_, so the join waits for
    // that, or for up to 2 s on a connection that is still open.
    ~ScriptedServer() {
        stopping_ = true;
        thread_.join();
        ::close(fd_);
    }
    int port() const { return port_; }
    // Replaces the whole remaining script.
    void script(std::vector<std::string> replies) {
        std::lock_guard<std::mutex> guard(lock_);
        replies_ = std::move(replies);
    }
    std::vector<std::string> requests() {
        std::lock_guard<std::mutex> guard(lock_);
        return requests_;
    }

private:
    // Serves one connection at a time and treats each recv as one request. Scripted replies are
    // taken in order; once the script is used up, each request is answered with an empty send.
    void serve() {
        while (!stopping_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) != 1) continue;
            int client = ::accept(fd_, nullptr, nullptr);
            for (;;) {
                pollfd c{client, POLLIN, 0};
                // A connection that stays silent for 2 s is closed.
                if (::poll(&c, 1, 2000) != 1) break;
                char buffer[20000];
                ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
                if (n <= 0) break;
                std::string reply;
                {
                    std::lock_guard<std::mutex> guard(lock_);
                    // Requests are stored converted with utf8ToGbk; replies are converted with
                    // gbkToUtf8 before they are sent.
                    requests_.push_back(utf8ToGbk(std::string(buffer, static_cast<std::size_t>(n))));
                    if (!replies_.empty()) {
                        reply = gbkToUtf8(replies_.front());
                        replies_.erase(replies_.begin());
                    }
                }
                ::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
            }
            ::close(client);
        }
    }

    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::mutex lock_;
    std::vector<std::string> replies_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

class Updown : public ::testing::Test {
protected:
    // Points the exchange at the scripted server with a 2 s time-out and a user index of 100.
    void SetUp() override {
        writeString("updown", "enabled", "1", config);
        writeString("updown", "ip", "127.0.0.1", config);
        writeString("updown", "port", std::to_string(server.port()), config);
        writeString("updown", "timeouts", "2", config);
        writeString("updown", "index", "100", config);
    }
    UpdownExchange exchange() {
        UpdownExchange::Environment environment;
        // pause does nothing, so paging runs without delay. loadRecords records the from-time it
        // was asked for and returns stored. nowText is fixed.
        environment.pause = [](std::chrono::milliseconds) {};
        environment.loadRecords = [this](const std::string&, const std::string& from, const std::string&) {
            loadedFrom.push_back(from);
            return stored;
        };
        environment.nowText = [] { return std::string("2026-12-12 12:00:00"); };
        return UpdownExchange(environment, config, whiteList);
    }
    // A record whose card number is `number`, with "U" + number as its extra text.
    static SwipeRecord record(const std::string& number, const std::string& time) {
        SwipeRecord r = SwipeRecord::blank();
        r.cardNo = number;
        r.recvTimeText = time;
        r.extraText = "U" + number;
        return r;
    }
    // Keeps only the upload requests, leaving out the download pages.
    std::vector<std::string> uploads() {
        std::vector<std::string> sent;
        for (const std::string& r : server.requests())
            if (r.find("UploadPassRecord") != std::string::npos) sent.push_back(r);
        return sent;
    }

    RunFolder run;
    std::string config = run.file("config.ini");
    std::string whiteList = run.file("白名单.txt");
    ScriptedServer server;
    std::vector<SwipeRecord> stored;
    std::vector<std::string> loadedFrom;
};

// Users from..to inclusive, each with card "C" + id and no identity number.
std::string users(long long from, long long to) {
    std::string text;
    for (long long id = from; id <= to; ++id) text += user(id, "n", "", "C" + std::to_string(id));
    return text;
}

TEST_F(Updown, PagesUntilTheLargestUserPassesTheTotal) {
    // Asked from 100, the first page brings 101..200, still not past the total of 250. The second,
    // asked from 200, brings 201..260, which passes 250 and ends the paging at index 260.
    server.script({downloadReply(0, 250, users(101, 200)), downloadReply(0, 250, users(201, 260))});
    exchange().run();
    std::vector<std::string> asked = server.requests();
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_NE(asked[0].find("<USERID>100</USERID>"), std::string::npos);
    EXPECT_NE(asked[1].find("<USERID>200</USERID>"), std::string::npos);
    EXPECT_EQ(readInt("updown", "index", 0, config), 260);
    const std::string lines = readWholeFile(whiteList);
    // One line per user: 160 users, each with only a card.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 160);
    EXPECT_NE(lines.find("C260=n#260\n"), std::string::npos);
}

// Users up to the index came before: a server that repeats a page or goes
// back neither makes the list grow (at every cycle) nor moves the index back.
TEST_F(Updown, UsersAlreadyFetchedAreNotAddedAgain) {
    struct Case {
        const char* what;
        std::string page;
        long long index;
        std::string lines;
    } cases[] = {
        {"the page before again", users(101, 200), 200, ""},
        {"an older page", users(1, 3), 200, ""},
        {"a page reaching back over the index", users(199, 201), 201, "C201=n#201\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts again from index 200 and an empty list. The second scripted reply is an
        // empty page, which ends the paging.
        writeString("updown", "index", "200", config);
        writeFileBytes(fsName(whiteList), "");
        server.script({downloadReply(0, 900, c.page), downloadReply(0, 900, "")});
        exchange().run();
        EXPECT_EQ(readInt("updown", "index", 0, config), c.index);
        EXPECT_EQ(readWholeFile(whiteList), c.lines);
    }
}

// The stop ends the paging of a server that would page for ever.
TEST_F(Updown, AStopEndsThePaging) {
    // Ten users per page with a total that is never reached.
    server.script({downloadReply(0, 100000000, users(101, 110)), downloadReply(0, 100000000, users(111, 120)),
                   downloadReply(0, 100000000, users(121, 130))});
    UpdownExchange::Environment environment;
    // The pause after the first page clears the running flag, so no second page is requested.
    environment.pause = [](std::chrono::milliseconds) { clearServiceRunning(); };
    environment.loadRecords = [](const std::string&, const std::string&, const std::string&) {
        return std::vector<SwipeRecord>{};
    };
    environment.nowText = [] { return std::string("2026-12-12 12:00:00"); };
    UpdownExchange(environment, config, whiteList).run();
    // Restores the running flag for later tests.
    resetServiceRunning();
    EXPECT_EQ(server.requests().size(), 1u) << "no page asked for once stopping";
    EXPECT_EQ(readInt("updown", "index", 0, config), 110) << "the page in hand is kept";
}

TEST_F(Updown, FailuresKeepTheIndex) {
    struct Case {
        const char* name;
        std::string reply;
        const char* logged;
    } cases[] = {
        {"not a download reply", "<html>oops</html>", "message format error"},
        {"error code", downloadReply(5, 250, "", "denied"), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.script({c.reply});
        // downloadPage is called directly, one page per case.
        UpdownExchange::Page page = exchange().downloadPage();
        EXPECT_EQ(readInt("updown", "index", 0, config), 100);
        EXPECT_TRUE(page.users.empty());
        if (c.logged) {
            EXPECT_NE(run.logText().find(c.logged), std::string::npos);
        }
    }
    // Connecting to port 1 is expected to fail, giving result -1 and a logged connect failure.
    writeString("updown", "port", "1", config);
    EXPECT_EQ(exchange().downloadPage().result, -1);
    EXPECT_NE(run.logText().find("failed to connect updown server"), std::string::npos);
}

const std::string kUploadAnswer =
    kPrefix + "<MERIDO><COMMAND>UploadPassRecordResponse</COMMAND><ERRORCODE>0</ERRORCODE></MERIDO>";
const std::string kUploadRefused = kPrefix +
                                   "<MERIDO><COMMAND>UploadPassRecordResponse</COMMAND><ERRORCODE>2</ERRORCODE>"
                                   "<ERRORMESSAGE>full</ERRORMESSAGE></MERIDO>";

TEST_F(Updown, RecordsGoOldestFirstInMessagesOfTheConfiguredSize) {
    // Stored newest first: i runs from 44 down, with times 10:00:54 back to 10:00:10.
    for (int i = 44; i >= 0; --i)
        stored.push_back(record("3000" + std::to_string(1000 + i), "2026-12-12 10:00:" + std::to_string(10 + i)));
    server.script({kUploadAnswer, kUploadRefused, kUploadAnswer});
    exchange().uploadRecords();
    std::vector<std::string> sent = uploads();
    ASSERT_EQ(sent.size(), 3u);
    // 45 records go in messages of 20: 20, 20 and 5. Every message's RECORDCOUNT carries the
    // total, 45.
    const std::size_t counts[] = {20, 20, 5};
    for (std::size_t m = 0; m < 3; ++m) {
        EXPECT_NE(sent[m].find("<RECORDCOUNT>45</RECORDCOUNT>"), std::string::npos);
        std::size_t records = 0;
        // Counts records by their closing PASSTIME tags; ++at steps past each match.
        for (std::size_t at = 0; (at = sent[m].find("</ PASSTIME >", at)) != std::string::npos; ++at) ++records;
        EXPECT_EQ(records, counts[m]);
    }
    // Sent oldest first, although loadRecords returned them newest first.
    EXPECT_LT(sent[0].find("10:00:10"), sent[0].find("10:00:11")) << "oldest first";
    // A refusal still moves the cursor: the same records are not offered again.
    EXPECT_EQ(readString("updown", "last-upload-log", "", 64, config), "2026-12-12 10:00:54");
    // The second message's refusal is logged with the server's error message.
    EXPECT_NE(run.logText().find("上传记录失败，信息=full"), std::string::npos);
}

TEST_F(Updown, TheCursorsSecondIsNotSentTwice) {
    // Two records in the same second; the cursor becomes that second and a sent count of 2.
    stored = {record("1", "2026-12-12 10:00:00"), record("2", "2026-12-12 10:00:00")};
    server.script({kUploadAnswer, kUploadAnswer});
    exchange().uploadRecords();
    // The next cycle's query starts at that second and finds both again, and a third.
    stored.push_back(record("3", "2026-12-12 10:00:00"));
    // The reload starts at 10:00:00 and returns all three records. The first two are skipped by
    // the count, so only record 3 goes, with RECORDCOUNT 1.
    exchange().uploadRecords();
    std::vector<std::string> sent = uploads();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(loadedFrom.back(), "2026-12-12 10:00:00");
    EXPECT_NE(sent[1].find("<CERTSN>3</CERTSN>"), std::string::npos);
    EXPECT_EQ(sent[1].find("<CERTSN>1</CERTSN>"), std::string::npos);
    EXPECT_NE(sent[1].find("<RECORDCOUNT>1</RECORDCOUNT>"), std::string::npos);
}

TEST_F(Updown, NoReplyKeepsTheUploadCursor) {
    stored = {record("1", "2026-12-12 10:00:00")};
    // An empty script makes the server answer with nothing, so the cursor keys are never written.
    server.script({});
    exchange().uploadRecords();
    EXPECT_EQ(readString("updown", "last-upload-log", "", 64, config), "");
    EXPECT_NE(run.logText().find("上传记录失败，没有返回数据"), std::string::npos);
}

}  // namespace
