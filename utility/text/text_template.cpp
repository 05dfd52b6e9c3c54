#include "utility/text/text_template.h"

bool isSafeTextTemplate(const std::string& format, std::size_t textCount) {
    std::size_t used = 0;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') continue;
        if (i + 1 >= format.size()) return false;
        const char conversion = format[++i];
        if (conversion == 's') {
            if (++used > textCount) return false;
        } else if (conversion != '%') {
            return false;
        }
    }
    return true;
}

std::string fillTextTemplate(const std::string& format, const std::vector<std::string>& texts) {
    std::string out;
    std::size_t next = 0;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%' || i + 1 >= format.size()) {
            out += format[i];
            continue;
        }
        const char conversion = format[++i];
        if (conversion == 's') {
            if (next < texts.size()) out += texts[next++];
        } else {
            out += conversion;
        }
    }
    return out;
}
