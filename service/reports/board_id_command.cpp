#include "service/reports/board_id_command.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace {

// Skips the digits at `i`; false when there are more than two.
bool skipShortNumber(const std::string& text, std::size_t& i) {
    std::size_t digits = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++digits;
    return digits <= 2;
}

bool onlyIntegerConversions(const std::string& text) {
    int conversions = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') continue;
        if (++i < text.size() && text[i] == '%') continue;
        while (i < text.size() && std::strchr("-+ #0", text[i])) ++i;
        if (!skipShortNumber(text, i)) return false;
        if (i < text.size() && text[i] == '.' && !skipShortNumber(text, ++i)) return false;
        if (i >= text.size() || !std::strchr("diouxX", text[i])) return false;
        if (++conversions > 2) return false;
    }
    return true;
}

}  // namespace

std::optional<std::string> boardIdCommand(const std::string& commandTemplate, int id) {
    if (!onlyIntegerConversions(commandTemplate)) return std::nullopt;
    const int length = std::snprintf(nullptr, 0, commandTemplate.c_str(), id, id % 100);
    if (length < 0) return std::nullopt;
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    std::snprintf(text.data(), text.size(), commandTemplate.c_str(), id, id % 100);
    text.resize(static_cast<std::size_t>(length));
    return text;
}
