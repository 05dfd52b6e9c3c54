// The console's parts without a process: sessions and their idle limit, the
// login delay, routes with parameters, the accounts file, the decision
// feed's bounded readers and the --web-user command line.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "service/core/command_line.h"
#include "service/web/decision_feed.h"
#include "service/web/web_accounts.h"
#include "service/web/web_router.h"
#include "service/web/web_sessions.h"
#include "service/web/web_settings.h"
#include "tests/support/temp_dir.h"
#include "utility/text/file_name.h"

using namespace tolvane::web;
using std::chrono::milliseconds;

namespace {

// SessionTable reads time through the function set by setClock. The tests move fakeNow to step
// time without waiting.
SessionTable::Clock::time_point fakeNow;
SessionTable::Clock::time_point readFakeNow() { return fakeNow; }

// The idle limit is 30 minutes, and each successful find renews it. At 58 minutes after opening
// the session still lives, since no gap exceeded 30, but a 31-minute gap ends it.
TEST(WebSessions, EndAfterTheIdleLimitButNotWhileUsed) {
    fakeNow = SessionTable::Clock::now();
    SessionTable sessions(std::chrono::minutes(30));
    sessions.setClock(&readFakeNow);
    const std::optional<Session> session = sessions.open("olga", Role::Operator);
    ASSERT_TRUE(session);
    // The token is 64 characters, and the CSRF value is separate from it.
    EXPECT_EQ(session->token.size(), 64u);
    EXPECT_NE(session->token, session->csrf);
    fakeNow += std::chrono::minutes(29);
    EXPECT_TRUE(sessions.find(session->token));  // renews it
    fakeNow += std::chrono::minutes(29);
    EXPECT_TRUE(sessions.find(session->token));
    fakeNow += std::chrono::minutes(31);
    EXPECT_FALSE(sessions.find(session->token));
    EXPECT_FALSE(sessions.find("guess"));

    // close ends a session at once, without waiting for the idle limit.
    const std::optional<Session> other = sessions.open("vera", Role::Viewer);
    sessions.close(other->token);
    EXPECT_FALSE(sessions.find(other->token));
}

TEST(WebSessions, FailedLoginsSlowTheNextAnswerPerNameAndAddressUpToABound) {
    SessionTable sessions(std::chrono::minutes(30));
    EXPECT_EQ(sessions.loginDelay("olga", "10.0.0.1"), milliseconds(0));
    sessions.loginFailed("olga", "10.0.0.1");
    const milliseconds once = sessions.loginDelay("olga", "10.0.0.9");  // same name elsewhere
    EXPECT_GT(once, milliseconds(0));
    EXPECT_EQ(sessions.loginDelay("pia", "10.0.0.1"), once);  // same address, other name
    EXPECT_EQ(sessions.loginDelay("pia", "10.0.0.9"), milliseconds(0));
    for (int i = 0; i < 100; ++i) sessions.loginFailed("olga", "10.0.0.1");
    const milliseconds many = sessions.loginDelay("olga", "10.0.0.1");
    EXPECT_GT(many, once);
    EXPECT_LE(many, milliseconds(10000));
    sessions.loginSucceeded("olga", "10.0.0.1");
    EXPECT_EQ(sessions.loginDelay("olga", "10.0.0.1"), milliseconds(0));
}

// A HEAD request is served by the GET handler. A wrong method on a known path gives no handler but
// pathKnown is true, which lets a 405 be told from a 404. {id} binds one non-empty segment, and
// extra segments do not match.
TEST(WebRouter, MatchesPatternsAndTellsAWrongMethodFromAnUnknownPath) {
    WebRouter router;
    router.add("GET", "/api/v1/devices", Access::Viewer, [](const WebRequest&) { return WebResponse{}; });
    router.add("POST", "/api/v1/devices/{id}/open-door", Access::Operator,
               [](const WebRequest&) { return WebResponse{}; });
    const struct {
        const char* method;
        const char* path;
        bool found;
        bool pathKnown;
        const char* id;
    } cases[] = {
        {"GET", "/api/v1/devices", true, true, ""},
        {"HEAD", "/api/v1/devices", true, true, ""},
        {"POST", "/api/v1/devices", false, true, ""},
        {"POST", "/api/v1/devices/DEV07/open-door", true, true, "DEV07"},
        {"POST", "/api/v1/devices//open-door", false, false, ""},
        {"POST", "/api/v1/devices/DEV07/open-door/x", false, false, ""},
        {"GET", "/api/v1/device", false, false, ""},
        {"GET", "", false, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.path);
        const WebRouter::Match match = router.match(c.method, c.path);
        EXPECT_EQ(match.handler != nullptr, c.found);
        EXPECT_EQ(match.pathKnown, c.pathKnown);
        // Checks only cases with a non-empty id.
        if (*c.id) {
            EXPECT_EQ(match.params.at("id"), c.id);
        }
    }
}

// Accounts are set through the file and checked against it. A wrong password, an unknown name or
// an empty password is refused.
TEST(WebAccounts, CheckPasswordsAndSkipDamagedLines) {
    TempDir dir;
    const AccountFile accounts(dir.file("accounts.txt"));
    EXPECT_TRUE(accounts.empty());
    ASSERT_TRUE(accounts.set("olga", Role::Operator, "operator-pass"));
    ASSERT_TRUE(accounts.set("vera", Role::Viewer, "viewer-pass"));
    EXPECT_EQ(accounts.check("olga", "operator-pass"), Role::Operator);
    EXPECT_EQ(accounts.check("vera", "viewer-pass"), Role::Viewer);
    EXPECT_FALSE(accounts.check("olga", "viewer-pass"));
    EXPECT_FALSE(accounts.check("nobody", "operator-pass"));
    EXPECT_FALSE(accounts.check("olga", ""));
    // Two accounts with one password still differ: each has its own salt.
    ASSERT_TRUE(accounts.set("pia", Role::Viewer, "viewer-pass"));
    const std::vector<Account> all = accounts.accounts();
    ASSERT_EQ(all.size(), 3u);
    // accounts() keeps the order they were added, so entries 1 and 2 are vera and pia, who share a
    // password.
    EXPECT_NE(all[1].hash, all[2].hash);

    // Appended lines with an unknown role, a malformed field or no tab-separated fields are
    // skipped. The count stays 3 and "eve" cannot log in.
    writeFileBytes(dir.file("accounts.txt"), readFileBytes(dir.file("accounts.txt")) +
                                                 "eve\tadmin\t00\t00\nmallory\toperator\tzz\t00\nbroken line\n");
    EXPECT_EQ(accounts.accounts().size(), 3u);
    EXPECT_FALSE(accounts.check("eve", ""));
}

// Letters, digits and . - _ @ are accepted. Whitespace, quotes, non-ASCII, empty and 65-character
// names are refused.
TEST(WebAccounts, NamesAreKeptToASafeAlphabet) {
    for (const char* good : {"olga", "o.l-g_a@site", "A1"}) EXPECT_TRUE(validAccountName(good)) << good;
    for (const char* bad : {"", "ol ga", "ol\tga", "ol\nga", "olga\"", "名字"}) EXPECT_FALSE(validAccountName(bad)) << bad;
    EXPECT_FALSE(validAccountName(std::string(65, 'a')));
}

// The role defaults to viewer, and only the roles tested here are accepted. A missing name or role
// value is Invalid: "--role" is never taken as the name. A bare word runs normally.
TEST(WebCommandLine, WebUserTakesANameAndAKnownRole) {
    using tolvane::core::CommandLineRequest;
    const struct {
        std::vector<const char*> arguments;
        CommandLineRequest request;
        const char* role;
    } cases[] = {
        {{"tolvane", "--web-user", "olga"}, CommandLineRequest::WebUser, "viewer"},
        {{"tolvane", "--web-user", "olga", "--role", "operator"}, CommandLineRequest::WebUser, "operator"},
        {{"tolvane", "--web-user", "olga", "--role", "admin"}, CommandLineRequest::Invalid, ""},
        {{"tolvane", "--web-user", "olga", "--role"}, CommandLineRequest::Invalid, ""},
        {{"tolvane", "--web-user"}, CommandLineRequest::Invalid, ""},
        {{"tolvane", "--web-user", "--role"}, CommandLineRequest::Invalid, ""},
        {{"tolvane", "--help"}, CommandLineRequest::Help, ""},
        {{"tolvane", "verbose"}, CommandLineRequest::Run, ""},
    };
    for (const auto& c : cases) {
        const int argc = static_cast<int>(c.arguments.size());
        SCOPED_TRACE(argc > 1 ? c.arguments[1] : "");
        EXPECT_EQ(tolvane::core::commandLineRequest(argc, c.arguments.data()), c.request);
        if (c.request == CommandLineRequest::WebUser) {
            // Dereferenced only where the command line was valid.
            EXPECT_EQ(tolvane::core::webUserArguments(argc, c.arguments.data())->role, c.role);
        }
    }
    EXPECT_NE(tolvane::core::helpText().find("--web-user"), std::string::npos);
}

// Without a [web] section the port is 0 and the console does not listen, with the other defaults
// as shown. Values below range are raised to 1. TLS needs both files, so an empty key-file leaves
// it off.
TEST(WebSettings, OffWithoutTheSectionAndTlsOnlyWithBothFiles) {
    TempDir dir;
    const std::string ini = dir.file("config.ini");
    writeFileBytes(ini, "[net]\nport=50000\n");
    const WebSettings none = loadWebSettings(ini);
    EXPECT_EQ(none.port, 0);  // a site's older config.ini gains no listening port
    EXPECT_EQ(none.address, "127.0.0.1");
    EXPECT_EQ(none.sessionMinutes, 30);
    EXPECT_EQ(none.querySeconds, 10);
    EXPECT_FALSE(none.tls());

    writeFileBytes(ini, "[web]\nport=8480\naddress=0.0.0.0\ncert-file=/etc/c.pem\nkey-file=\nsession-minutes=0\n"
                        "stream-buffer=-5\nquery-seconds=0\n");
    const WebSettings half = loadWebSettings(ini);
    EXPECT_EQ(half.port, 8480);
    EXPECT_EQ(half.address, "0.0.0.0");
    EXPECT_FALSE(half.tls());
    EXPECT_EQ(half.sessionMinutes, 1);
    EXPECT_EQ(half.streamBuffer, 1);
    EXPECT_EQ(half.querySeconds, 1) << "a query always has a limit";

    writeFileBytes(ini, "[web]\ncert-file=/etc/c.pem\nkey-file=/etc/k.pem\n");
    const WebSettings tls = loadWebSettings(ini);
    EXPECT_TRUE(tls.tls());
    EXPECT_EQ(tls.certFile, "/etc/c.pem");
}

// A passed event in which only the card varies, so each message can be matched to its offer.
tolvane::observe::DecisionEvent eventFor(const std::string& card) {
    tolvane::observe::DecisionEvent event;
    event.device = "DEV01";
    event.card = card;
    event.reasonCode = "ok";
    event.passed = true;
    return event;
}

// The ring holds four events. The reader attached with -1 has no socket, and the stalled one never
// reads. After six offers the stalled reader is six behind, beyond the ring, so it is cut off: its
// socket is shut down and next reports End.
TEST(DecisionFeed, EachReaderGetsEveryEventInOrderAndALaggardIsCutOff) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    DecisionFeed feed(4);
    const std::uint64_t reading = feed.attach(-1);
    const std::uint64_t stalled = feed.attach(pair[0]);
    EXPECT_EQ(feed.readers(), 2u);
    std::string message;
    for (int i = 0; i < 3; ++i) {
        feed.offer(eventFor("card" + std::to_string(i)));
        ASSERT_EQ(feed.next(reading, message, milliseconds(5000)), DecisionFeed::Next::Message);
        EXPECT_NE(message.find("\"card\":\"card" + std::to_string(i) + "\""), std::string::npos) << message;
    }
    // With nothing new, next returns Idle once the wait runs out.
    EXPECT_EQ(feed.next(reading, message, milliseconds(10)), DecisionFeed::Next::Idle);
    // The stalled reader is three behind; three more take it past the ring of four.
    for (int i = 3; i < 6; ++i) {
        feed.offer(eventFor("card" + std::to_string(i)));
        ASSERT_EQ(feed.next(reading, message, milliseconds(5000)), DecisionFeed::Next::Message);
    }
    // Its socket was shut down, so a thread blocked writing to it wakes.
    pollfd peer{pair[1], POLLIN, 0};
    // The peer sees the shutdown as end of stream: it is readable, and recv returns 0.
    ASSERT_EQ(::poll(&peer, 1, 5000), 1);
    char byte;
    EXPECT_EQ(::recv(pair[1], &byte, 1, MSG_DONTWAIT), 0);
    EXPECT_EQ(feed.next(stalled, message, milliseconds(10)), DecisionFeed::Next::End);
    feed.detach(stalled);
    EXPECT_EQ(feed.readers(), 1u);
    // close ends the feed for every reader still attached.
    feed.close();
    EXPECT_EQ(feed.next(reading, message, milliseconds(10)), DecisionFeed::Next::End);
    ::close(pair[0]);
    ::close(pair[1]);
}

// The ring holds two events, and the gathering window is one second. Five quick offers form one
// gathering larger than the ring, yet a reader that had read everything still receives all five in
// order.
TEST(DecisionFeed, AGatheringLargerThanTheRingLeavesAReaderThatReadEverythingOnIt) {
    // A second to gather: the five events below surely come in one gathering.
    DecisionFeed feed(2, milliseconds(1000));
    const std::uint64_t reader = feed.attach(-1);
    for (int i = 0; i < 5; ++i) feed.offer(eventFor("card" + std::to_string(i)));
    std::string message;
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(feed.next(reader, message, milliseconds(5000)), DecisionFeed::Next::Message) << i;
        EXPECT_NE(message.find("\"card\":\"card" + std::to_string(i) + "\""), std::string::npos) << message;
    }
    feed.close();
}

}  // namespace
