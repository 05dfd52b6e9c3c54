/*
 * Checks loadDecisionSettings first on a missing file, where each field keeps its default, then on
 * a file that sets keys in the common, data, options and app5 sections, each landing in its own
 * field. The list keys show the parsing: security-cards becomes a set with the blanks and the
 * trailing empty item dropped, white-prefix becomes an ordered vector, and key-in stays the raw
 * text.
 */
#include "service/decision/decision_settings.h"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

using namespace tolvane::decision;

namespace {

// The decision reads its keys from the sections the operators know them in;
// a key read from the wrong section silently keeps its default.
TEST(DecisionSettings, ReadsEachKeyFromItsSectionWithDefaults) {
    TempDir dir;
    const std::string path = dir.file("config.ini");
    DecisionSettings none = loadDecisionSettings(path);
    EXPECT_EQ(none.openDelayMs, 3000);
    EXPECT_EQ(none.idProcMode, 15);
    EXPECT_EQ(none.openSoftwareAddiDelayMs, 500);
    EXPECT_TRUE(none.enableCountIn);
    EXPECT_EQ(none.idWindows.expire1, 86400);

    writeFileBytes(path,
                   "[common]\nopen-delay=1500\nkey-in=1;2\nlimit-out-times=4\nsecurity-cards=A; B;\n"
                   "white-prefix=10;20\nid-expire2=3600\nonline-rsp-handler=1\n"
                   "[data]\nnormal-wave=ok.wav\nblack-wave=no.wav\n"
                   "[options]\nopen-software-addi-delay=250\n[app5]\nenabled=1\n");
    DecisionSettings s = loadDecisionSettings(path);
    EXPECT_EQ(s.openDelayMs, 1500);
    EXPECT_EQ(s.keyIn, "1;2");
    EXPECT_EQ(s.limitOutTimes, 4);
    EXPECT_EQ(s.securityCards, (std::set<std::string>{"A", "B"}));
    EXPECT_EQ(s.whitePrefixes, (std::vector<std::string>{"10", "20"}));
    EXPECT_EQ(s.idWindows.expire2, 3600);
    EXPECT_TRUE(s.forwardOnlineReply);
    EXPECT_EQ(s.normalWave, "ok.wav");
    EXPECT_EQ(s.blackWave, "no.wav");
    EXPECT_EQ(s.openSoftwareAddiDelayMs, 250);
    // enabled=1 under app5 turns on signed verification but leaves identity posts off.
    EXPECT_TRUE(s.signedVerifyEnabled);
    EXPECT_FALSE(s.identityPostEnabled);
}

}  // namespace
