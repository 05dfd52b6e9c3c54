/*
 * Builds identity text areas of 128 UTF-16 code units, padded with spaces, with each field written
 * at its position and cut off at the end. Each unit is then stored low byte first. The card body
 * wraps that area between a 14-byte header, a 1024-byte photo and a NUL-ended tail.
 */
#include "tests/support/id_text_area.h"

#include "utility/text/charset.h"

std::string idTextArea(const std::vector<std::pair<int, std::string>>& fields) {
    std::u16string wide(128, u' ');
    for (const auto& [position, text] : fields) {
        std::u16string value = toWide(text);
        // Text running past unit 127 is dropped rather than growing the area.
        for (std::size_t i = 0; i < value.size() && position + i < wide.size(); ++i) wide[position + i] = value[i];
    }
    std::string bytes;
    for (char16_t c : wide) {
        // Low byte first, so the area is always 256 bytes.
        bytes.push_back(static_cast<char>(c & 0xFF));
        bytes.push_back(static_cast<char>(c >> 8));
    }
    return bytes;
}

std::string citizenCardArea(const std::string& gbkName, char genderCode, const std::string& number) {
    return idTextArea({{0, gbkName},
                       {15, std::string(1, genderCode)},
                       {16, "01"},
                       {18, "19900307"},
                       {26, "北京市东城区某街1号"},
                       {61, number},
                       {79, "北京市公安局"},
                       {94, "20200101"},
                       {102, "20400101"}});
}

std::string idCardBody(const std::string& textArea, const std::string& tail) {
    // Body size is 14 + 256 + 1024 + 1 + tail + 1; with a 10-byte tail that is 1306.
    std::string body(14, 'H');
    body += textArea;
    body += std::string(1024, 'P');
    body += '\0';
    body += tail;
    body += '\0';
    return body;
}
