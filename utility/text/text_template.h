#pragma once
// Templates from the settings ("xmlFormat", "save-rec-url", the web URLs) are
// printf formats filled with texts. They are checked before use: only string
// conversions ("%s" with any flags, a width and a precision written out as
// digits) and "%%", and no more conversions than there are texts, so a bad
// template can never read past its arguments.

#include <string>
#include <vector>

// One printf conversion after its '%': "%" alone (`type` '%'), or flags,
// a width and a precision written out as digits (each at most INT_MAX, as
// printf allows), then the conversion character in `type`. `valid` is false
// for anything else ("*", a cut-off format, "%" after flags); a length
// modifier comes back as the type ('l', 'h'), for the caller to refuse.
struct FormatConversion {
    bool valid = false;
    char type = 0;
    bool leftAlign = false;
    std::size_t width = 0;
    bool hasPrecision = false;
    std::size_t precision = 0;
    std::size_t end = 0;  // index just past the conversion character
};
FormatConversion readFormatConversion(const std::string& format, std::size_t afterPercent);

bool isSafeTextTemplate(const std::string& format, std::size_t textCount);

// The template with its conversions replaced by the texts in order, padded
// and cut as printf does for "%s", and "%%" by "%". Call only with a safe
// template.
std::string fillTextTemplate(const std::string& format, const std::vector<std::string>& texts);
