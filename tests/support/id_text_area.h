#pragma once
// Builds identity text areas (128 UCS-2LE characters, space padded) and
// identity-card bodies for tests.

#include <string>
#include <utility>
#include <vector>

// Each pair: character position and GBK text placed there.
std::string idTextArea(const std::vector<std::pair<int, std::string>>& fields);

// A citizen card with the usual test person.
std::string citizenCardArea(const std::string& gbkName = "张三", char genderCode = '1',
                            const std::string& number = "110101199003071234");

// Header, text area, photo, one byte and the tail text, as a controller sends it.
std::string idCardBody(const std::string& textArea, const std::string& tail);
