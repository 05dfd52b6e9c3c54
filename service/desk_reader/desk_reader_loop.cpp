#include "service/desk_reader/desk_reader_loop.h"

#include <utility>

#include "utility/log/run_log.h"

namespace tolvane::desk_reader {

const char* const kDeskPhotoPath = "./id.bmp";

DeskReaderLoop::DeskReaderLoop(DeskReaderHooks hooks) : hooks_(std::move(hooks)) {}

void DeskReaderLoop::run() {
    while (hooks_.running()) pass();
}

void DeskReaderLoop::pass() {
    if (hooks_.configuredPort() == 0) {
        hooks_.sleep(kIdlePause);
        return;
    }
    IdFields card;
    std::string portText;
    // A failed read is simply tried again by the next pass; the reader itself
    // pauses when there is no reader to read from.
    if (!hooks_.readCard(card, portText, kDeskPhotoPath)) return;
    logLine("第%d个本地读证：\n", cardsRead_);
    ++cardsRead_;
    hooks_.handOff(card, portText);
}

}  // namespace tolvane::desk_reader
