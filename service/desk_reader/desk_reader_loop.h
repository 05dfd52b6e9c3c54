#pragma once
// The desk-reader thread's loop: while the service runs, reads cards from
// the host's own identity-card reader and hands each card read on. While
// port/fix is 0 it only idles and never touches the reader libraries.
//
// Threads: run() is the body of BizHandler::clientThread and the only caller;
// the hooks are called on that thread. Owns nothing but its card counter.

#include <chrono>
#include <functional>
#include <string>

#include "utility/identity/id_fields.h"

namespace tolvane::desk_reader {

// Where each card's decoded photo is put before it is handed on.
extern const char* const kDeskPhotoPath;

struct DeskReaderHooks {
    std::function<bool()> running;
    // port/fix, read at every pass: 0 switches reading off.
    std::function<int()> configuredPort;
    // One card into `card`, its photo to `photoPath`; false when none was read.
    std::function<bool(IdFields& card, std::string& portText, const std::string& photoPath)> readCard;
    std::function<void(const IdFields& card, const std::string& portText)> handOff;
    std::function<void(std::chrono::milliseconds)> sleep;
};

class DeskReaderLoop {
public:
    static constexpr std::chrono::milliseconds kIdlePause{500};

    explicit DeskReaderLoop(DeskReaderHooks hooks);

    void run();

    // Cards read and handed on so far.
    int cardsRead() const { return cardsRead_; }

private:
    // One pass: idle, or read a card and hand it on.
    void pass();

    DeskReaderHooks hooks_;
    int cardsRead_ = 0;
};

}  // namespace tolvane::desk_reader
