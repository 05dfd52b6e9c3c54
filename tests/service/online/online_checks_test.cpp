/*
 * Tests the online checks a swipe can trigger. First come the pure rules: judging a reply against
 * the success text, parsing an identity-post reply and building its JSON body. Then
 * ServiceOnlineChecks runs against a local HTTP server for the online-mode forms, the app5 signed
 * verify, the app4 identity post (URL per number kind, md5-signed body, photo) and the app1 serial
 * lookup over SQLite. Settings come from the fixture's config.ini, and some texts are reread from
 * it while empty, so tests rewrite the file between calls. Two tests drive SwipeDecision with a
 * UDP socket acting as the controller.
 */
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <json/json.h>

#include "service/protocol/command_frames.h"
#include "service/swipe/service_actions.h"
#include "service/online/online_rules.h"
#include "service/online/service_online_checks.h"
#include "tests/support/raw_photo.h"
#include "tests/support/run_folder.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_http_server.h"
#include "tests/support/udp_client.h"
#include "utility/crypto/digest.h"
#include "utility/db/connection_pool.h"
#include "utility/log/run_log.h"
#include "utility/photo/photo_store.h"
#include "utility/text/charset.h"

using namespace tolvane::decision;
using namespace tolvane::limits;
using namespace tolvane::lists;
using namespace tolvane::online;
using namespace tolvane::protocol;
using namespace tolvane::swipe;
using namespace tolvane::transport;

