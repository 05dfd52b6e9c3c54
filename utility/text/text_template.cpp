/*
 * Parses printf conversions and uses the parser both to check a settings template and to fill it
 * without calling printf. isSafeTextTemplate and fillTextTemplate walk the format the same way
 * through readConversion, so a template that passes the check is filled with exactly the
 * conversions it counted.
 */
#include "utility/text/text_template.h"

#include <climits>
#include <cstring>

namespace {

// Digits up to INT_MAX: printf itself fails on a larger width or precision.
bool readNumber(const std::string& format, std::size_t& i, std::size_t& value) {
    value = 0;
    while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
        value = value * 10 + static_cast<std::size_t>(format[i++] - '0');
        // Stops as soon as the value passes INT_MAX, so a long digit run cannot overflow the
        // size_t.
        if (value > static_cast<std::size_t>(INT_MAX)) return false;
    }
    return true;
}

}  // namespace

FormatConversion readFormatConversion(const std::string& format, std::size_t i) {
    FormatConversion c;
    if (i < format.size() && format[i] == '%') {
        c.valid = true;
        c.type = '%';
        c.end = i + 1;
        return c;
    }
    // '+', ' ', '#' and '0' change nothing for strings, as in glibc.
    while (i < format.size() && std::strchr("-+ #0", format[i]) != nullptr) {
        if (format[i] == '-') c.leftAlign = true;
        ++i;
    }
    // For "-10.3s" this reads leftAlign, width 10, precision 3 and type 's', with end just past
    // the 's'.
    if (!readNumber(format, i, c.width)) return c;
    if (i < format.size() && format[i] == '.') {
        c.hasPrecision = true;
        ++i;
        if (!readNumber(format, i, c.precision)) return c;
    }
    if (i >= format.size() || format[i] == '%' || format[i] == '*') return c;
    c.valid = true;
    c.type = format[i];
    c.end = i + 1;
    return c;
}

namespace {

// Strings only: "%" alone or a string conversion.
FormatConversion readConversion(const std::string& format, std::size_t i) {
    FormatConversion c = readFormatConversion(format, i);
    if (c.type != '%' && c.type != 's') c.valid = false;
    return c;
}

}  // namespace

bool isSafeTextTemplate(const std::string& format, std::size_t textCount) {
    std::size_t used = 0;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') continue;
        const FormatConversion c = readConversion(format, i + 1);
        if (!c.valid) return false;
        if (c.type != '%' && ++used > textCount) return false;
        // end - 1 because the loop's ++i then steps past the conversion character.
        i = c.end - 1;
    }
    return true;
}

std::string fillTextTemplate(const std::string& format, const std::vector<std::string>& texts) {
    std::string out;
    std::size_t next = 0;
    for (std::size_t i = 0; i < format.size(); ++i) {
        // An invalid conversion copies its '%' as plain text and scanning resumes at the next
        // byte.
        const FormatConversion c = format[i] == '%' ? readConversion(format, i + 1) : FormatConversion();
        if (!c.valid) {
            out += format[i];
            continue;
        }
        i = c.end - 1;
        if (c.type == '%') {
            out += '%';
            continue;
        }
        // Conversions beyond the given texts get empty text.
        std::string text = next < texts.size() ? texts[next++] : std::string();
        // Precision cuts first, then width pads with spaces: "%-5.2s|" with "abc" gives "ab   |".
        if (c.hasPrecision && text.size() > c.precision) text.resize(c.precision);
        const std::size_t padding = c.width > text.size() ? c.width - text.size() : 0;
        if (!c.leftAlign) out.append(padding, ' ');
        out += text;
        if (c.leftAlign) out.append(padding, ' ');
    }
    return out;
}
