/*
 * Holds an INI file as its lines, each with its own line end, plus a lookup map built from them.
 * parse splits the bytes, decides once whether the file is UTF-8 or GBK and calls index(), which
 * converts names and values to GBK and keeps the first value of each case-folded section and key.
 * find and entries answer in GBK; set converts GBK input to the file's encoding, edits or inserts
 * one line and re-indexes, so serialize gives back every untouched line byte for byte. refusal
 * screens out text that would not read back exactly, before set is called.
 */
#include "utility/config/ini_document.h"

#include <climits>
#include <unordered_set>

#include "utility/text/charset.h"
#include "utility/text/text_split.h"

namespace {

// When this mark starts the file it is removed before splitting and written back by serialize.
const std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Only ASCII letters change; GBK bytes at or above 0x80 fall outside 'A'..'Z' whether char is
// signed or not, and pass unchanged.
std::string foldCase(std::string_view text) {
    std::string folded(text);
    for (char& c : folded)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return folded;
}

// The NUL between the parts keeps section "ab" with key "c" apart from section "a" with key "bc".
std::string indexKey(std::string_view section, std::string_view key) {
    std::string k = foldCase(section);
    k.push_back('\0');
    k += foldCase(key);
    return k;
}

// Parsed view of one line.
struct LineShape {
    enum Kind { Other, Section, Entry } kind = Other;
    std::string name;   // section name or key
    std::string value;  // entry value, quotes removed
};

// After trimming, ';' starts a comment. '[' starts a section even without ']', text after ']' is
// ignored, so "[db] x" names "db". An entry splits at the first '=', so "a=b=c" gives key "a" and
// value "b=c", and one pair of matching quotes around the value is removed.
LineShape shapeOf(std::string_view raw) {
    LineShape shape;
    std::string line = trimText(raw);
    if (line.empty() || line[0] == ';') return shape;
    if (line[0] == '[') {
        std::size_t close = line.find(']');
        shape.kind = LineShape::Section;
        shape.name = trimText(std::string_view(line).substr(1, close == std::string::npos ? std::string::npos : close - 1));
        return shape;
    }
    std::size_t equals = line.find('=');
    if (equals == std::string::npos) return shape;
    shape.kind = LineShape::Entry;
    shape.name = trimText(std::string_view(line).substr(0, equals));
    shape.value = trimText(std::string_view(line).substr(equals + 1));
    if (shape.value.size() >= 2 && (shape.value.front() == '"' || shape.value.front() == '\'') &&
        shape.value.back() == shape.value.front())
        shape.value = shape.value.substr(1, shape.value.size() - 2);
    return shape;
}

}  // namespace

IniDocument IniDocument::parse(std::string_view bytes) {
    IniDocument doc;
    // A mark makes the file UTF-8 outright; without one, only non-ASCII bytes that are valid UTF-8
    // do, so a pure ASCII file counts as GBK, which reads the same.
    if (bytes.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
        doc.byteOrderMark_ = true;
        doc.utf8_ = true;
        bytes.remove_prefix(kByteOrderMark.size());
    } else {
        doc.utf8_ = hasNonAscii(bytes) && isValidUtf8(bytes);
    }
    std::size_t start = 0;
    // A '\r' just before '\n' moves into the line's end, so mixed endings survive a rewrite. Bytes
    // after the last '\n' form a final line with an empty end; a file ending in '\n' gets no extra
    // empty line.
    while (start < bytes.size()) {
        std::size_t newline = bytes.find('\n', start);
        Line line;
        if (newline == std::string_view::npos) {
            line.text = std::string(bytes.substr(start));
            start = bytes.size();
        } else {
            std::size_t end = newline;
            if (end > start && bytes[end - 1] == '\r') {
                --end;
                line.end = "\r\n";
            } else {
                line.end = "\n";
            }
            line.text = std::string(bytes.substr(start, end - start));
            start = newline + 1;
        }
        doc.lines_.push_back(std::move(line));
    }
    doc.index();
    return doc;
}

void IniDocument::index() {
    values_.clear();
    std::string section;
    bool inSection = false;
    for (const Line& line : lines_) {
        LineShape shape = shapeOf(line.text);
        if (shape.kind == LineShape::Section) {
            // Entries before the first header are ignored, and emplace keeps an existing key, so
            // the first occurrence wins even across repeated sections of the same name.
            section = utf8_ ? utf8ToGbk(shape.name) : shape.name;
            inSection = true;
        } else if (shape.kind == LineShape::Entry && inSection) {
            std::string key = utf8_ ? utf8ToGbk(shape.name) : shape.name;
            std::string value = utf8_ ? utf8ToGbk(shape.value) : shape.value;
            values_.emplace(indexKey(section, key), std::move(value));
        }
    }
}

std::optional<std::string> IniDocument::find(std::string_view section, std::string_view key) const {
    auto it = values_.find(indexKey(section, key));
    if (it == values_.end()) return std::nullopt;
    return it->second;
}

// Walks every section with the wanted name, not only the first, and skips later copies of a folded
// key, so each key carries the same first value find() returns.
std::vector<std::pair<std::string, std::string>> IniDocument::entries(std::string_view section) const {
    std::vector<std::pair<std::string, std::string>> found;
    const std::string wanted = foldCase(section);
    std::unordered_set<std::string> seen;
    bool inSection = false;
    for (const Line& line : lines_) {
        LineShape shape = shapeOf(line.text);
        if (shape.kind == LineShape::Section) {
            inSection = foldCase(utf8_ ? utf8ToGbk(shape.name) : shape.name) == wanted;
        } else if (shape.kind == LineShape::Entry && inSection) {
            std::string key = utf8_ ? utf8ToGbk(shape.name) : shape.name;
            if (!seen.insert(foldCase(key)).second) continue;
            found.emplace_back(std::move(key), utf8_ ? utf8ToGbk(shape.value) : shape.value);
        }
    }
    return found;
}

