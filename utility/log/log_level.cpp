/*
 * Classifies a GBK log line by scanning it one character at a time for error and warning words,
 * skipping the values of name=value fields, and maps a level to the journal's priority prefix. The
 * first error word ends the scan at once, while a warning word only marks the line, so a later
 * error still wins.
 */
#include "utility/log/log_level.h"

#include <cctype>

namespace {

constexpr std::string_view kDebugPrefix = "DEBUG：";
constexpr std::string_view kFailed = "失败";
constexpr std::string_view kErrorWords[] = {"失败", "错误", "无法", "ＥＲＲＯＲ"};
constexpr std::string_view kAsciiErrorWords[] = {"error", "fail"};
constexpr std::string_view kWarningWords[] = {"警告", "丢弃"};
constexpr std::string_view kAsciiWarningWords[] = {"warning"};
// Where a field's value ends: ASCII, and the full-width forms as GBK.
constexpr char kValueEnds[] = ",;()\r\n";
constexpr std::string_view kWideValueEnds[] = {"，", "；", "（", "）"};

// Assumes word is lower case: only the bytes of text are folded.
bool startsWithAsciiNoCase(std::string_view text, std::string_view word) {
    if (text.size() < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != word[i]) return false;
    return true;
}

template <std::size_t N>
bool startsWithAny(std::string_view text, const std::string_view (&words)[N]) {
    for (std::string_view word : words)
        if (text.substr(0, word.size()) == word) return true;
    return false;
}

template <std::size_t N>
bool startsWithAnyNoCase(std::string_view text, const std::string_view (&words)[N]) {
    for (std::string_view word : words)
        if (startsWithAsciiNoCase(text, word)) return true;
    return false;
}

// Callers pass non-empty text, since front() is read before any size check.
bool endsValue(std::string_view text) {
    for (const char* c = kValueEnds; *c; ++c)
        if (text.front() == *c) return true;
    return startsWithAny(text, kWideValueEnds);
}

// Example: in "失败0条" the byte right after 失败 is '0', a digit, so it is a tally.
bool isTally(std::string_view text) {
    return text.substr(0, kFailed.size()) == kFailed && text.size() > kFailed.size() &&
           std::isdigit(static_cast<unsigned char>(text[kFailed.size()]));
}

// One GBK character: a lead byte from 0x81 on takes the next byte along.
std::size_t characterLength(std::string_view text) {
    // A lead byte at the very end counts as one byte, so the loop never steps past the text.
    return static_cast<unsigned char>(text.front()) >= 0x81 && text.size() > 1 ? 2 : 1;
}

}  // namespace

LogLevel levelOfText(std::string_view text) {
    if (text.substr(0, kDebugPrefix.size()) == kDebugPrefix) return LogLevel::Debug;
    bool warning = false;
    bool inValue = false;
    // Compared only where a character starts: a trail byte and the next
    // character's lead byte can look like a word of their own.
    for (std::string_view rest = text; !rest.empty(); rest.remove_prefix(characterLength(rest))) {
        // Nothing is matched inside a value, and the terminator is skipped too: in "结果=时段错误，"
        // scanning resumes after the '，'.
        if (inValue) {
            inValue = !endsValue(rest);
        } else if (rest.front() == '=') {
            inValue = true;
        } else if ((startsWithAny(rest, kErrorWords) && !isTally(rest)) ||
                   startsWithAnyNoCase(rest, kAsciiErrorWords)) {
            return LogLevel::Error;
        } else if (startsWithAny(rest, kWarningWords) || startsWithAnyNoCase(rest, kAsciiWarningWords)) {
            warning = true;
        }
    }
    return warning ? LogLevel::Warning : LogLevel::Info;
}

const char* journalPrefix(LogLevel level) {
    switch (level) {
    case LogLevel::Error: return "<3>";
    case LogLevel::Warning: return "<4>";
    case LogLevel::Info: return "<6>";
    case LogLevel::Debug: return "<7>";
    }
    // Reached only for a value outside the four enumerators, which gets the information prefix.
    return "<6>";
}
