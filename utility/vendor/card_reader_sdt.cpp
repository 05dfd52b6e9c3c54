#include "utility/vendor/card_reader_sdt.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "utility/identity/id_text_decode.h"
#include "utility/log/run_log.h"
#include "utility/log/text_file.h"
#include "utility/text/file_name.h"

const char* const kReaderPhotoFolder = "./reader";

namespace {

const int kFirstUsbPort = 1001;
const int kLastUsbPort = 1016;
const int kLastSerialPort = 16;
// Serial and USB ports; the decoder wants 1 for serial readers, 2 for USB.
const int kLastReaderPort = 1016;
const int kLastNonUsbPort = 1000;
const std::size_t kPhotoSize = 1024;
const std::size_t kAppendedSize = 70 * 2 + 2;
const std::size_t kModuleIdSize = 128;

// A missing reader is retried every few seconds: each reason is logged when
// it first appears, not at every pass. The reader thread's alone.
std::string lastOpenFailure;

}  // namespace

CCardReader_SDT::CCardReader_SDT(CardReaderSettings settings, PhotoDecoder& decoder, Pause pause, int port)
    : settings_(std::move(settings)), decoder_(decoder), pause_(std::move(pause)), configuredPort_(port) {}

CCardReader_SDT::~CCardReader_SDT() { Close(); }

bool CCardReader_SDT::resolve() {
    openPort_ = library_.function<decltype(openPort_)>("SDT_OpenPort");
    closePort_ = library_.function<decltype(closePort_)>("SDT_ClosePort");
    resetSam_ = library_.function<decltype(resetSam_)>("SDT_ResetSAM");
    samIdText_ = library_.function<decltype(samIdText_)>("SDT_GetSAMIDToStr");
    getBaud_ = library_.function<decltype(getBaud_)>("SDT_GetCOMBaud");
    setBaud_ = library_.function<decltype(setBaud_)>("SDT_SetCOMBaud");
    startFind_ = library_.function<decltype(startFind_)>("SDT_StartFindIDCard");
    selectCard_ = library_.function<decltype(selectCard_)>("SDT_SelectIDCard");
    readBase_ = library_.function<decltype(readBase_)>("SDT_ReadBaseMsg");
    readAppended_ = library_.function<decltype(readAppended_)>("SDT_ReadNewAppMsg");
    return openPort_ && closePort_ && resetSam_ && samIdText_ && getBaud_ && setBaud_ && startFind_ && selectCard_ &&
           readBase_ && readAppended_;
}

void CCardReader_SDT::fail(const char* why) {
    if (lastOpenFailure != why) logLine("本地读卡器：%s\n", why);
    lastOpenFailure = why;
    if (pause_) pause_(kFailurePause);
    Close();
}

bool CCardReader_SDT::Open() {
    library_ = LoadedLibrary(settings_.libraryPath);
    if (!library_.loaded()) {
        fail(library_.error().c_str());
        return false;
    }
    if (!resolve()) {
        fail("读卡库缺少SDT函数");
        return false;
    }
    photoLibrary_ = PhotoDecoderLibrary(decoder_.settings().libraryPath);
    if (!photoLibrary_.usable()) {
        fail("照片解码库不可用");
        return false;
    }
    const int port = configuredPort_ != 0 ? configuredPort_ : settings_.port;
    const std::optional<int> found =
        port == -1 ? searchPorts() : tryPort(port) ? std::optional<int>(port) : std::nullopt;
    if (!found) {
        fail("未找到读卡器");
        return false;
    }
    port_ = *found;
    if (settings_.baud != 0) {
        unsigned int current = 0;
        getBaud_(port_, &current, settings_.openInside);
        setBaud_(port_, current, settings_.baud, settings_.openInside);
    }
    lastOpenFailure.clear();
    return true;
}

std::optional<int> CCardReader_SDT::searchPorts() {
    for (int port = kFirstUsbPort; port <= kLastUsbPort; ++port)
        if (tryPort(port)) return port;
    const int start = settings_.firstSerialPort;
    for (int port = start >= 1 && start <= kLastSerialPort ? start : 1; port <= kLastSerialPort; ++port)
        if (tryPort(port)) return port;
    return std::nullopt;
}

std::string CCardReader_SDT::moduleId(int port) {
    std::string id(kModuleIdSize, '\0');
    unsigned int length = static_cast<unsigned int>(id.size());
    if (samIdText_(port, id.data(), &length, settings_.openInside) != kSdtSuccess) return std::string();
    id.resize(std::min<std::size_t>(length, id.size()));
    id.resize(id.find('\0') == std::string::npos ? id.size() : id.find('\0'));
    return id;
}

bool CCardReader_SDT::tryPort(int port) {
    // Read takes no other port; refusing it here makes a wrong port/fix wait
    // like a missing reader instead of failing every pass at once.
    if (port < 1 || port > kLastReaderPort) return false;
    // With the library opening the port itself there is nothing to open here.
    status_ = settings_.openInside ? kSdtSuccess : openPort_(port, 0);
    if (status_ != kSdtSuccess) {
        // A reader that answers badly may recover after a module reset.
        resetSam_(port, 0);
        resetSam_(port, 1);
        closePort_(port, 0);
        return false;
    }
    if (settings_.checkModuleId && moduleId(port).empty()) {
        // Something answers on this port, but it is no reader.
        if (!settings_.openInside) closePort_(port, 0);
        return false;
    }
    return true;
}

