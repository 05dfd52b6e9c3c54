/*
 * Holds each card's optional position and remaining count in a hash map keyed by card key. A list
 * keeps the keys of cards that may be dropped, ordered by last write. Every write goes through
 * cardToWrite, which makes room by evicting the list's front, and then through written, which
 * moves the key to the list's end or takes it out. load skips the bound, so trimToBound must
 * follow the loads.
 */
#include "service/antipassback/antiback_card_table.h"

#include "service/antipassback/antiback_rules.h"

namespace tolvane::antipassback {

std::optional<int> AntibackCardTable::position(const std::string& key) const {
    auto it = cards_.find(key);
    // An absent card gives nullopt, and the caller picks the default.
    return it == cards_.end() ? std::nullopt : it->second.position;
}

std::optional<int> AntibackCardTable::remaining(const std::string& key) const {
    auto it = cards_.find(key);
    return it == cards_.end() ? std::nullopt : it->second.remaining;
}

AntibackCardTable::Outcome AntibackCardTable::setPosition(const std::string& key, int value) {
    return set(key, &Card::position, value);
}

AntibackCardTable::Outcome AntibackCardTable::setRemaining(const std::string& key, int value) {
    return set(key, &Card::remaining, value);
}

// Both setters share this through a pointer to the member being written; when cardToWrite returns
// null nothing is written and outcome.stored stays false.
AntibackCardTable::Outcome AntibackCardTable::set(const std::string& key, std::optional<int> Card::*field, int value) {
    Outcome outcome;
    if (Card* card = cardToWrite(key, outcome)) {
        card->*field = value;
        written(key, *card);
    }
    return outcome;
}

void AntibackCardTable::load(const std::string& key, std::optional<int> position, std::optional<int> remaining) {
    // operator[] creates the card with both fields empty, so a key found in only one file keeps
    // the other field unset; no bound is checked here.
    Card& card = cards_[key];
    if (position) card.position = position;
    if (remaining) card.remaining = remaining;
    written(key, card);
}

void AntibackCardTable::trimToBound() {
    // Stops once within the bound or when only cards holding rights remain, so the table can stay
    // above maxCards_.
    while (cards_.size() > maxCards_ && !droppable_.empty()) {
        cards_.erase(droppable_.front());
        droppable_.pop_front();
    }
}

void AntibackCardTable::forEach(const std::function<void(const std::string&, std::optional<int>,
                                                         std::optional<int>)>& visit) const {
    for (const auto& [key, card] : cards_) visit(key, card.position, card.remaining);
}

AntibackCardTable::Card* AntibackCardTable::cardToWrite(const std::string& key, Outcome& outcome) {
    auto it = cards_.find(key);
    if (it == cards_.end()) {
        // Only a new key is checked against the bound, so rewriting a held card never evicts.
        // Example: with maxCards_ 2 and both cards droppable, a third key evicts the older one and
        // reports it in outcome.evicted.
        if (cards_.size() >= maxCards_) {
            if (droppable_.empty()) return nullptr;
            outcome.evicted = droppable_.front();
            cards_.erase(droppable_.front());
            droppable_.pop_front();
        }
        it = cards_.emplace(key, Card{}).first;
    }
    outcome.stored = true;
    return &it->second;
}

void AntibackCardTable::written(const std::string& key, Card& card) {
    // The key's old place is erased first, so each key is in the list at most once; a std::list
    // iterator stays valid across other inserts and erases, which is what lets it be kept in the
    // card.
    if (card.age) {
        droppable_.erase(*card.age);
        card.age.reset();
    }
    if (mayBeDropped(card)) card.age = droppable_.insert(droppable_.end(), key);
}

bool AntibackCardTable::mayBeDropped(const Card& card) {
    using antiback::kFree;
    using antiback::kMustEnter;
    using antiback::kMustLeave;
    using antiback::kUnlimited;
    // An absent position reads as free and an absent count as unlimited. Example: position 2 with
    // count 65535 may be dropped, while position 3, position -1 or a count of 5 keeps the card.
    const int position = card.position.value_or(kFree);
    const bool passageOnly = position == kFree || position == kMustEnter || position == kMustLeave;
    return passageOnly && card.remaining.value_or(kUnlimited) == kUnlimited;
}

}  // namespace tolvane::antipassback
