// The desk reader against the stand-in reader library and the stand-in photo
// decoder, in a run folder of its own.

#include <chrono>
#include <filesystem>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#include <gtest/gtest.h>

#include "tests/support/raw_photo.h"
#include "tests/support/id_text_area.h"
#include "tests/support/run_folder.h"
#include "utility/text/charset.h"
#include "utility/vendor/card_reader_sdt.h"

namespace {

using std::chrono::milliseconds;

// Two card numbers, so a test can tell one person's read from the next; the photo files the reader
// writes are named after them, as the checks on img/ and bmp/ below show.
const char* const kNumberA = "110101199003071234";
const char* const kNumberB = "220202198805052345";

// A raw photo the stand-in decoder accepts; `seed` tells two photos apart.

std::vector<int> portRange(int first, int last) {
    std::vector<int> ports;
    for (int port = first; port <= last; ++port) ports.push_back(port);
    return ports;
}

// Returns a followed by b; a arrives by value, so the caller's vector is left alone.
std::vector<int> joined(std::vector<int> a, const std::vector<int>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Each test gets its own RunFolder, a decoder loading STAND_IN_PHOTO_DECODER and settings pointing
// at STAND_IN_CARD_READER. The stand_in_reader subfolder, created here, is where the tests put
// reader.ini and the card files and read calls.log back.
class CardReaderTest : public ::testing::Test {
protected:
    CardReaderTest() : decoder_(PhotoDecoderSettings{1, STAND_IN_PHOTO_DECODER}) {
        std::filesystem::create_directory(run_.file("stand_in_reader"));
        settings_.libraryPath = STAND_IN_CARD_READER;
    }

    // Replaces reader.ini; the cases use a ports= line naming the ports that have a reader, and an
    // optional module-id= line.
    void readerIni(const std::string& lines) { writeFileBytes(run_.file("stand_in_reader/reader.ini"), lines); }

    // Places one card: a text area built from gbkName, '1' and number, plus a raw photo from
    // photoSeed; a later call overwrites both files, which is how the tests swap people.
    void putCard(const std::string& number, char photoSeed, const std::string& gbkName = "张三") {
        writeFileBytes(run_.file("stand_in_reader/card.txt"), citizenCardArea(gbkName, '1', number));
        writeFileBytes(run_.file("stand_in_reader/card.wlt"), rawPhoto(photoSeed));
    }

    // The stand-in's calls so far, one "Name port flag" text each.
    std::vector<std::string> calls() const {
        std::istringstream lines(readFileBytes(run_.file("stand_in_reader/calls.log")));
        std::vector<std::string> result;
        for (std::string line; std::getline(lines, line);) result.push_back(line);
        return result;
    }

    // Port numbers of every logged call named call, in log order. The name must be followed by a
    // space, so "OpenPort 4 0" gives 4 for "OpenPort", while a name that is only a prefix of a
    // logged one, such as "Open", matches nothing; stoi stops at the next space.
    std::vector<int> portsOf(const std::string& call) const {
        std::vector<int> ports;
        for (const std::string& line : calls())
            if (line.compare(0, call.size() + 1, call + " ") == 0)
                ports.push_back(std::stoi(line.substr(call.size() + 1)));
        return ports;
    }

    // A fresh reader over the fixture's settings and decoder; its pause callback only appends the
    // requested pause to pauses_, so tests can compare the pauses asked for.
    CCardReader_SDT reader() {
        return CCardReader_SDT(settings_, decoder_, [this](milliseconds pause) { pauses_.push_back(pause); });
    }

    bool readCard(IdFields& fields, std::string& portText) { return readCardWith(decoder_, fields, portText); }

    // Runs readOneCard with ./id.bmp as the photo target and lets a test pass a decoder other than
    // the fixture's.
    bool readCardWith(PhotoDecoder& decoder, IdFields& fields, std::string& portText) {
        return readOneCard(settings_, fields, portText, "./id.bmp", decoder,
                           [this](milliseconds pause) { pauses_.push_back(pause); });
    }

    bool exists(const std::string& name) const { return std::filesystem::exists(run_.file(name)); }

    RunFolder run_;
    PhotoDecoder decoder_;
    CardReaderSettings settings_;
    std::vector<milliseconds> pauses_;
};

// One port-search case: fix goes to settings_.port and start to settings_.firstSerialPort, with -1
// leaving either unset; readerPorts is the ports= list.
struct PortCase {
    const char* what;
    int fix;
    int start;
    const char* readerPorts;
    bool openInside;
    int expectedPort;  // 0: none found
    std::vector<int> expectedTried;  // ports asked for a reader, in order
};

TEST_F(CardReaderTest, FindsThePortOfTheReader) {
    const std::vector<int> usb = portRange(1001, 1016);
    // Trace of the second case: there is no USB reader and start is 5, so 1001 to 1016 and then
    // serial 5 to 16 are opened, 28 ports, and Open fails with port 0. A start past 16 restarts
    // serial at 1, a fixed port is tried alone, and port 1017 with openInside is not tried at all.
    const PortCase cases[] = {
        {"USB before serial", -1, -1, "2,1003", false, 1003, portRange(1001, 1003)},
        {"serial from port/start, no USB reader", -1, 5, "", false, 0, joined(usb, portRange(5, 16))},
        {"serial from port/start finds one", -1, 5, "7", false, 7, joined(usb, portRange(5, 7))},
        {"serial from 1 when port/start is unset", -1, -1, "3", false, 3, joined(usb, portRange(1, 3))},
        {"serial from 1 when port/start is past 16", -1, 17, "2", false, 2, joined(usb, portRange(1, 2))},
        {"a fixed port alone", 2, -1, "1001,2", false, 2, {2}},
        {"a fixed port without a reader", 4, -1, "1001", false, 0, {4}},
        {"a fixed port that is no reader port", 1017, -1, "1017", true, 0, {}},
        {"opened inside each call, found by the module id", -1, -1, "1002", true, 1002, portRange(1001, 1002)},
    };
    for (const PortCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The log is cleared for each case so that portsOf sees only this case's calls.
        std::filesystem::remove(run_.file("stand_in_reader/calls.log"));
        readerIni(std::string("ports=") + c.readerPorts + "\n");
        settings_.port = c.fix;
        settings_.firstSerialPort = c.start;
        settings_.openInside = c.openInside;
        CCardReader_SDT sdt = reader();
        EXPECT_EQ(sdt.Open(), c.expectedPort != 0);
        EXPECT_EQ(sdt.port(), c.expectedPort);
        // Without "open inside" a port is tried by opening it, with it by
        // asking for the module id.
        EXPECT_EQ(portsOf(c.openInside ? "GetSAMIDToStr" : "OpenPort"), c.expectedTried);
    }
}

TEST_F(CardReaderTest, APortThatFailsToOpenIsResetAndClosedAndTheFailurePauses) {
    readerIni("ports=1001\n");
    settings_.port = 4;
    EXPECT_FALSE(reader().Open());
    // Expected order for a fixed port with no reader: open, two resets with flag 0 then 1, then
    // close, followed by exactly one kFailurePause.
    EXPECT_EQ(calls(), (std::vector<std::string>{"OpenPort 4 0", "ResetSAM 4 0", "ResetSAM 4 1", "ClosePort 4 0"}));
    EXPECT_EQ(pauses_, std::vector<milliseconds>{CCardReader_SDT::kFailurePause});
}

TEST_F(CardReaderTest, ADeviceWithoutModuleIdIsNoReaderUnlessTheCheckIsOff) {
    // An empty module-id= entry: with checkModuleId on, Open must pass the device over; with it
    // off, the same device at 1001 is accepted.
    readerIni("ports=1001\nmodule-id=\n");
    EXPECT_FALSE(reader().Open());
    EXPECT_EQ(portsOf("ClosePort").front(), 1001) << "a port opened and passed over is closed again";
    settings_.checkModuleId = false;
    CCardReader_SDT sdt = reader();
    EXPECT_TRUE(sdt.Open());
    EXPECT_EQ(sdt.port(), 1001);
}

TEST_F(CardReaderTest, AMissingLibraryFailsAfterThePause) {
    // A library path that never exists in the run folder; Open must still report the failure
    // through one kFailurePause.
    settings_.libraryPath = run_.file("no-such-library.so");
    EXPECT_FALSE(reader().Open());
    EXPECT_EQ(pauses_, std::vector<milliseconds>{CCardReader_SDT::kFailurePause});
}

TEST_F(CardReaderTest, ACardOnUsbIsDecodedWithItsPortTextAndPhoto) {
    readerIni("ports=1001\n");
    putCard(kNumberA, 'a');
    // The read is expected to copy the photo into img/ and bmp/ under the card number, so both
    // folders are created first.
    std::filesystem::create_directory(run_.file("img"));
    std::filesystem::create_directory(run_.file("bmp"));
    IdFields fields;
    std::string portText;
    // On failure the run's log is shown, converted from GBK to UTF-8.
    ASSERT_TRUE(readCard(fields, portText)) << gbkToUtf8(run_.logText());

    EXPECT_EQ(portText, "端口1001");
    EXPECT_EQ(fields.name, "张三");
    EXPECT_EQ(fields.idNumber, kNumberA);
    const std::string photo = readFileBytes(run_.file("id.bmp"));
    // A decoded bitmap starts with the bytes "BM", and both copies must match it byte for byte.
    EXPECT_EQ(photo.substr(0, 2), "BM");
    EXPECT_EQ(readFileBytes(run_.file(std::string("img/") + kNumberA + ".bmp")), photo);
    EXPECT_EQ(readFileBytes(run_.file(std::string("bmp/") + kNumberA + ".bmp")), photo);
    // The raw photo stays out of the photo watcher's "./*.wlt", and goes once
    // decoded: one file per card ever read would stay otherwise.
    EXPECT_FALSE(exists(std::string("reader/") + kNumberA + ".wlt"));
    EXPECT_FALSE(exists(std::string(kNumberA) + ".wlt"));
    EXPECT_FALSE(exists(std::string(kNumberA) + ".bmp"));
    EXPECT_EQ(portsOf("ClosePort"), std::vector<int>{1001}) << "the port is closed after the read";
}

TEST_F(CardReaderTest, TheNextPersonsPhotoReplacesThePreviousOne) {
    readerIni("ports=1001\n");
    IdFields fields;
    std::string portText;
    putCard(kNumberA, 'a');
    ASSERT_TRUE(readCard(fields, portText));
    // Kept to show that the second card's photo overwrites id.bmp instead of leaving the first
    // one.
    const std::string first = readFileBytes(run_.file("id.bmp"));

    putCard(kNumberB, 'b', "李四");
    ASSERT_TRUE(readCard(fields, portText));
    EXPECT_EQ(fields.idNumber, kNumberB);
    const std::string second = readFileBytes(run_.file("id.bmp"));
    EXPECT_NE(second, first);
    EXPECT_FALSE(exists(std::string("reader/") + kNumberB + ".bmp")) << "the bitmap is moved onto ./id.bmp";
}

TEST_F(CardReaderTest, TheReadWaitsForThePhotoDecoderInsteadOfSkippingThePhoto) {
    readerIni("ports=1001\n");
    putCard(kNumberA, 'a');
    // held makes the read start only after the other thread owns the decoder lock. The lock is
    // kept for 300 ms, so a read that waited for it takes at least the 250 ms checked below, which
    // leaves 50 ms of slack for timing.
    std::promise<void> held;
    // A network photo being decoded on another thread.
    std::thread network([&] {
        auto lock = decoder_.lock();
        held.set_value();
        std::this_thread::sleep_for(milliseconds(300));
    });
    held.get_future().wait();
    const auto start = std::chrono::steady_clock::now();
    IdFields fields;
    std::string portText;
    EXPECT_TRUE(readCard(fields, portText));
    EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(250));
    network.join();
}

// The service's decoder may be off or have given up at its first photo for
// the whole run; a reader, which may be plugged in long after, loads the
// library itself.
TEST_F(CardReaderTest, ReadsPhotosWhateverBecameOfTheServicesDecoder) {
    // parseImage 2 and 1, each with a library file absent when the service decoder is built. The
    // file is copied in afterwards, yet the read must still decode, and the service decoder must
    // report itself unavailable both before and after.
    const struct {
        const char* what;
        int parseImage;
        const char* library;
    } cases[] = {
        {"network photos neither decoded nor kept", 2, "decoder-off.so"},
        {"the library was missing at the service's first photo and is there now", 1, "decoder-late.so"},
    };
    readerIni("ports=1001\n");
    putCard(kNumberA, 'a');
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Removed so that the BM check below sees this case's photo, not the one left by the
        // previous case.
        std::filesystem::remove(run_.file("id.bmp"));
        PhotoDecoder serviceDecoder(PhotoDecoderSettings{c.parseImage, run_.file(c.library)});
        EXPECT_FALSE(serviceDecoder.available());
        std::filesystem::copy_file(STAND_IN_PHOTO_DECODER, run_.file(c.library));
        IdFields fields;
        std::string portText;
        EXPECT_TRUE(readCardWith(serviceDecoder, fields, portText)) << gbkToUtf8(run_.logText());
        EXPECT_EQ(readFileBytes(run_.file("id.bmp")).substr(0, 2), "BM");
        EXPECT_FALSE(serviceDecoder.available()) << "the service's own decoder stays as it was";
    }
}

