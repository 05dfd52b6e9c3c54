#pragma once
// The cards the area server holds in memory: each card's position and
// remaining count by card key, for at most `maxCards` cards, so that no
// sender can grow the state without end.
//
// Eviction: when a card not held yet is to be stored and the table is full,
// the card whose position was written longest ago is dropped, among the
// cards that hold nothing but the way they passed last (position 0, 1 or 2
// and no remaining count other than unlimited): forgetting such a card only
// lets its next passage go either way. Cards with rights of their own
// (deleted, anti-passback off, a remaining count) are never dropped; when
// only such cards are held, the new card is not stored. Cards loaded at
// start count as written before any write of this run, in file order.
//
// Not thread-safe: its owner calls it on one thread at a time.

#include <cstddef>
#include <functional>
#include <list>
#include <optional>
#include <string>
#include <unordered_map>

namespace tolvane::antipassback {

class AntibackCardTable {
public:
    explicit AntibackCardTable(std::size_t maxCards) : maxCards_(maxCards < 1 ? 1 : maxCards) {}

    std::optional<int> position(const std::string& key) const;
    std::optional<int> remaining(const std::string& key) const;

    struct Outcome {
        bool stored = false;
        std::optional<std::string> evicted;  // the card dropped to make room
    };
    Outcome setPosition(const std::string& key, int value);
    Outcome setRemaining(const std::string& key, int value);

    // Cards of the state files as found at start: held whatever the bound;
    // trimToBound then drops what may be dropped beyond it.
    void load(const std::string& key, std::optional<int> position, std::optional<int> remaining);
    void trimToBound();

    std::size_t size() const { return cards_.size(); }
    std::size_t maxCards() const { return maxCards_; }

    void forEach(const std::function<void(const std::string& key, std::optional<int> position,
                                          std::optional<int> remaining)>& visit) const;

private:
    using Age = std::list<std::string>;
    struct Card {
        std::optional<int> position;
        std::optional<int> remaining;
        std::optional<Age::iterator> age;  // set while the card may be dropped
    };

    Outcome set(const std::string& key, std::optional<int> Card::*field, int value);
    // Finds or makes room for the card; null when it cannot be held.
    Card* cardToWrite(const std::string& key, Outcome& outcome);
    // After a write: the card goes last in the age order, or out of it when
    // it now holds rights.
    void written(const std::string& key, Card& card);
    static bool mayBeDropped(const Card& card);

    std::size_t maxCards_;
    std::unordered_map<std::string, Card> cards_;
    Age droppable_;  // keys of the cards that may be dropped, oldest position first
};

}  // namespace tolvane::antipassback