namespace {

namespace fs = std::filesystem;

// The cases pin the rule. With "OK;PASS", a reply of exactly "PASS" or one containing the whole
// text passes, but "PASS!" fails. With "OK|PASS", a piece found inside ("xxPASSyy") passes. An
// empty success text passes any completed reply, a reply not done never passes, and an empty reply
// fails a non-empty flag.
TEST(OnlineRules, SuccessText) {
    struct Case {
        bool done;
        const char* reply;
        const char* success;
        bool passed;
    } cases[] = {
        {true, "PASS", "OK;PASS", true},     {true, "PASS!", "OK;PASS", false}, {true, "xxPASSyy", "OK|PASS", true},
        {true, "anything", "", true},        {false, "OK", "", false},          {true, "is OK;PASS here", "OK;PASS", true},
        {true, "", "OK", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(onlineReplySucceeds(c.done, c.reply, c.success), c.passed) << c.reply << " / " << c.success;
}

// A passing reply prefixes the product name with "(n)" tickets, except for an id card or bracelet,
// which gets one ticket and the bare name. A failing reply carries its msg, an empty reply a fixed
// failure text, and text that is not JSON an empty message.
TEST(OnlineRules, IdentityPostReplies) {
    struct Case {
        std::string reply;
        bool idOrBracelet;
        bool passed;
        int tickets;
        std::string message;
    } cases[] = {
        {R"({"result":true,"data":{"tickets":3,"productName":"P"}})", false, true, 3, "(3)P"},
        {R"({"result":true,"data":{"tickets":3,"productName":"P"}})", true, true, 1, "P"},
        {R"({"result":false,"msg":"M"})", false, false, 0, "M"},
        {"", false, false, 0, "服务请求失败"},
        {"not json", false, false, 0, ""},
        {R"({"result":true,"data":{"tickets":1,"productName":")" + gbkToUtf8("成人票") + R"("}})", false, true, 1, "成人票"},
    };
    for (const Case& c : cases) {
        // The flag alone decides the ticket rule; the same reply gives 3 tickets without it and 1
        // with it.
        IdentityPostReply r = parseIdentityPostReply(c.reply, c.idOrBracelet);
        EXPECT_EQ(r.passed, c.passed) << c.reply;
        EXPECT_EQ(r.tickets, c.tickets) << c.reply;
        EXPECT_EQ(r.message, c.message) << c.reply;
    }
}

// The body keeps the styled layout and carries names as UTF-8 characters,
// not as \u escapes.
TEST(OnlineRules, IdentityPostBodyLayout) {
    // The expected bodies use the styled writer's layout: three-space indents and " : ". An
    // 18-digit number goes under idno with fullname and image. A 10-digit one goes under
    // braceletid alone, and an empty image adds no member.
    struct Case {
        std::string number, image, body;
    } cases[] = {
        {"110101199003071234", "QUJD",
         "{\n"
         "   \"clientid\" : \"C1\",\n"
         "   \"data\" : {\n"
         "      \"fullname\" : \"" + gbkToUtf8("张三") + "\",\n"
         "      \"idno\" : \"110101199003071234\",\n"
         "      \"image\" : \"QUJD\"\n"
         "   },\n"
         "   \"time\" : 1700000000\n"
         "}\n"},
        {"1234567890", "",
         "{\n"
         "   \"clientid\" : \"C1\",\n"
         "   \"data\" : {\n"
         "      \"braceletid\" : \"1234567890\"\n"
         "   },\n"
         "   \"time\" : 1700000000\n"
         "}\n"},
    };
    for (const Case& c : cases) {
        SwipeRecord r = SwipeRecord::blank();
        r.cardNo = c.number;
        r.name = "张三";
        // The time is passed in as 1700000000, so the body can be compared byte for byte.
        const std::string body = identityPostBody(r, "C1", 1700000000, c.image);
        EXPECT_EQ(body, c.body) << c.number;
        EXPECT_EQ(body.find("\\u"), std::string::npos) << body;
    }

    struct Name {
        std::string gbk, json;  // json: the value as it stands in the body
    } names[] = {
        {"古丽·买提", gbkToUtf8("古丽·买提")},  // the middle dot takes two UTF-8 bytes
        {"张\"三\\u5f20", gbkToUtf8("张") + "\\\"" + gbkToUtf8("三") + "\\\\u5f20"},
        {"a\tb\x01", "a\\tb\\u0001"},
    };
    for (const Name& n : names) {
        SwipeRecord r = SwipeRecord::blank();
        r.cardNo = "110101199003071234";
        r.name = n.gbk;
        const std::string body = identityPostBody(r, "C1", 1700000000, "");
        EXPECT_NE(body.find("\"fullname\" : \"" + n.json + "\",\n"), std::string::npos) << body;
        Json::Value parsed;
        // Parsing the body back shows the escaping round-trips to the UTF-8 form of the name.
        ASSERT_TRUE(Json::Reader().parse(body, parsed)) << body;
        EXPECT_EQ(parsed["data"]["fullname"].asString(), gbkToUtf8(n.gbk)) << body;
    }
}

class OnlineChecksFixture : public ::testing::Test {
protected:
    // A blank swipe with only the number, a fixed name and device D1 set; these are the fields the
    // online forms and the identity body carry.
    SwipeRecord record(const std::string& number) {
        SwipeRecord r = SwipeRecord::blank();
        r.cardNo = number;
        r.name = "张三";
        r.report.deviceId = "D1";
        return r;
    }
    RunFolder run;
    std::string config = run.file("config.ini");
    TestHttpServer server;
};

// The photo a swipe's parse has decoded travels with the online check of
// mode 3 and the identity post, converted to JPEG at first use.
TEST_F(OnlineChecksFixture, TheDecodedPhotoTravelsOnceItExists) {
    // parseImage is expected to leave img/<number>.bmp, and the online check to add
    // img/<number>.jpg beside it.
    fs::create_directory("img");
    fs::create_directory("bmp");
    PhotoDecoderSettings decoding;
    decoding.libraryPath = STAND_IN_PHOTO_DECODER;
    PhotoDecoder decoder(decoding);
    PhotoStore photos(decoder, RawPhotoSettings{});
    const std::string number = "110101199003071234";
    // Mode 3 posts the form with the photo appended. The online URL and the app4 identity URL both
    // point at the same server, on different paths.
    writeFileBytes(config, "[common]\nonline-url=" + server.url("/v") + "\nonline-mode=3\nonline-success-flag=OK\n"
                           "[app4]\nclientId=C1\nkey=K\n2nd-url=" + server.url("/id") + "\n");
    const std::string fields = "data=" + number + "|张三||||||||D1||||||";

    // The first check runs before any photo exists, so the form ends after the device fields with
    // nothing appended.
    server.reply(200, "OK");
    ServiceOnlineChecks checks(loadOnlineSettings(config));
    ASSERT_TRUE(checks.verifyOnline(record(number)).has_value());
    EXPECT_EQ(server.requests().back().body, fields) << "no photo yet";

    // Decoding leaves only a BMP. The next check converts it to JPEG and appends its base64 right
    // after the fields, with no separator.
    photos.parseImage(number, rawPhoto(1), "", false);
    ASSERT_TRUE(fs::exists("img/" + number + ".bmp"));
    ASSERT_TRUE(checks.verifyOnline(record(number)).has_value());
    ASSERT_TRUE(fs::exists("img/" + number + ".jpg"));
    const std::string jpeg = readFileBytes("img/" + number + ".jpg");
    // FF D8 is the JPEG start-of-image marker, showing that a real conversion took place.
    EXPECT_EQ(jpeg.substr(0, 2), "\xFF\xD8");
    EXPECT_EQ(server.requests().back().body, fields + base64Encode(jpeg));

    server.reply(200, R"({"result":true,"data":{"tickets":1,"productName":"P"}})");
    // The identity post carries that same JPEG, base64-encoded in data.image.
    checks.identityPost(record(number));
    Json::Value body;
    ASSERT_TRUE(Json::Reader().parse(server.requests().back().body, body));
    EXPECT_EQ(body["data"]["image"].asString(), base64Encode(jpeg));
}

// Each number kind gets its own URL: 18 digits go to 2nd-url as an id card, 10 digits to
// bracelet-url, and a QR prefix to barcode-url. Only the barcode keeps the reply's 2 tickets.
// Every request has the JSON content type, and a signature equal to the md5 hex of the body
// followed by the key.
TEST_F(OnlineChecksFixture, IdentityPostPicksTheUrlAndSignsTheBody) {
    writeFileBytes(config, "[app4]\nclientId=C1\nkey=K9\n2nd-url=" + server.url("/id") + "\nbracelet-url=" +
                               server.url("/band") + "\nbarcode-url=" + server.url("/qr") + "\n");
    fs::create_directory("img");
    // A 100000-byte photo makes a large body, which must reach the server whole.
    const std::string photo(100000, 'j');
    writeFileBytes("img/110101199003071234.jpg", photo);
    server.reply(200, R"({"result":true,"data":{"tickets":2,"productName":"P"}})");
    ServiceOnlineChecks checks(loadOnlineSettings(config));

    struct Case {
        std::string number;
        const char* path;
        const char* kind;
        const char* member;
        int tickets;
    } cases[] = {
        {"110101199003071234", "/id", "身份证", "idno", 1},
        {"1234567890", "/band", "手环", "braceletid", 1},
        {"QR1234567890", "/qr", "二维码", "qrcode", 2},
    };
    // i also indexes the server's recorded requests, since each case sends exactly one, in order.
    for (std::size_t i = 0; i < 3; ++i) {
        const Case& c = cases[i];
        auto answer = checks.identityPost(record(c.number));
        ASSERT_TRUE(answer.has_value());
        EXPECT_TRUE(answer->passed);
        EXPECT_EQ(answer->kindText, c.kind);
        EXPECT_EQ(answer->tickets, c.tickets);
        RecordedRequest seen = server.requests().at(i);
        EXPECT_EQ(seen.target, c.path);
        EXPECT_EQ(seen.header("Content-Type"), "application/json;charset=utf-8");
        EXPECT_EQ(seen.header("access-controller-signature"), md5Hex(seen.body + "K9")) << "recomputed here";
        Json::Value body;
        ASSERT_TRUE(Json::Reader().parse(seen.body, body));
        EXPECT_EQ(body["clientid"].asString(), "C1");
        EXPECT_TRUE(body["time"].isIntegral());
        EXPECT_EQ(body["data"][c.member].asString(), c.number);
        if (i == 0) {
            EXPECT_EQ(body["data"]["fullname"].asString(), gbkToUtf8("张三"));
            EXPECT_NE(seen.body.find("\"fullname\" : \"" + gbkToUtf8("张三") + "\""), std::string::npos)
                << "the characters themselves are sent and signed";
            // The run log holds the record's name as given, while the body carries gbkToUtf8 of
            // it.
            EXPECT_NE(run.logText().find("\"fullname\" : \"张三\""), std::string::npos) << "the log shows the name";
            EXPECT_EQ(body["data"]["image"].asString(), base64Encode(photo)) << "a large body arrives whole";
        }
    }
    // A zero-byte photo file must lead to a body with no image member at all.
    fs::remove("img/110101199003071234.jpg");
    writeFileBytes("img/110101199003071234.jpg", "");
    checks.identityPost(record("110101199003071234"));
    Json::Value body;
    Json::Reader().parse(server.requests().back().body, body);
    EXPECT_FALSE(body["data"].isMember("image")) << "no image member for an empty photo";
}

// Mode 0 puts the number in place of %s and sends a GET. Modes 1 to 3 POST with %s left in the
// URL: mode 1 sends data=number, and modes 2 and 3 send the pipe-separated fields, mode 3 with one
// more trailing separator before where a photo goes.
TEST_F(OnlineChecksFixture, OnlineModesSendTheirForms) {
    struct Case {
        int mode;
        std::string method, target, body;
    } cases[] = {
        {0, "GET", "/v?id=12345678", ""},
        {1, "POST", "/v?id=%s", "data=12345678"},
        // card, name, seven empty identity fields, device id, five empty device fields
        {2, "POST", "/v?id=%s", "data=12345678|张三||||||||D1|||||"},
        {3, "POST", "/v?id=%s", "data=12345678|张三||||||||D1||||||"},
    };
    server.reply(200, "OK");
    for (const Case& c : cases) {
        writeFileBytes(config, "[common]\nonline-url=" + server.url("/v?id=%s") + "\nonline-mode=" +
                                   std::to_string(c.mode) + "\nonline-success-flag=OK\n");
        ServiceOnlineChecks checks(loadOnlineSettings(config));
        // A fresh ServiceOnlineChecks is built per mode, so each case reads its own config.
        auto answer = checks.verifyOnline(record("12345678"));
        ASSERT_TRUE(answer.has_value());
        EXPECT_TRUE(answer->passed) << c.mode;
        RecordedRequest seen = server.requests().back();
        EXPECT_EQ(seen.method, c.method) << c.mode;
        EXPECT_EQ(seen.target, c.target) << c.mode;
        EXPECT_EQ(seen.body, c.body) << c.mode;
    }
    // An unknown mode sends nothing and counts as a pass; the unchanged request count proves no
    // request was made.
    writeFileBytes(config, "[common]\nonline-url=" + server.url("/v") + "\nonline-mode=7\n");
    const std::size_t before = server.requests().size();
    EXPECT_TRUE(ServiceOnlineChecks(loadOnlineSettings(config)).verifyOnline(record("1"))->passed)
        << "mode 7: no request, success";
    EXPECT_EQ(server.requests().size(), before);
}

// The parameter is 201, the number and jgdm joined by '|', then the md5 hex of those same three
// pieces concatenated with the key appended.
TEST_F(OnlineChecksFixture, SignedVerifySignsItsParameter) {
    writeFileBytes(config, "[app5]\nenabled=1\njgdm=ORG\nkey=SECRET\nonline-url=" + server.url("/check?p=%s") + "\n");
    server.reply(200, "PASS");
    auto answer = ServiceOnlineChecks(loadOnlineSettings(config)).verifyOnline(record("110101199003071234"));
    ASSERT_TRUE(answer.has_value());
    EXPECT_TRUE(answer->passed);
    EXPECT_EQ(answer->reply, "PASS");
    const std::string expected = "/check?p=201|110101199003071234|ORG|" + md5Hex("201110101199003071234ORGSECRET");
    EXPECT_EQ(server.requests().at(0).target, expected);
}

// A text is kept once it is non-empty; while empty it is read again at use,
// so the config file is rewritten between the steps.
TEST_F(OnlineChecksFixture, TextsAreKeptOnceSetAndReadAgainWhileEmpty) {
    // The checks object is built before any [app4] is written, so every value comes from reading
    // the file at use.
    server.reply(200, R"({"result":true,"data":{}})");
    ServiceOnlineChecks checks(loadOnlineSettings(config));
    struct Step {
        std::string app4;  // the [app4] section
        std::string number;
        const char* path;  // nullptr: no post
        const char* clientId;
    } steps[] = {
        {"clientId=C1\nkey=K\nbracelet-url=" + server.url("/band1") + "\n", "110101199003071234", nullptr, ""},
        // each kind's URL is read at the first post of that kind, not at the first app4 use
        {"clientId=C2\nkey=K\n2nd-url=" + server.url("/id1") + "\nbracelet-url=" + server.url("/band2") + "\n",
         "1234567890", "/band2", "C1"},
        {"clientId=C2\nkey=K\n2nd-url=" + server.url("/id2") + "\n", "110101199003071234", "/id2", "C1"},
        {"clientId=C2\nkey=K\n2nd-url=" + server.url("/id3") + "\n", "110101199003071234", "/id2", "C1"},
    };
    // Step one, an id card with no id URL, posts nothing and fails, yet it fixes clientId C1. C2
    // is ignored after that. The id URL, still empty, is read again and then kept as /id2, while
    // the bracelet URL is first read at the first bracelet post.
    for (const Step& step : steps) {
        writeFileBytes(config, "[app4]\n" + step.app4);
        const std::size_t before = server.requests().size();
        auto answer = checks.identityPost(record(step.number));
        ASSERT_TRUE(answer.has_value()) << step.app4;
        EXPECT_EQ(answer->passed, step.path != nullptr) << step.app4;
        if (!step.path) {
            EXPECT_EQ(server.requests().size(), before) << step.app4;
            continue;
        }
        ASSERT_EQ(server.requests().size(), before + 1) << step.app4;
        RecordedRequest seen = server.requests().back();
        EXPECT_EQ(seen.target, step.path) << step.app4;
        Json::Value body;
        ASSERT_TRUE(Json::Reader().parse(seen.body, body));
        EXPECT_EQ(body["clientid"].asString(), step.clientId) << step.app4;
    }

    server.reply(200, "PASS");
    // The signed verify sends nothing while its URL is empty, and it rereads jgdm along with the
    // URL. Once both are set, only the still-empty key is read again, so the third step keeps /c1
    // and B, adds K to the signature, and zjlx=9 leaves 201 unchanged.
    struct SignedVerifyStep {
        std::string app5;
        std::string target;  // empty: no request
    } signedVerifySteps[] = {
        {"jgdm=A\n", ""},
        // while the URL is empty the code is read again too
        {"jgdm=B\nonline-url=" + server.url("/c1?p=%s") + "\n", "/c1?p=201|1|B|" + md5Hex("2011B")},
        // only the key was still empty
        {"jgdm=C\nzjlx=9\nkey=K\nonline-url=" + server.url("/c2?p=%s") + "\n", "/c1?p=201|1|B|" + md5Hex("2011BK")},
    };
    for (const SignedVerifyStep& step : signedVerifySteps) {
        writeFileBytes(config, "[app5]\nenabled=1\n" + step.app5);
        const std::size_t before = server.requests().size();
        auto answer = checks.verifyOnline(record("1"));
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(answer->passed, !step.target.empty()) << step.app5;
        if (step.target.empty()) {
            EXPECT_EQ(server.requests().size(), before) << step.app5;
            continue;
        }
        EXPECT_EQ(server.requests().back().target, step.target) << step.app5;
    }
}

// The text of a display frame (0x86); nothing for any other datagram.
std::string displayedText(const std::optional<std::string>& datagram) {
    // A display frame is 537 bytes, with the command byte at 28 and a NUL-padded text starting at
    // 36; the text is cut at its first NUL.
    if (!datagram || datagram->size() != 537 || static_cast<unsigned char>((*datagram)[28]) != frame::kDisplayText)
        return std::string();
    const std::string text = datagram->substr(36, frame::kDisplayTextSize);
    return text.substr(0, text.find('\0'));
}

// With app4 on the display always shows the verdict; without a URL for the
// number's kind it shows the texts of a post that could not be made.
TEST_F(OnlineChecksFixture, IdentityPostAlwaysShowsItsVerdictOnTheDisplay) {
    // With the identity post on, every swipe here ends refused. The display shows the kind, the
    // number masked to its last four digits, and then the reply's msg or the fixed failure text.
    DecisionSettings settings;
    settings.serverVerify = 3;
    settings.identityPostEnabled = true;
    settings.enableCountIn = false;
    const std::string failed = "^4忽略^验证失败^服务请求失败^7忽略^8忽略";
    struct Case {
        std::string app4;  // the [app4] section
        std::string reply;
        std::string number;
        bool posted;
        std::string display;
    } cases[] = {
        {"2nd-url=" + server.url("/id") + "\n", "", "1234567890", false, "手环^2忽略^******7890" + failed},
        {"bracelet-url=" + server.url("/band") + "\n", "", "110101199003071234", false,
         "身份证^2忽略^******1234" + failed},
        {"", "", "QR1234567890", false, "二维码^2忽略^******7890" + failed},
        {"bracelet-url=" + server.url("/band") + "\n", "", "1234567890", true, "手环^2忽略^******7890" + failed},
        {"bracelet-url=" + server.url("/band") + "\n", R"({"result":false,"msg":"M"})", "1234567890", true,
         "手环^2忽略^******7890^4忽略^验证失败^M^7忽略^8忽略"},
    };
    // The first three cases have no URL for the number's kind, so no request is made. The fourth
    // posts but gets an empty reply, and the fifth shows the reply's msg M in place of the failure
    // text.
    for (const Case& c : cases) {
        writeFileBytes(config, "[app4]\nclientId=C1\nkey=K\n" + c.app4);
        server.reply(200, c.reply);
        const std::size_t before = server.requests().size();
        ServiceOnlineChecks online(loadOnlineSettings(config));
        ListStore lists;
        RepeatTimes repeats;
        UdpClient controller;
        ReplyTarget target;
        // The reply route sends the display frame straight to this local socket, where the test
        // reads it back.
        target.address = ACE_INET_Addr(controller.port(), "127.0.0.1");
        target.route = kRouteRegisteredOrDirect;
        PassLimits limits(PassLimitQueries{}, 0);
        ServiceActions actions(limits, nullptr, target, 0);
        SwipeRecord r = record(c.number);
        EXPECT_FALSE(SwipeDecision(settings, lists, repeats, actions, online).decide(r).passed) << c.app4;
        EXPECT_EQ(server.requests().size(), before + (c.posted ? 1 : 0)) << c.app4;
        EXPECT_EQ(displayedText(controller.receive()), c.display) << c.app4;
    }
}

// Every connection the pool asks for opens one SQLite file in a directory kept for the life of the
// process; the int argument is ignored.
std::string serialDsn(int) {
    static TempDir dir;
    return "Driver=SQLite3;Database=" + dir.file("serials.db");
}

TEST_F(OnlineChecksFixture, SerialLookup) {
    // Lookups go through the pool, so its source is set first; at the end the pool is closed and
    // the source cleared, so later tests start without it.
    ConnectionPool::instance().setConnectionStringSource(serialDsn);
    {
        DbConnection c;
        c.open(serialDsn(0), true);
        DbStream(c, "CREATE TABLE IF NOT EXISTS s (card VARCHAR(32), serial VARCHAR(32))");
        DbStream(c, "INSERT INTO s VALUES ('12345678', 'SER-1')");
    }
    // :card<char[32]> binds the swipe's card number. A found row gives its first column, and both
    // a missing row and a failing statement give an empty serial.
    writeFileBytes(config, "[app1]\nsql=SELECT serial FROM s WHERE card = :card<char[32]>\n");
    ServiceOnlineChecks checks(loadOnlineSettings(config));
    EXPECT_EQ(checks.serialOf(record("12345678")), "SER-1");
    EXPECT_EQ(checks.serialOf(record("00000000")), "");
    writeFileBytes(config, "[app1]\nsql=SELECT broken FROM nowhere WHERE x = :card<char[32]>\n");
    EXPECT_EQ(ServiceOnlineChecks(loadOnlineSettings(config)).serialOf(record("12345678")), "");

    ConnectionPool::instance().closePool(-1);
    ConnectionPool::instance().setConnectionStringSource(nullptr);
}

// The online verification's reply reaches the controller with the marker.
class ReplyingChecks : public OnlineChecks {
public:
    // Answers with a fixed passing reply, so no HTTP request is ever made.
    std::optional<OnlineAnswer> verifyOnline(const SwipeRecord&) override { return OnlineAnswer{true, "OPEN 2"}; }
};

// With forwardOnlineReply set, the passing reply text goes to the controller after a fixed marker
// and "=>". onlineUrl is set but never contacted.
TEST_F(OnlineChecksFixture, OnlineReplyIsForwardedToTheController) {
    DecisionSettings settings;
    settings.serverVerify = 3;
    settings.onlineUrl = "http://unused/";
    settings.forwardOnlineReply = true;
    settings.enableCountIn = false;
    ListStore lists;
    RepeatTimes repeats;
    ReplyingChecks online;
    UdpClient controller;
    ReplyTarget target;
    target.address = ACE_INET_Addr(controller.port(), "127.0.0.1");
    target.route = kRouteRegisteredOrDirect;
    PassLimits limits(PassLimitQueries{}, 0);
    ServiceActions actions(limits, nullptr, target, 0);
    SwipeDecision decision(settings, lists, repeats, actions, online);
    SwipeRecord r = record("12345678");
    EXPECT_TRUE(decision.decide(r).passed);
    EXPECT_EQ(controller.receive(), "5C2E94A7D01B4F6380E7B9C24A6D18F3=>OPEN 2");
}

}  // namespace
