#pragma once
// A log message joined from pieces in a buffer of its own, for lines logged
// per message: no allocation until it is handed to logText. Keeps the first
// kLogMessageLimit bytes, all the log needs to cut a longer message.

#include <cstring>
#include <string>
#include <string_view>

#include "utility/log/run_log.h"

class JoinedLine {
public:
    enum TextEnd { TextsCutAtZero, TextsWhole };
    // TextsWhole leaves out the search for a zero byte in each text, for a
    // caller that checks the finished line (holdsZero) and joins it again
    // when it must.
    explicit JoinedLine(TextEnd textEnd = TextsCutAtZero) : cutAtZero_(textEnd == TextsCutAtZero) {}

    JoinedLine& add(std::string_view piece) {
        // Kept apart from the cut: a constant piece is then a constant copy.
        if (piece.size() <= kLogMessageLimit - size_) {
            std::memcpy(text_ + size_, piece.data(), piece.size());
            size_ += piece.size();
        } else {
            std::memcpy(text_ + size_, piece.data(), kLogMessageLimit - size_);
            size_ = kLogMessageLimit;
        }
        return *this;
    }

    // A text up to its first zero byte, as "%s" takes it.
    JoinedLine& addText(const std::string& text) {
        if (!cutAtZero_) return add(text);
        const void* zero = std::memchr(text.data(), '\0', text.size());
        return add(std::string_view(text.data(), zero ? static_cast<const char*>(zero) - text.data() : text.size()));
    }

    bool holdsZero() const { return std::memchr(text_, '\0', size_) != nullptr; }

    std::string text() const { return std::string(text_, size_); }

private:
    char text_[kLogMessageLimit];
    std::size_t size_ = 0;
    bool cutAtZero_;
};
