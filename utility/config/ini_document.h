#pragma once
// One INI file held in memory: lookups follow the private-profile rules
// (first match in the file wins, section and key names compare without regard
// to ASCII case, blanks around names and values are trimmed) and edits keep
// every other line exactly as it was.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

class IniDocument {
public:
    IniDocument() = default;

    // `bytes` is the whole file. A file with a UTF-8 byte-order mark, or one
    // that is valid UTF-8 and holds non-ASCII bytes, is taken as UTF-8; any
    // other file as GBK.
    static IniDocument parse(std::string_view bytes);

    bool isUtf8() const { return utf8_; }

    // Value of the first `key` in a section named `section`, as GBK text.
    std::optional<std::string> find(std::string_view section, std::string_view key) const;

    // Every key of the sections named `section` with the value find() gives
    // it, in file order, each key once (GBK).
    std::vector<std::pair<std::string, std::string>> entries(std::string_view section) const;

    // The line end the file uses ("\n" when it has none).
    std::string lineEnding() const;

    // Why `section`, `key` and `value` cannot be written so that they read back
    // exactly and leave every other entry as it was; nothing when they can.
    // Line breaks and NUL would add lines of their own (another section, a
    // connection string), so text from the network must pass here.
    std::optional<std::string> refusal(std::string_view section, std::string_view key, std::string_view value) const;

    // Sets `key` in the first section named `section` (GBK names and value).
    // The caller has checked refusal().
    // An existing key keeps its line and spelling; a new key goes after the
    // last entry of the section; a missing section is appended.
    void set(std::string_view section, std::string_view key, std::string_view value);

    std::string serialize() const;

private:
    struct Line {
        std::string text;  // without line end, in the file's encoding
        std::string end;   // "\n", "\r\n" or "" on a last line without one
    };

    void index();
    std::string toFileEncoding(std::string_view gbk) const;

    std::vector<Line> lines_;
    bool utf8_ = false;
    bool byteOrderMark_ = false;
    // folded "section\0key" -> value (GBK); first occurrence only
    std::unordered_map<std::string, std::string> values_;
};

// Integer the private-profile way: optional sign and leading decimal digits;
// anything without a digit there yields `fallback`. Out-of-range values are
// clamped to the int range.
int parseIniInt(std::string_view text, int fallback);
