// The photo of an identity card on its way from the message to the record
// store: the handlers have it decoded before they hand the record over, so
// the stored record carries it (as the JPEG the store makes of ./img).

#include <filesystem>
#include <gtest/gtest.h>
#include <optional>

#include "service/protocol/envelope.h"
#include "service/reports/report_handler.h"
#include "service/store/record_photo.h"
#include "service/swipe/swipe_handler.h"
#include "tests/support/id_text_area.h"
#include "tests/support/run_folder.h"
#include "tests/support/udp_client.h"
#include "tests/support/raw_photo.h"

using namespace tolvane::decision;
using namespace tolvane::limits;
using namespace tolvane::lists;
using namespace tolvane::protocol;
using namespace tolvane::reports;
using namespace tolvane::store;
using namespace tolvane::swipe;
using namespace tolvane::transport;
using namespace tolvane::workers;

namespace {

namespace fs = std::filesystem;

const std::string kNumber = "110101199003071234";

// The run folder of an installation with the (stand-in) decoder in its
// default place and the photo folders.
class IdentityPhotoFixture : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directory(run.file("img"));
        fs::create_directory(run.file("bmp"));
        fs::copy_file(STAND_IN_DECODER, run.file("libWltRS.so"));
        // A clock that never lets a batch leave keeps the kept records countable.
        store.emplace(RecordStoreSettings{}, [](std::unique_ptr<DatabaseJob>) { return true; }, run.file("spool"),
                      [] { return std::time_t(0); });
    }
    void TearDown() override { store.reset(); }

    // An identity block with a photo the decoder takes, and record flag 1.
    static std::string identityBody(const std::string& number = kNumber) {
        std::string body = idCardBody(citizenCardArea("张三", '1', number),
                                      "x|1|DEV01|0|2026-12-12 09:00:00|1|1|1||||||||1");
        return body.replace(270, kRawPhotoSize, rawPhoto(1));
    }

    QueuedMessage fromController(std::string bytes) {
        QueuedMessage m;
        m.data = std::move(bytes);
        m.sourceText = controller.addressText();
        m.source = ACE_INET_Addr(controller.port(), "127.0.0.1");
        m.fromUdp = true;
        m.sequence = 1;
        return m;
    }

    void expectKeptWithPhoto() {
        EXPECT_EQ(store->waitingRecords(), 1u);
        EXPECT_TRUE(fs::exists(run.file("img/" + kNumber + ".bmp")));
        const std::string stored = storedPhotoBytes(kNumber, true, true);
        EXPECT_EQ(stored.substr(0, 2), "\xFF\xD8") << "the record's photo column gets the JPEG";
    }

    RunFolder run;
    ListStore lists;
    std::optional<RecordStore> store;
    UdpClient controller;
};

TEST_F(IdentityPhotoFixture, AnIdentitySwipeIsKeptWithItsPhoto) {
    SwipeHandler swipes(SwipeSettings{}, DecisionSettings{}, lists, &*store,
                        std::make_unique<PassLimits>(PassLimitQueries{}, 0), std::make_unique<OnlineChecks>());
    swipes.handleSwipe(fromController(identityBody()));
    expectKeptWithPhoto();
}

// A number that cannot name a file (anyone can send an identity block)
// gets no photo file, anywhere, and its record is kept all the same.
TEST_F(IdentityPhotoFixture, ANumberThatCannotNameAFileIsKeptWithoutPhoto) {
    SwipeHandler swipes(SwipeSettings{}, DecisionSettings{}, lists, &*store,
                        std::make_unique<PassLimits>(PassLimitQueries{}, 0), std::make_unique<OnlineChecks>());
    swipes.handleSwipe(fromController(identityBody("../../110101")));
    EXPECT_EQ(store->waitingRecords(), 1u);
    for (const char* folder : {"img", "bmp"}) EXPECT_TRUE(fs::is_empty(run.file(folder))) << folder;
    for (const auto& entry : fs::directory_iterator(fs::path(run.path()).parent_path()))
        EXPECT_EQ(entry.path().filename().string().find("110101"), std::string::npos) << entry.path();
}

class NoRights : public RightsRequests {
public:
    std::optional<std::string> answerRightsRequest(const std::string&) override { return std::nullopt; }
    int takeRightsResult(const std::string&) override { return -1; }
};

TEST_F(IdentityPhotoFixture, AnUploadedIdentityRecordIsKeptWithItsPhoto) {
    const std::string config = run.file("config.ini");
    GlobalIdRegistry globalIds{config};
    NoRights rights;
    AsyncReportHandler reports(ReportSettings{}, lists, globalIds, rights, &*store, nullptr, config);
    const QueuedMessage message = fromController(buildEnvelope(kIdCardRecord, 1, identityBody()));
    auto envelope = parseEnvelope(message.data);
    ASSERT_TRUE(envelope.has_value());
    reports.handleReport(*envelope, message);
    expectKeptWithPhoto();
}

}  // namespace
