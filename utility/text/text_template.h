#pragma once
// Templates from the settings ("xmlFormat", "save-rec-url") are printf
// formats filled with texts. They are checked before use: only "%s" and
// "%%" and no more "%s" than there are texts, so a bad template can never
// read past its arguments.

#include <string>
#include <vector>

bool isSafeTextTemplate(const std::string& format, std::size_t textCount);

// The template with its "%s" replaced by the texts in order and "%%" by "%".
// Call only with a safe template.
std::string fillTextTemplate(const std::string& format, const std::vector<std::string>& texts);
