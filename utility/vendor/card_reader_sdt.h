#pragma once
// The desk identity-card reader, driven through the reader library's SDT_*
// calls (sdt_functions.h) loaded from port/reader-library. One object serves
// one read: Open loads the reader and photo decoder libraries and finds and
// opens the reader's port, Read takes one card off it, Close closes the port
// and unloads the libraries.
//
// Threads: the desk-reader thread only; the object is neither shared nor
// kept. It decodes its photos with its own load of the photo decoder library
// (so neither parse-image 2 nor a failed load at the service's first photo
// keeps a reader from working), under the process decoder's lock, which it
// waits for (the network path only tries it). Owns the loaded libraries.

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "utility/identity/id_fields.h"
#include "utility/vendor/card_reader_settings.h"
#include "utility/vendor/loaded_library.h"
#include "utility/vendor/photo_decoder.h"
#include "utility/vendor/photo_decoder_library.h"
#include "utility/vendor/sdt_functions.h"

// Where the reader writes the raw photos it hands to the decoder: a folder of
// its own, so the photo watcher (which takes "./*.wlt") never sees them.
extern const char* const kReaderPhotoFolder;

// Status left when a photo file cannot be written.
constexpr int kSdtPhotoFileFailed = 241;

class CCardReader_SDT {
public:
    using Pause = std::function<void(std::chrono::milliseconds)>;
    static constexpr int kAttempts = 5;
    static constexpr std::chrono::milliseconds kFailurePause{5000};

    // `port` 0 takes the port from the settings. `pause` waits after a failed
    // Open, so that a missing reader is polled about every five seconds.
    CCardReader_SDT(CardReaderSettings settings, PhotoDecoder& decoder, Pause pause, int port = 0);
    ~CCardReader_SDT();
    CCardReader_SDT(const CCardReader_SDT&) = delete;
    CCardReader_SDT& operator=(const CCardReader_SDT&) = delete;

    // Loads the libraries and finds a port with a reader; false after the
    // failure pause when a library or the reader is missing.
    bool Open();

    // One card: its fields and its decoded photo moved to `photoPath` (which
    // is replaced), also copied to ./img and ./bmp under the identity number.
    // False when no card was found, the card could not be read or decoded,
    // or its photo could not be made.
    bool Read(IdFields& fields, const std::string& photoPath);

    // Resets the reader module (common/reset).
    void ResetModule();

    // Closes the port (unless the library opens it itself) and unloads the
    // library. Safe to call twice.
    void Close();

    int port() const { return port_; }
    int status() const { return status_; }

private:
    bool resolve();
    bool tryPort(int port);
    std::string moduleId(int port);
    // The first port with a reader, USB before serial.
    std::optional<int> searchPorts();
    bool savePhoto(const std::string& number, const std::string& photo, const std::string& photoPath);
    void fail(const char* why);

    const CardReaderSettings settings_;
    PhotoDecoder& decoder_;
    const Pause pause_;
    const int configuredPort_;
    int port_ = 0;
    int status_ = kSdtSuccess;
    LoadedLibrary library_;
    PhotoDecoderLibrary photoLibrary_;

    decltype(&SDT_OpenPort) openPort_ = nullptr;
    decltype(&SDT_ClosePort) closePort_ = nullptr;
    decltype(&SDT_ResetSAM) resetSam_ = nullptr;
    decltype(&SDT_GetSAMIDToStr) samIdText_ = nullptr;
    decltype(&SDT_GetCOMBaud) getBaud_ = nullptr;
    decltype(&SDT_SetCOMBaud) setBaud_ = nullptr;
    decltype(&SDT_StartFindIDCard) startFind_ = nullptr;
    decltype(&SDT_SelectIDCard) selectCard_ = nullptr;
    decltype(&SDT_ReadBaseMsg) readBase_ = nullptr;
    decltype(&SDT_ReadNewAppMsg) readAppended_ = nullptr;
};

// Sets up a reader, reads one card and closes the reader again. `portText`
// becomes "端口%d" with the port once a port was found. Whether a card was
// read, as Read.
bool readOneCard(const CardReaderSettings& settings, IdFields& fields, std::string& portText,
                 const std::string& photoPath, PhotoDecoder& decoder, CCardReader_SDT::Pause pause);

// The same with the settings of ./config.ini as they are now.
bool readOneCard(IdFields& fields, std::string& portText, const std::string& photoPath, PhotoDecoder& decoder,
                 CCardReader_SDT::Pause pause);