TEST_F(CardReaderTest, WithoutACardTheReadFailsAfterFiveAttempts) {
    readerIni("ports=1001\n");
    CCardReader_SDT sdt = reader();
    ASSERT_TRUE(sdt.Open());
    IdFields fields;
    // No card is placed, so the card search is expected five times and the card is never selected.
    EXPECT_FALSE(sdt.Read(fields, "./id.bmp"));
    EXPECT_EQ(portsOf("StartFindIDCard").size(), 5u);
    EXPECT_TRUE(portsOf("SelectIDCard").empty());
    EXPECT_NE(sdt.status(), kSdtSuccess);
}

struct PhotoFault {
    const char* what;
    std::string number;
    std::string photo;
};

TEST_F(CardReaderTest, ACardWhosePhotoCannotBeMadeIsNotReadAndLeavesNoPhoto) {
    // The first fault's number leads out of the folder; the second photo is 1024 'Z' bytes, one
    // byte repeated throughout.
    const PhotoFault faults[] = {
        {"a number that is no plain file name", "../../x/1990030712", rawPhoto('a')},
        {"a photo the decoder refuses", kNumberB, std::string(1024, 'Z')},
    };
    readerIni("ports=1001\n");
    for (const PhotoFault& fault : faults) {
        SCOPED_TRACE(fault.what);
        IdFields fields;
        std::string portText;
        // Each round first reads a good card so that id.bmp exists; the faulty read after it must
        // then remove that photo.
        putCard(kNumberA, 'a');
        ASSERT_TRUE(readCard(fields, portText));
        ASSERT_TRUE(exists("id.bmp"));

        writeFileBytes(run_.file("stand_in_reader/card.txt"), citizenCardArea("李四", '1', fault.number));
        writeFileBytes(run_.file("stand_in_reader/card.wlt"), fault.photo);
        EXPECT_FALSE(readCard(fields, portText));
        EXPECT_FALSE(exists("id.bmp")) << "the previous person's photo must not stay";
    }
    // Only the files this number would name: ../x may hold other programs' files.
    for (const char* outside : {"../x/1990030712.wlt", "../x/1990030712.bmp"})
        EXPECT_FALSE(std::filesystem::exists(run_.file(outside))) << "nothing is written outside the run folder";
}

TEST_F(CardReaderTest, OpenInsideNeverOpensOrClosesThePort) {
    readerIni("ports=1001\n");
    putCard(kNumberA, 'a');
    settings_.openInside = true;
    IdFields fields;
    std::string portText;
    ASSERT_TRUE(readCard(fields, portText));
    EXPECT_TRUE(portsOf("OpenPort").empty());
    EXPECT_TRUE(portsOf("ClosePort").empty());
    // Each logged line ends in its flag, and with openInside every call must carry 1.
    for (const std::string& call : calls()) EXPECT_EQ(call.back(), '1') << call;
}

TEST_F(CardReaderTest, ASerialSpeedIsSetOnThePortFound) {
    readerIni("ports=3\n");
    // With a baud set, the speed is expected to be read and written once, and only on port 3,
    // where the reader answers.
    settings_.baud = 9600;
    CCardReader_SDT sdt = reader();
    ASSERT_TRUE(sdt.Open());
    EXPECT_EQ(portsOf("GetCOMBaud"), std::vector<int>{3});
    EXPECT_EQ(portsOf("SetCOMBaud"), std::vector<int>{3});
}

}  // namespace
