#pragma once
// Templates from the settings ("xmlFormat", "save-rec-url", the web URLs) are
// printf formats filled with texts. They are checked before use: only string
// conversions ("%s" with any flags, a width and a precision written out as
// digits) and "%%", and no more conversions than there are texts, so a bad
// template can never read past its arguments.

#include <string>
#include <vector>

bool isSafeTextTemplate(const std::string& format, std::size_t textCount);

// The template with its conversions replaced by the texts in order, padded
// and cut as printf does for "%s", and "%%" by "%". Call only with a safe
// template.
std::string fillTextTemplate(const std::string& format, const std::vector<std::string>& texts);
