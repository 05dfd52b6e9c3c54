// The shipped config.ini must start the service exactly as an empty one would.

#include <gtest/gtest.h>

#include "service/core/biz_settings.h"
#include "service/decision/decision_settings.h"
#include "tests/support/temp_dir.h"
#include "utility/config/config_access.h"

using namespace tolvane::core;
using namespace tolvane::decision;

namespace {

TEST(ShippedConfig, HoldsTheDefaults) {
    // SOURCE_DIR must expand to a string literal; adjacent-literal concatenation then builds the
    // path to the config shipped in the source tree.
    const std::string shipped = SOURCE_DIR "/config/config.ini";
    TempDir dir;
    // A path inside a fresh temporary directory holds no keys, so loading it yields the defaults
    // each loader falls back to.
    const std::string empty = dir.file("config.ini");

    // Both loads get the same first argument 0, so any difference between a and b can only come
    // from the file.
    BizSettings a = loadBizSettings(0, shipped), b = loadBizSettings(0, empty);
    EXPECT_EQ(a.saveType, b.saveType);
    // Decision settings come from their own loader, and only the open delay is compared here.
    EXPECT_EQ(loadDecisionSettings(shipped).openDelayMs, loadDecisionSettings(empty).openDelayMs);
    EXPECT_EQ(a.devVersion, b.devVersion);
    EXPECT_EQ(a.listUpdateIntervalSeconds, b.listUpdateIntervalSeconds);
    EXPECT_EQ(a.servicePort, b.servicePort);
    EXPECT_EQ(a.messageThreadCount, b.messageThreadCount);
    EXPECT_EQ(a.databaseThreadCount, b.databaseThreadCount);
    EXPECT_EQ(a.messageQueue.items, b.messageQueue.items);
    EXPECT_EQ(a.messageQueue.bytes, b.messageQueue.bytes);
    EXPECT_EQ(a.messageQueue.itemsPerSource, b.messageQueue.itemsPerSource);
    EXPECT_EQ(a.messageQueue.bytesPerSource, b.messageQueue.bytesPerSource);

    // The file is read directly here, key by key; fallback is the value the shipped file must
    // hold, not the default passed to readInt.
    struct IntKey {
        const char* section;
        const char* key;
        int fallback;
    } ints[] = {
        {"common", "exception-handler", 1}, {"common", "sdk-reactor-type", 1}, {"common", "id-proc-mode", 15},
        {"common", "mode-switch-end1", 86400}, {"common", "mode-switch1", -1}, {"common", "allocId", 10000},
        {"common", "right-mode", 2},        {"common", "reset", -1},           {"common", "check-dev-id", 1},
        {"net", "antiback-service-port", 65534}, {"net", "socket-maintain-timeout", 300},
        {"net", "recv-null-max-times", 30}, {"db", "pool-size", 3},            {"data", "del-hist-log-file", 0},
        {"options", "log-file-max-size", 200}, {"options", "super-or-legend", 1}, {"port", "start", -1},
        {"updown", "port", 3000},           {"tts", "voice-volume", 100},      {"z1", "is-multi-block-id", 1},
        {"net", "max-partial-bytes", 4194304}, {"net", "max-bad-files", 1000}, {"net", "max-bad-bytes", 67108864},
        {"common", "presence-keep-days", 7}, {"options", "log-files-kept", 5},
    };
    // 123456 is a sentinel default: a key missing from the shipped file returns it and fails, and
    // the streamed section/key names the key in the failure message.
    for (const IntKey& k : ints)
        EXPECT_EQ(readInt(k.section, k.key, 123456, shipped), k.fallback) << k.section << "/" << k.key;

    // An empty default makes a missing string key fail instead of matching by chance.
    EXPECT_EQ(readString("net", "pipe-name", "", 1024, shipped), "kavri-z4");
    EXPECT_EQ(readString("common", "allocId-resp-cmd", "", 1024, shipped),
              "setId=%d;setIp=192.168.0.1%02d;setIpAlloc=0");
    EXPECT_EQ(readString("app5", "zjlx", "", 1024, shipped), "201");
    // keys whose default depends on the reader stay unset
    EXPECT_EQ(readInt("db", "enable-white", 123456, shipped), 123456);
    // These keys are checked as absent: setting either in the shipped file would replace the
    // default its reader picks.
    EXPECT_EQ(readInt("port", "fix", 123456, shipped), 123456);
}

}  // namespace
