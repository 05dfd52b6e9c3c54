// The stream's settings as config.ini gives them: the password from a file of
// its own, and the defaults a site does not have to write.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "service/observe/observe_settings.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

using namespace tolvane::observe;

namespace {

// Each case writes both an inline password and a password-file line, so the expected password
// shows which one won: the file's first line when the file can be read, the inline value when it
// is missing.
TEST(MqttSettings, PasswordFileIsUsedAndOneOthersCanReadIsWarnedAbout) {
    struct Case {
        const char* name;
        const char* content;  // null: no such file
        mode_t mode;
        const char* password;
        // Must appear in the log alongside the prefix that every password-file message shares.
        const char* logged;  // null: nothing
    };
    const Case cases[] = {
        {"private", "s3cret\n", 0600, "s3cret", nullptr},
        {"no line end", "s3cret", 0600, "s3cret", nullptr},
        {"only the first line", "s3cret\r\nmore\n", 0400, "s3cret", nullptr},
        {"group reads", "s3cret\n", 0640, "s3cret", "可被其他用户读取（权限640）"},
        {"anyone reads", "s3cret\n", 0644, "s3cret", "可被其他用户读取（权限644）"},
        {"missing", nullptr, 0600, "inline", "无法读取"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string secret = dir.file("mqtt-password");
        if (c.content) {
            writeFileBytes(secret, c.content);
            // The mode is applied after the write, so loading sees exactly the case's permission
            // bits; the 0640 and 0644 cases expect those digits quoted in the warning.
            ASSERT_EQ(::chmod(secret.c_str(), c.mode), 0);
        }
        writeFileBytes(dir.file("config.ini"), "[mqtt]\nhost=127.0.0.1\nusername=door\npassword=inline\n"
                                               "password-file=" + secret + "\n");
        // The capture starts before loading, because the warning is written while loadMqttSettings
        // reads the file.
        LogCapture log(dir.file("run.log"));
        const MqttSettings settings = loadMqttSettings(dir.file("config.ini"));
        EXPECT_EQ(settings.password, c.password);
        // Counting the shared prefix pins the number of password-file messages: exactly one for a
        // warning case and none for a private, readable file.
        EXPECT_EQ(log.count("MQTT密码文件"), c.logged ? 1 : 0) << log.text();
        if (c.logged) {
            EXPECT_EQ(log.count(c.logged), 1) << log.text();
        }
    }
}

// keepalive=1 is expected to come back as 5, so a lower value is raised. With no client id
// written, it is built as "tolvane-" plus the host name, and the TLS certificate and availability
// topic stay empty.
TEST(MqttSettings, ClientIdDefaultsToTheHostNameAndKeepAliveToWhatTheLibraryTakes) {
    TempDir dir;
    writeFileBytes(dir.file("config.ini"), "[mqtt]\nhost=127.0.0.1\nkeepalive=1\ntls-ca-file=/etc/site/ca.crt\n");
    const MqttSettings settings = loadMqttSettings(dir.file("config.ini"));
    char host[256] = {};
    // Passing one byte less than the buffer keeps its last zero, so the name stays terminated even
    // if it is truncated.
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
    EXPECT_EQ(settings.clientId, std::string("tolvane-") + host);
    EXPECT_EQ(settings.keepAliveSeconds, 5);
    EXPECT_EQ(settings.tlsCaFile, "/etc/site/ca.crt");
    EXPECT_EQ(settings.tlsCertFile, "");
    EXPECT_EQ(settings.availabilityTopic, "");
}

}  // namespace
