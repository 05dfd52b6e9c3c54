// A real tolvane reading a card from the stand-in reader library in its own
// folder, deciding it and storing it in the shipped SQLite database.

#include <csignal>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <gtest/gtest.h>

#include "tests/support/id_text_area.h"
#include "tests/support/service_process.h"
#include "tests/support/udp_client.h"
#include "utility/db/db_connection.h"
#include "utility/text/charset.h"

namespace {

using std::chrono::milliseconds;

const char* const kNumber = "110101199003071234";

// A service whose folder holds the stand-in libraries and a reader on USB
// 1001 with the usual test card; `fix` is port/fix ("" leaves it unset). The
// folder is made by hand: none of the folders the service writes to is there.
std::unique_ptr<ServiceProcess> serviceWithReader(const std::string& fix) {
    std::string config = shippedServiceConfig(SOURCE_DIR, freeUdpPort(), {{"service-enabled", "1"}});
    if (!fix.empty()) config.replace(config.find("\n;fix="), 6, "\nfix=" + fix);
    auto service = std::make_unique<ServiceProcess>(TOLVANE_BINARY, config);
    const TempDir& folder = service->folder();
    std::filesystem::copy_file(STAND_IN_CARD_READER, folder.file("libsdtapi.so"));
    std::filesystem::copy_file(STAND_IN_PHOTO_DECODER, folder.file("libWltRS.so"));
    std::filesystem::create_directory(folder.file("stand_in_reader"));
    // The card is lifted off once read, so it is stored once.
    writeFileBytes(folder.file("stand_in_reader/reader.ini"), "ports=1001\nlift=1\n");
    writeFileBytes(folder.file("stand_in_reader/card.txt"), citizenCardArea("张三", '1', kNumber));
    writeFileBytes(folder.file("stand_in_reader/card.wlt"), "WLf" + std::string(1021, 'q'));
    return service;
}

// Waits until the record store has written the record file of `number`:
// the record is kept, and the stop writes it to the database.
bool waitForRecordFile(const TempDir& folder, const std::string& number) {
    for (int turn = 0; turn < 250 && !std::filesystem::exists(folder.file("xml/" + number + ".txt")); ++turn)
        std::this_thread::sleep_for(milliseconds(20));
    return std::filesystem::exists(folder.file("xml/" + number + ".txt"));
}

TEST(DeskReaderProcess, WithPortFixUnsetTheReaderIsNeverTouched) {
    auto service = serviceWithReader("");
    service->start();
    ASSERT_TRUE(service->waitForLog("服务启动完成\n", milliseconds(5000)));
    std::this_thread::sleep_for(milliseconds(1500));
    service->signal(SIGTERM);
    ASSERT_TRUE(service->waitForExit(milliseconds(10000)).has_value());
    EXPECT_FALSE(std::filesystem::exists(service->folder().file("stand_in_reader/calls.log")));
    EXPECT_EQ(service->logText().find("本地读证"), std::string::npos);
}

TEST(DeskReaderProcess, StoresARecordOfTheCardOnTheReader) {
    auto owned = serviceWithReader("-1");
    ServiceProcess& service = *owned;
    const TempDir& folder = service.folder();

    service.start();
    ASSERT_TRUE(service.waitForLog("第0个本地读证：\n", milliseconds(10000))) << gbkToUtf8(service.logText());
    ASSERT_TRUE(waitForRecordFile(folder, kNumber)) << gbkToUtf8(service.logText());
    service.signal(SIGTERM);
    ASSERT_TRUE(service.waitForExit(milliseconds(10000)).has_value());

    DbConnection connection;
    connection.open("Driver=SQLite3;Database=" + folder.file("data/records.db"), true);
    DbStream query(connection, "SELECT card_no, name, info, result_text, length(photo) FROM records");
    ASSERT_FALSE(query.eof()) << gbkToUtf8(service.logText());
    std::string card, name, info, result;
    long long photoBytes = 0;
    query >> card >> name >> info >> result >> photoBytes;
    EXPECT_EQ(card, kNumber);
    EXPECT_EQ(name, "张三");
    EXPECT_EQ(info, "端口1001-端口1001");
    EXPECT_EQ(result, "无");
    EXPECT_GT(photoBytes, 0) << "the record carries the card's photo";
    EXPECT_TRUE(query.eof()) << "one card, one record";
    for (const char* photoFolder : {"img/", "bmp/"})
        EXPECT_TRUE(std::filesystem::exists(folder.file(photoFolder + std::string(kNumber) + ".bmp"))) << photoFolder;
}

}  // namespace
