#pragma once
// The area server's files in its folder (the program directory in the
// service): "antiback.ini" (section pos) and "remain.ini" (section remain)
// hold each card's position and remaining count, "data/rom.bin" the
// configuration block. Every write replaces its file atomically, so a crash
// never leaves a card's state or the block half written.
//
// Any thread; the files are shared through IniStore, whose locks serialise
// the writes. The endpoint's mutex keeps a check's read and write together.

#include <optional>
#include <string>
#include <string_view>

#include "service/antipassback/antiback_rules.h"

class AntibackFiles : public AntibackState {
public:
    explicit AntibackFiles(std::string folder = ".") : folder_(std::move(folder)) {}

    int position(const std::string& key) override;
    int remaining(const std::string& key) override;
    bool setPosition(const std::string& key, int value) override;
    bool setRemaining(const std::string& key, int value) override;

    // The kept block; nothing when the file is missing or not 192 bytes long.
    std::optional<std::string> configBlock() const;
    bool keepConfigBlock(std::string_view block) const;

    std::string configBlockPath() const { return folder_ + "/data/rom.bin"; }

private:
    std::string positionsPath() const { return folder_ + "/antiback.ini"; }
    std::string remainingPath() const { return folder_ + "/remain.ini"; }

    std::string folder_;
};
