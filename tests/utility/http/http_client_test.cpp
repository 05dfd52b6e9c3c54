/*
 * Tests the HTTP client against a local TestHttpServer: URL splitting, POSTs whose reply comes
 * back with every line ended by CRLF, an empty reply on any failure, bounds on servers that never
 * finish, GETs that append only a 200 body, and downloads that touch the file only after a whole
 * 200 reply. Each test sets the server's behaviour first, with reply(), trickle(), stayMute() or
 * replyCutShort(), then makes the call and reads requests() to see what arrived. The stop test
 * clears the shared service-running flag and sets it again with resetServiceRunning() before it
 * ends.
 */
#include "utility/http/http_client.h"

#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <thread>
#include <sys/stat.h>

#include "tests/support/temp_dir.h"
#include "tests/support/test_http_server.h"
#include "utility/process/running_flag.h"

namespace {

// The cases pin the splitter's rules: the scheme is not checked, a port with no digits falls back
// to 80, and a port is kept in 16 bits, so 65537 becomes 65537 - 65536 = 1.
TEST(HttpUrl, AuthorityAndPath) {
    struct Case {
        std::string url;
        std::string host;
        unsigned short port;
        std::string path;
    } cases[] = {
        {"http://10.0.0.5:8080/api/upload?x=1", "10.0.0.5", 8080, "/api/upload?x=1"},
        {"http://10.0.0.5", "10.0.0.5", 80, "/"},
        {"https://httpbin:81/a", "httpbin", 81, "/a"},
        {"ftp://h:x/p", "h", 80, "/p"},          // no digits: the default port
        {"//h:65537/", "h", 1, "/"},             // held as 16 bits
    };
    for (const Case& c : cases) {
        auto target = splitHttpUrl(c.url);
        ASSERT_TRUE(target.has_value()) << c.url;
        EXPECT_EQ(target->host, c.host) << c.url;
        EXPECT_EQ(target->port, c.port) << c.url;
        EXPECT_EQ(target->path, c.path) << c.url;
    }
    // Without the "//" before the host there is no target at all.
    EXPECT_FALSE(splitHttpUrl("10.0.0.5/x").has_value());
}

TEST(HttpPost, SendsBodyAndHeadersToPathWithQuery) {
    TestHttpServer server;
    server.reply(200, "OK");
    // The length 18 is given so the string keeps its zero byte and "tail": 5 + 4 + 4 + 1 + 4
    // bytes. The body must arrive byte for byte, not cut at the zero.
    const std::string body = std::string("name=\xD5\xC5\xC8\xFD&x=1\0tail", 18);
    // The reply "OK" has no line end, and one CRLF is added to it.
    EXPECT_EQ(HttpClient::postHttpString(server.url("/api/upload?x=1"), body, 3000, 0), "OK\r\n");
    std::vector<RecordedRequest> seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].target, "/api/upload?x=1");
    EXPECT_EQ(seen[0].body, body);
    EXPECT_EQ(seen[0].header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(seen[0].header("User-Agent"), "HttpClient");
    // The Expect header must read empty.
    EXPECT_EQ(seen[0].header("Expect"), "");

    server.reply(200, "{}");
    // An extra-headers string of CRLF-separated lines takes the place of the default Content-Type
    // and adds its own header. An empty path still asks for "/".
    HttpClient::postHttpString(server.url(""), "", 3000, 0,
                               std::string("Content-Type: application/json;charset=utf-8\r\nX-Sign: abc"));
    seen = server.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].target, "/");
    EXPECT_EQ(seen[1].body, "");
    EXPECT_EQ(seen[1].header("Content-Type"), "application/json;charset=utf-8");
    EXPECT_EQ(seen[1].header("X-Sign"), "abc");
}

// A bare "\n" becomes "\r\n", an existing "\r\n" is not doubled, a last line without an end gets
// one, and an empty body stays empty. A 500 reply is returned just like a 200.
TEST(HttpPost, ReplyComesBackLineByLineWhateverTheStatus) {
    TestHttpServer server;
    struct Case {
        int status;
        std::string body;
        std::string expected;
    } cases[] = {
        {500, "error\nline two\n", "error\r\nline two\r\n"},
        {200, "OK", "OK\r\n"},
        {200, "a\r\nb", "a\r\nb\r\n"},
        {200, "", ""},
    };
    for (const Case& c : cases) {
        server.reply(c.status, c.body);
        EXPECT_EQ(HttpClient::postHttpString(server.url("/x"), "q", 3000, 0), c.expected) << c.status;
    }
}

TEST(HttpPost, FailuresGiveAnEmptyReply) {
    // A server that has gone out of scope leaves a port where nothing should listen.
    unsigned short closedPort;
    {
        TestHttpServer gone;
        closedPort = gone.port();
    }
    EXPECT_EQ(HttpClient::postHttpString("http://127.0.0.1:" + std::to_string(closedPort) + "/", "x", 1000, 1), "");
    // A URL the splitter rejects fails before any connection is made.
    EXPECT_EQ(HttpClient::postHttpString("127.0.0.1/no-scheme", "x", 1000, 0), "");

    TestHttpServer mute;
    // The mute server accepts the connection but never answers, so only the 500 ms time-out can
    // end the call.
    mute.stayMute();
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(HttpClient::postHttpString(mute.url("/slow"), "x", 500, 0), "");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << "the time-out ends the wait";
}