bool CCardReader_SDT::Read(IdFields& fields, const std::string& photoPath) {
    if (port_ < 1 || port_ > kLastReaderPort) return false;
    bool selected = false;
    int status = kSdtSuccess;
    for (int attempt = 0; attempt < kAttempts && !selected; ++attempt) {
        status = startFind_(port_, settings_.openInside);
        if (status == kSdtCardFound) {
            status = selectCard_(port_, settings_.openInside);
            selected = status == kSdtSuccess;
        }
    }
    if (!selected) {
        status_ = status;
        return false;
    }

    std::string text(kIdTextAreaSize, '\0');
    std::string photo(kPhotoSize, '\0');
    unsigned int textLength = static_cast<unsigned int>(text.size());
    unsigned int photoLength = static_cast<unsigned int>(photo.size());
    status = readBase_(port_, reinterpret_cast<unsigned char*>(text.data()), &textLength,
                       reinterpret_cast<unsigned char*>(photo.data()), &photoLength, settings_.openInside);
    if (status != kSdtSuccess) {
        status_ = status;
        return false;
    }
    // A short text area ends in zero characters; a short photo fails to decode.
    text.resize(std::min<std::size_t>(textLength, kIdTextAreaSize));
    text.resize(kIdTextAreaSize, '\0');
    photo.resize(std::min<std::size_t>(photoLength, kPhotoSize));

    // The appended address is read as the reader expects, but not kept: the
    // identity fields carry the address printed on the card.
    std::string appended(kAppendedSize, '\0');
    unsigned int appendedLength = static_cast<unsigned int>(appended.size());
    readAppended_(port_, reinterpret_cast<unsigned char*>(appended.data()), &appendedLength, settings_.openInside);

    if (!decodeIdText(fields, text, text + photo, settings_.decode)) {
        logLine("本地读卡器：身份证文字信息无法解析\n");
        return false;
    }
    return savePhoto(fields.idNumber, photo, photoPath);
}

bool CCardReader_SDT::savePhoto(const std::string& number, const std::string& photo, const std::string& photoPath) {
    // The previous person's photo must never be handed on with this card.
    removeFile(photoPath);
    if (!isPlainFileName(number)) {
        logLine("本地读卡器：证件号码不能作文件名，不取照片：%s\n", number.c_str());
        status_ = kSdtPhotoFileFailed;
        return false;
    }
    makeDirectory(kReaderPhotoFolder);
    const std::string stem = std::string(kReaderPhotoFolder) + "/" + number;
    const std::string wlt = stem + ".wlt", bmp = stem + ".bmp";
    removeFile(bmp);  // a bitmap left by an earlier read is not this card's
    if (!writeTextFile(wlt, photo, "wb")) {
        status_ = kSdtPhotoFileFailed;
        return false;
    }
    int result = 0;
    {
        auto held = decoder_.lock();
        result = photoLibrary_.decode(fsName(wlt), port_ <= kLastNonUsbPort ? 1 : 2);
    }
    // One raw photo per card ever read would stay otherwise.
    removeFile(wlt);
    status_ = result == 1 ? kSdtSuccess : result;
    if (result != 1) return false;
    if (!renameFile(bmp, photoPath)) {
        status_ = kSdtPhotoFileFailed;
        return false;
    }
    // Where the record store and the query program look for the photo; the
    // service makes the folders at its start.
    copyFileWhole(photoPath, "./img/" + number + ".bmp");
    copyFileWhole(photoPath, "./bmp/" + number + ".bmp");
    return true;
}

void CCardReader_SDT::ResetModule() {
    if (resetSam_) resetSam_(port_, settings_.openInside);
}

void CCardReader_SDT::Close() {
    if (closePort_ && !settings_.openInside && port_ >= 1 && port_ <= kLastReaderPort) closePort_(port_, 0);
    openPort_ = nullptr;
    closePort_ = nullptr;
    resetSam_ = nullptr;
    samIdText_ = nullptr;
    getBaud_ = nullptr;
    setBaud_ = nullptr;
    startFind_ = nullptr;
    selectCard_ = nullptr;
    readBase_ = nullptr;
    readAppended_ = nullptr;
    library_ = LoadedLibrary();
    photoLibrary_ = PhotoDecoderLibrary();
    port_ = 0;
    status_ = kSdtSuccess;
}

bool readOneCard(const CardReaderSettings& settings, IdFields& fields, std::string& portText,
                 const std::string& photoPath, PhotoDecoder& decoder, CCardReader_SDT::Pause pause) {
    CCardReader_SDT reader(settings, decoder, std::move(pause));
    if (!reader.Open()) return false;
    const bool read = reader.Read(fields, photoPath);
    if (resetReaderAfterRead()) reader.ResetModule();
    char text[32];
    std::snprintf(text, sizeof text, "端口%d", reader.port());
    portText = text;
    return read;
}

bool readOneCard(IdFields& fields, std::string& portText, const std::string& photoPath, PhotoDecoder& decoder,
                 CCardReader_SDT::Pause pause) {
    return readOneCard(loadCardReaderSettings(), fields, portText, photoPath, decoder, std::move(pause));
}
