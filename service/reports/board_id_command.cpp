/*
 * Checks a board-id command template and fills in the id and id % 100, so "ID=%d/%02d" with id
 * 1234 gives "ID=1234/34".
 */
#include "service/reports/board_id_command.h"

#include <cstdio>
#include <cstring>

#include "utility/text/text_template.h"

namespace tolvane::reports {

namespace {

// Widths and precisions beyond two digits would only pad the command.
constexpr std::size_t kLongestPadding = 99;

bool onlyIntegerConversions(const std::string& text) {
    int conversions = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') continue;
        const FormatConversion c = readFormatConversion(text, i + 1);
        if (!c.valid) return false;
        // Continue after the conversion; "%%" counts toward nothing.
        i = c.end - 1;
        if (c.type == '%') continue;
        if (c.type == 0 || !std::strchr("diouxX", c.type) || c.width > kLongestPadding || c.precision > kLongestPadding) return false;
        if (++conversions > 2) return false;
    }
    return true;
}

}  // namespace

std::optional<std::string> boardIdCommand(const std::string& commandTemplate, int id) {
    if (!onlyIntegerConversions(commandTemplate)) return std::nullopt;
    // Measured first with a null buffer, then written into length + 1 bytes and the terminator
    // dropped; a template with fewer conversions leaves the extra arguments unused.
    const int length = std::snprintf(nullptr, 0, commandTemplate.c_str(), id, id % 100);
    if (length < 0) return std::nullopt;
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    std::snprintf(text.data(), text.size(), commandTemplate.c_str(), id, id % 100);
    text.resize(static_cast<std::size_t>(length));
    return text;
}

}  // namespace tolvane::reports