std::string IniDocument::toFileEncoding(std::string_view gbk) const {
    return utf8_ ? gbkToUtf8(gbk) : std::string(gbk);
}

// A file whose first ended line uses "\r\n" gets "\r\n" on added lines; an empty file, or one line
// without an end, gets "\n".
std::string IniDocument::lineEnding() const {
    for (const Line& line : lines_)
        if (!line.end.empty()) return line.end;
    return "\n";
}

namespace {

// The explicit length 3 keeps the NUL in the search set; a plain literal would stop at it.
bool hasLineBreakOrNul(std::string_view text) { return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos; }

// Blanks around a name or value are trimmed when the file is read.
bool changedByTrimming(std::string_view text) { return trimText(text) != text; }

bool quoted(std::string_view value) {
    return value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front();
}

}  // namespace

// Reports the first problem in a fixed order. A ']' would end a section name early; '=' in a key,
// or a key starting with '[' or ';', would parse as another split, a header or a comment; outer
// blanks and quotes would be stripped on reading. In a UTF-8 file, text that does not survive GBK
// to UTF-8 and back is refused, because index() converts back to GBK.
std::optional<std::string> IniDocument::refusal(std::string_view section, std::string_view key,
                                                std::string_view value) const {
    if (hasLineBreakOrNul(section) || hasLineBreakOrNul(key) || hasLineBreakOrNul(value))
        return "line break or NUL";
    if (section.empty() || section.find(']') != std::string_view::npos || changedByTrimming(section))
        return "section name";
    if (key.empty() || key.find('=') != std::string_view::npos || key.front() == '[' || key.front() == ';' ||
        changedByTrimming(key))
        return "key name";
    if (changedByTrimming(value) || quoted(value)) return "blanks or quotes around the value";
    if (utf8_) {
        for (std::string_view text : {section, key, value})
            if (utf8ToGbk(gbkToUtf8(text)) != text) return "text that is not GBK";
    }
    return std::nullopt;
}

void IniDocument::set(std::string_view section, std::string_view key, std::string_view value) {
    // The search compares folded names in the file's encoding with the parsed names, so the GBK
    // input is converted first.
    const std::string wantedSection = foldCase(toFileEncoding(section));
    const std::string wantedKey = foldCase(toFileEncoding(key));
    const std::string fileValue = toFileEncoding(value);

    // Pass 1: the key's first occurrence in any section of that name.
    bool inWanted = false;
    for (Line& line : lines_) {
        LineShape shape = shapeOf(line.text);
        if (shape.kind == LineShape::Section) {
            inWanted = foldCase(shape.name) == wantedSection;
        } else if (shape.kind == LineShape::Entry && inWanted && foldCase(shape.name) == wantedKey) {
            // Everything up to the first non-blank after '=' is kept (indentation, key spelling,
            // spacing) and only the value is replaced: "Port = 80" set to 90 becomes "Port = 90".
            std::size_t equals = line.text.find('=');
            std::size_t valueStart = line.text.find_first_not_of(" \t", equals + 1);
            if (valueStart == std::string::npos) valueStart = line.text.size();
            line.text = line.text.substr(0, valueStart) + fileValue;
            index();
            return;
        }
    }

    // Pass 2: add to the first section of that name, after its last entry.
    const std::string eol = lineEnding();
    // insertAt points after the first matching header, then after each entry of that section; the
    // next header ends the search, so comments and blank lines after the last entry stay below the
    // new line.
    std::optional<std::size_t> insertAt;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        LineShape shape = shapeOf(lines_[i].text);
        if (shape.kind == LineShape::Section) {
            if (insertAt) break;
            if (foldCase(shape.name) == wantedSection) insertAt = i + 1;
        } else if (shape.kind == LineShape::Entry && insertAt) {
            insertAt = i + 1;
        }
    }
    // The old last line gets a line end first, or the added line would join it.
    if (!lines_.empty() && lines_.back().end.empty()) lines_.back().end = eol;
    Line entry{toFileEncoding(key) + "=" + fileValue, eol};
    if (insertAt) {
        lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(*insertAt), entry);
    } else {
        // Without such a section, a header and the entry are appended at the end of the file.
        lines_.push_back(Line{"[" + toFileEncoding(section) + "]", eol});
        lines_.push_back(entry);
    }
    index();
}

std::string IniDocument::serialize() const {
    std::string bytes;
    if (byteOrderMark_) bytes += kByteOrderMark;
    for (const Line& line : lines_) {
        bytes += line.text;
        bytes += line.end;
    }
    return bytes;
}

// Accumulating stops once the magnitude passes INT_MAX + 1, so the long long cannot overflow, yet
// the digits are still consumed. Then "99999999999" clamps to INT_MAX, "-2147483648" gives INT_MIN
// exactly, " 42abc" gives 42, and "+" or "abc" give the fallback.
int parseIniInt(std::string_view text, int fallback) {
    std::string trimmed = trimText(text);
    std::size_t i = 0;
    bool negative = false;
    if (i < trimmed.size() && (trimmed[i] == '+' || trimmed[i] == '-')) negative = trimmed[i++] == '-';
    if (i >= trimmed.size() || trimmed[i] < '0' || trimmed[i] > '9') return fallback;
    long long magnitude = 0;
    for (; i < trimmed.size() && trimmed[i] >= '0' && trimmed[i] <= '9'; ++i) {
        if (magnitude <= static_cast<long long>(INT_MAX) + 1) magnitude = magnitude * 10 + (trimmed[i] - '0');
    }
    long long value = negative ? -magnitude : magnitude;
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}
