/*
 * Checks that the business settings loader uses fixed defaults when no INI file exists, and that
 * values in [common], [net], [db], [dbN] and [data] override them. loadBizSettings takes a
 * database index that picks a matching [dbN] section over plain [db]. loadBizStaticSettings reads
 * the same file on its own for the port and handler switches.
 */
#include "service/core/biz_settings.h"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

using namespace tolvane::core;

namespace {

TEST(BizSettings, DefaultsWhenNothingIsConfigured) {
    TempDir dir;
    // Nothing is written to this path first, so each value expected below is the loader's own
    // default.
    BizSettings s = loadBizSettings(0, dir.file("config.ini"));
    EXPECT_EQ(s.saveType, 1);
    EXPECT_EQ(s.devVersion, 1);
    EXPECT_EQ(s.listUpdateIntervalSeconds, 180);
    EXPECT_EQ(s.servicePort, 50000);
    EXPECT_EQ(s.messageThreadCount, 1);
    EXPECT_EQ(s.databaseThreadCount, 1);
    EXPECT_EQ(s.messageQueue.items, 10000u);
    // 33554432 is 32 MiB, and the 1048576 on the next line is 1 MiB.
    EXPECT_EQ(s.messageQueue.bytes, 33554432u);
    EXPECT_EQ(s.messageQueue.itemsPerSource, 256u);
    EXPECT_EQ(s.messageQueue.bytesPerSource, 1048576u);
    BizStaticSettings st = loadBizStaticSettings(dir.file("config.ini"));
    EXPECT_EQ(st.enableSyncMessageHandler, 1);
    EXPECT_EQ(st.antibackPort, 65534);
    EXPECT_EQ(st.deviceAdminPort, 65534);
}

TEST(BizSettings, ReadsEachSectionAndTheDatabaseOverride) {
    TempDir dir;
    const std::string path = dir.file("config.ini");
    // Some of these values are kept and some are replaced by defaults, as the checks below show.
    // thread-cnt=0 and a zero antiback port are kept as given. queue-max-bytes=0 and a negative
    // per-source count fall back to their defaults.
    writeFileBytes(path,
                   "[common]\nsave-type=2\n"
                   "[net]\nport=51000\nthread-cnt=0\nantiback-service-port=0\n"
                   "queue-max-messages=500\nqueue-max-bytes=0\nqueue-max-messages-per-source=-3\n"
                   "queue-max-bytes-per-source=4096\n"
                   "[db]\nthread-cnt=2\n[db7]\nthread-cnt=6\n"
                   "[data]\nformat=%s,%s\n");
    BizSettings s = loadBizSettings(7, path);
    EXPECT_EQ(s.saveType, 2);
    EXPECT_EQ(s.servicePort, 51000);
    EXPECT_EQ(s.messageThreadCount, 0);
    EXPECT_EQ(s.messageQueue.items, 500u);
    EXPECT_EQ(s.messageQueue.bytes, 33554432u) << "the queue is never left without a bound";
    EXPECT_EQ(s.messageQueue.itemsPerSource, 256u);
    EXPECT_EQ(s.messageQueue.bytesPerSource, 4096u);
    EXPECT_EQ(s.databaseThreadCount, 6);
    // There is no [db1] section, so index 1 gets 2 from plain [db], while index 7 above took 6
    // from [db7].
    EXPECT_EQ(loadBizSettings(1, path).databaseThreadCount, 2);
    EXPECT_EQ(s.recordFormat, "%s,%s");
    EXPECT_EQ(loadBizStaticSettings(path).antibackPort, 0);
}

}  // namespace
