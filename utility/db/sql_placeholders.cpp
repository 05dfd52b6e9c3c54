/*
 * Turns statement text with named, typed placeholders into ODBC text with "?" marks, and widens a
 * one-row INSERT into a many-row one. prepareSql scans once, copying quoted runs unchanged and
 * replacing each ":name<type>" by "?" while recording the distinct names and which name each mark
 * binds. repeatValuesRow takes that result, finds the last top-level VALUES list, checks that
 * every mark lies inside it and repeats the list with shifted positions.
 */
#include "utility/db/sql_placeholders.h"

#include <cctype>
#include <stdexcept>

namespace {

bool isNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

SqlPlaceholder parseType(const std::string& name, const std::string& type) {
    SqlPlaceholder p;
    p.name = name;
    // For "char[32]" the text between "char[" and "]" is "32", so size is 32; std::stoul throws
    // std::invalid_argument when that text has no digits.
    if (type.rfind("char[", 0) == 0 && type.back() == ']') {
        p.type = SqlType::Text;
        p.size = std::stoul(type.substr(5, type.size() - 6));
    } else if (type == "int") {
        p.type = SqlType::Int;
    } else if (type == "unsigned") {
        p.type = SqlType::Unsigned;
    } else if (type == "short") {
        p.type = SqlType::Short;
    } else if (type == "long") {
        p.type = SqlType::Long;
    } else if (type == "bigint") {
        p.type = SqlType::BigInt;
    } else if (type == "double") {
        p.type = SqlType::Double;
    } else if (type == "timestamp") {
        p.type = SqlType::Timestamp;
    } else if (type == "raw_long" || type == "blob") {
        p.type = SqlType::LongRaw;
    } else if (type == "varchar_long" || type == "clob") {
        p.type = SqlType::LongText;
    } else {
        throw std::invalid_argument("unknown placeholder type <" + type + "> of :" + name);
    }
    return p;
}

}  // namespace

PreparedSql prepareSql(const std::string& text) {
    PreparedSql out;
    char quote = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Inside quotes every character is copied unchanged and no placeholder is recognised; a
        // doubled quote closes and reopens, so the text stays quoted.
        if (quote) {
            out.odbcText += c;
            if (c == quote) quote = 0;
            continue;
        }
        if (c == '\'' || c == '"') {
            quote = c;
            out.odbcText += c;
            continue;
        }
        // ":name<type>"; "::" (a PostgreSQL cast) and ":name" without a type stay as they are
        if (c == ':' && i + 1 < text.size() && isNameChar(text[i + 1]) && (i == 0 || text[i - 1] != ':')) {
            std::size_t end = i + 1;
            while (end < text.size() && isNameChar(text[end])) ++end;
            // Without a '<' right after the name, or without a later '>', the ':' is copied as
            // text and the name follows character by character on later passes.
            std::size_t close = end < text.size() && text[end] == '<' ? text.find('>', end) : std::string::npos;
            if (close != std::string::npos) {
                const std::string name = text.substr(i + 1, end - i - 1);
                SqlPlaceholder placeholder = parseType(name, text.substr(end + 1, close - end - 1));
                // A repeated name reuses the index of its first appearance and keeps that first
                // type: ":x<int> + :y<char[8]> + :x<int>" gives "? + ? + ?", inputs x, y and
                // positions 0, 1, 0.
                std::size_t index = 0;
                while (index < out.inputs.size() && out.inputs[index].name != name) ++index;
                if (index == out.inputs.size()) out.inputs.push_back(placeholder);
                out.positions.push_back(index);
                out.odbcText += '?';
                // The loop's increment then steps past the '>'.
                i = close;
                continue;
            }
        }
        out.odbcText += c;
    }
    return out;
}

namespace {

bool isSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

bool isValuesWord(const std::string& text, std::size_t at) {
    static const char word[] = "values";
    // Matches "values" in any case only as a whole word: a name character just before or just
    // after it means no match.
    if (at + 6 > text.size() || (at > 0 && isNameChar(text[at - 1]))) return false;
    for (std::size_t i = 0; i < 6; ++i)
        if (std::tolower(static_cast<unsigned char>(text[at + i])) != word[i]) return false;
    return at + 6 == text.size() || !isNameChar(text[at + 6]);
}

}  // namespace

std::optional<PreparedSql> repeatValuesRow(const PreparedSql& oneRow, std::size_t rows) {
    const std::string& text = oneRow.odbcText;
    // Where the last VALUES list outside quotes and brackets opens and closes,
    // and where the first and last "?" are.
    std::size_t open = std::string::npos, close = std::string::npos;
    std::size_t firstMark = std::string::npos, lastMark = std::string::npos;
    bool afterValues = false;
    int depth = 0;
    char quote = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quote) {
            if (c == quote) quote = 0;
            continue;
        }
        if (c == '\'' || c == '"') {
            quote = c;
            afterValues = false;
        } else if (c == '?') {
            if (firstMark == std::string::npos) firstMark = i;
            lastMark = i;
        } else if (c == '(') {
            if (depth == 0 && afterValues) {
                open = i;
                // A later top-level VALUES list replaces an earlier one, so the last one wins and
                // its close is searched again.
                close = std::string::npos;
            }
            ++depth;
        } else if (c == ')') {
            // Only the first return to depth 0 after the open marks the close, so nested brackets
            // stay inside the list.
            if (--depth == 0 && open != std::string::npos && close == std::string::npos) close = i;
        } else if (depth == 0 && isValuesWord(text, i)) {
            afterValues = true;
            i += 5;
            continue;
        }
        // Any other character between VALUES and '(' cancels the match, so only whitespace may
        // separate them.
        if (!isSpace(c) && c != '(') afterValues = false;
    }
    if (quote || depth != 0 || open == std::string::npos || close == std::string::npos || rows == 0) return std::nullopt;
    if (firstMark == std::string::npos || firstMark < open || lastMark > close) return std::nullopt;
    // Only spaces and ';' may follow the list, so a tail such as RETURNING gives nothing.
    for (std::size_t i = close + 1; i < text.size(); ++i)
        if (!isSpace(text[i]) && text[i] != ';') return std::nullopt;

    PreparedSql many;
    const std::string row = text.substr(open, close + 1 - open);
    many.odbcText = text.substr(0, open);
    for (std::size_t r = 0; r < rows; ++r) {
        if (r > 0) many.odbcText += ", ";
        many.odbcText += row;
        many.inputs.insert(many.inputs.end(), oneRow.inputs.begin(), oneRow.inputs.end());
        // "INSERT INTO t VALUES (?, ?)" with inputs a, b and rows 2 becomes "... VALUES (?, ?),
        // (?, ?)" with inputs a, b, a, b and positions 0, 1, 2, 3.
        for (std::size_t position : oneRow.positions) many.positions.push_back(r * oneRow.inputs.size() + position);
    }
    many.odbcText += text.substr(close + 1);
    return many;
}
