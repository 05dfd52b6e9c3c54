#pragma once
// The area server's files in its folder (the program directory in the
// service): "antiback.ini" (section pos) and "remain.ini" (section remain)
// hold each card's position and remaining count, "data/rom.bin" the
// configuration block.
//
// The cards are read once, when the object is made, and then held in memory
// (AntibackCardTable, at most maxCards of them): a check reads and changes
// memory only, and AntibackStateWriter writes the changes back in batches on
// its own thread, each file replaced whole and atomically. The files are
// this object's while it lives: edits by hand take effect at the next start
// and are overwritten by the next batch when made meanwhile. A state file
// that exists but cannot be read at start is left as it is for the whole run
// (logged), so its cards are never overwritten with nothing. The block is
// read and written directly.
//
// Owned by AntibackService and called only under the endpoint's mutex (the
// reactor thread); the card table has no lock of its own. The writer's lock
// and thread are described in antiback_state_writer.h.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "service/antipassback/antiback_card_table.h"
#include "service/antipassback/antiback_rules.h"
#include "service/antipassback/antiback_state_writer.h"

namespace tolvane::antipassback {

class AntibackFiles : public AntibackState {
public:
    static constexpr std::chrono::milliseconds kBatchInterval{1000};

    AntibackFiles(std::string folder, std::size_t maxCards, std::chrono::milliseconds batchInterval = kBatchInterval);

    int position(const std::string& key) override;
    int remaining(const std::string& key) override;
    // False when the card cannot be held: the table is full of cards with rights.
    bool setPosition(const std::string& key, int value) override;
    bool setRemaining(const std::string& key, int value) override;

    // Writes every change so far and waits for it (adds and deletes are
    // confirmed only once on disk); false when a file could not be written.
    // A change that could not be written stays in effect in memory and goes
    // with the next batch that can be.
    bool flush() { return writer_.flush(); }

    // The kept block; nothing when the file is missing or not 192 bytes long.
    std::optional<std::string> configBlock() const;
    bool keepConfigBlock(std::string_view block) const;

    std::string configBlockPath() const { return folder_ + "/data/rom.bin"; }

private:
    std::array<AntibackStateWriter::File, 2> loadCards();
    bool stored(const AntibackCardTable::Outcome& outcome);
    void noteBoundReached();

    std::string folder_;
    AntibackCardTable cards_;
    bool boundLogged_ = false;
    AntibackStateWriter writer_;  // last: its thread ends first and writes the rest
};

}  // namespace tolvane::antipassback