// Servers that would hold the uploading thread, and the stop behind it: one
// that sends a byte now and then, one that sends without end.
TEST(HttpPost, AServerThatKeepsSendingIsNotWaitedForWithoutEnd) {
    TestHttpServer trickling;
    // One byte every 100 ms keeps each read inside the 500 ms time-out, yet the whole call must
    // still give up.
    trickling.trickle(200, std::chrono::milliseconds(100));
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(HttpClient::postHttpString(trickling.url("/up"), "x", 500, 0), "");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << "twice the time-out at most";

    // The maintenance thread's transfers end with the stop; what the stop
    // itself still sends (records reported while the store is flushed) goes.
    std::thread stop([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // Clearing the flag 300 ms in is the stop. With EndAtStop::Yes the 60 s transfer must end
        // soon after it.
        clearServiceRunning();
    });
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(HttpClient::postHttpString(trickling.url("/up"), "x", 60000, 0, {}, EndAtStop::Yes), "");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << "the stop ends it";
    stop.join();
    TestHttpServer answering;
    answering.reply(200, "kept");
    std::string got;
    // Called without EndAtStop, the GET still completes while the flag is cleared.
    EXPECT_TRUE(HttpClient::getHttpString(answering.url("/report"), got)) << "not ended by the stop";
    EXPECT_EQ(got, "kept");
    // Sets the flag again so later tests are not ended by it.
    resetServiceRunning();

    TestHttpServer flooding;
    // Five MiB is more than the 4 MiB the client keeps, so the whole reply is dropped and comes
    // back empty.
    flooding.reply(200, std::string(5 * 1024 * 1024, 'a'));
    EXPECT_EQ(HttpClient::postHttpString(flooding.url("/up"), "x", 5000, 0), "") << "not kept past 4 MiB";
}

TEST(HttpGet, OnlyStatus200AppendsTheBody) {
    TestHttpServer server;
    std::string output = "kept";
    server.reply(404, "not found");
    // Captures what both calls print, which is checked at the end.
    testing::internal::CaptureStdout();
    // A 404 returns false and leaves the output as it was.
    EXPECT_FALSE(HttpClient::getHttpString(server.url("/list.txt"), output));
    EXPECT_EQ(output, "kept");
    std::string body(2048, 'b');
    // Distinct first and last bytes show that no byte is lost at either end of the 2048.
    body[0] = 'a';
    body[2047] = 'z';
    server.reply(200, body);
    output.clear();
    EXPECT_TRUE(HttpClient::getHttpString(server.url("/list.txt"), output));
    EXPECT_EQ(output, body);
    // Each call prints its return code with the remote URL: -1 for the 404 and 0 for the 200.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "getHttpString return =-1, remote=" + server.url("/list.txt") + "\ngetHttpString return =0, remote=" +
                  server.url("/list.txt") + "\n");
}

TEST(HttpSaveFile, OnlyAWhole200ReplyTouchesTheFile) {
    TestHttpServer server;
    TempDir dir;
    const std::string path = dir.file("white.txt");
    testing::internal::CaptureStdout();

    server.reply(404, "missing");
    // The first failure happens with no file yet and must not create one. The second must leave
    // the old contents alone.
    EXPECT_FALSE(HttpClient::saveHttpFile(server.url("/w"), path));
    EXPECT_FALSE(std::filesystem::exists(path));

    writeFileBytes(path, "old list");
    EXPECT_FALSE(HttpClient::saveHttpFile(server.url("/w"), path));
    EXPECT_EQ(readFileBytes(path), "old list");

    // An empty 200 reply still counts as whole and writes a zero-byte file.
    server.reply(200, "");
    EXPECT_TRUE(HttpClient::saveHttpFile(server.url("/w"), path));
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(std::filesystem::file_size(path), 0u);

    // A reply that breaks off before its end fails and leaves the earlier empty file as it was.
    server.replyCutShort(200, "1\r\n2\r\n", 100);
    EXPECT_FALSE(HttpClient::saveHttpFile(server.url("/w"), path)) << "a download that broke off";
    EXPECT_EQ(std::filesystem::file_size(path), 0u);

    // Unlike the POST reply, the saved bytes keep CR, LF, zero and 0xFF exactly as sent.
    const std::string binary("1\r\n2\0\xFF\n", 8);
    server.reply(200, binary);
    EXPECT_TRUE(HttpClient::saveHttpFile(server.url("/w"), path));
    EXPECT_EQ(readFileBytes(path), binary);

    EXPECT_FALSE(HttpClient::saveHttpFile(server.url("/w"), dir.file("no-dir/x.txt")));
    std::string console = testing::internal::GetCapturedStdout();
    EXPECT_NE(console.find("save local return =-1, remote=" + server.url("/w") + ", local=" + path + "\n"),
              std::string::npos);
    EXPECT_NE(console.find("save local file fail, remote name=" + server.url("/w") + ", local name=" +
                           dir.file("no-dir/x.txt") + "\n"),
              std::string::npos);
    EXPECT_EQ(console.find("local=" + dir.file("no-dir/x.txt")), std::string::npos);
    // No ".part" file is left behind.
    EXPECT_FALSE(std::filesystem::exists(path + ".part"));
}

}  // namespace
