/*
 * Turns the UCS-2LE text area of an identity card into IdFields, either by fixed character
 * positions or by words separated by spaces. Both paths first widen the area into characters,
 * stopping at a NUL, and then convert them to GBK. In the fixed layout each field is cut at its
 * first space and within a byte limit that never splits a double-byte character.
 * decodeIdTextAttempts picks the path for each attempt and stops at the first result that holds a
 * name and an ID number.
 */
#include "utility/identity/id_text_fields.h"

#include <vector>

#include "utility/tables/identity_tables.h"
#include "utility/text/charset.h"

namespace {

// Only the first 128 characters of a longer area are read.
constexpr std::size_t kChars = kIdTextAreaSize / 2;

// The characters of the area, ending at the first NUL character.
std::u16string wideArea(std::string_view area) {
    std::u16string wide;
    // Each character is two bytes, low byte first, so bytes 0x2D 0x4E give 0x4E2D. An odd trailing
    // byte is ignored.
    for (std::size_t i = 0; i + 1 < area.size() && i / 2 < kChars; i += 2) {
        char16_t c = static_cast<char16_t>(static_cast<unsigned char>(area[i]) |
                                           static_cast<unsigned char>(area[i + 1]) << 8);
        if (c == 0) break;
        wide.push_back(c);
    }
    return wide;
}

// GBK text of the characters from `position` on. Characters GBK lacks become
// "?", so a rare character in a name does not lose the whole card.
std::string gbkFrom(const std::u16string& wide, std::size_t position) {
    if (position >= wide.size()) return std::string();
    std::u16string rest = wide.substr(position);
    std::string bytes(rest.size() * 2, '\0');
    for (std::size_t i = 0; i < rest.size(); ++i) {
        bytes[2 * i] = static_cast<char>(rest[i] & 0xFF);
        bytes[2 * i + 1] = static_cast<char>(rest[i] >> 8);
    }
    return *convertCharset(bytes, "UTF-16LE", "GBK", InvalidInput::Substitute);
}

// Bytes up to the first space or `limit`, never splitting a double-byte character.
std::string takeField(const std::string& gbk, std::size_t limit) {
    std::size_t end = 0;
    while (end < gbk.size() && gbk[end] != ' ') {
        // A byte of 0x81 or more starts a double-byte pair unless it is the last byte. With limit
        // 3 over a 4-byte, two-character name, only the first 2 bytes are kept, because the second
        // pair would end at byte 4.
        std::size_t width = static_cast<unsigned char>(gbk[end]) >= 0x81 && end + 1 < gbk.size() ? 2 : 1;
        if (end + width > limit) break;
        end += width;
    }
    return gbk.substr(0, end);
}

// `position` counts characters of the area, while `limit` counts bytes of the GBK text.
std::string field(const std::u16string& wide, std::size_t position, std::size_t limit) {
    return takeField(gbkFrom(wide, position), limit);
}

std::string genderOf(const std::u16string& wide, std::size_t position) {
    // Any mark other than '1' gives the female value, and so does a missing character.
    return position < wide.size() && wide[position] == u'1' ? "男" : "女";
}

std::string joinExtra(const char* kind, const std::string& value) { return std::string(kind) + "$" + value; }

// Keeps at most width minus one bytes, as IdFields requires; the count is in bytes, not
// characters.
std::string cut(std::string text, std::size_t width) {
    if (text.size() > width - 1) text.resize(width - 1);
    return text;
}

}  // namespace

IdFields decodeIdTextFixed(std::string_view area) {
    const std::u16string wide = wideArea(area);
    IdFields f;
    // Character 124 marks the card kind, and an area of 124 characters or fewer is read as a
    // citizen card.
    const char16_t typeMark = wide.size() > 124 ? wide[124] : u'\0';
    const int kind = typeMark == u'J' ? 1 : typeMark == u'I' ? 2 : 0;

    if (kind == 2) {
        // On this card the English name goes only into docExtra; the name field takes the text at
        // character 79.
        const std::string englishName = field(wide, 0, 60);
        f.gender = genderOf(wide, 60);
        f.idNumber = field(wide, 61, 15);
        f.ethnicGroup = nationalityName(field(wide, 76, 3));
        f.name = field(wide, 79, 15);
        f.validFrom = field(wide, 94, 8);
        f.validTo = field(wide, 102, 8);
        f.birthDate = field(wide, 110, 8);
        f.docExtra = joinExtra("永居证", englishName);
    } else {
        f.name = field(wide, 0, 30);
        // The name occupies characters 0 to 14, up to 30 GBK bytes, and gender is character 15.
        f.gender = genderOf(wide, 15);
        // Kind 1 carries no ethnic code, so its ethnicGroup stays empty.
        if (kind == 0) f.ethnicGroup = ethnicName(field(wide, 16, 2));
        f.birthDate = field(wide, 18, 8);
        f.address = field(wide, 26, 70);
        f.idNumber = field(wide, 61, 18);
        f.authority = field(wide, 79, 30);
        f.validFrom = field(wide, 94, 8);
        f.validTo = field(wide, 102, 8);
        f.docExtra = kind == 0 ? joinExtra("身份证", field(wide, 110, 72)) : joinExtra("港澳台居住证", field(wide, 110, 9));
    }
    // Only these two fields are cut to their widths here; the others are bounded by the limits
    // passed to field() above.
    f.docExtra = cut(f.docExtra, IdFields::kExtraWidth);
    f.ethnicGroup = cut(f.ethnicGroup, IdFields::kEthnicWidth);
    return f;
}

IdFields decodeIdTextSpaced(std::string_view area) {
    // Words are maximal runs of non-space bytes, so "A  B" gives "A" and "B".
    const std::string text = gbkFrom(wideArea(area), 0);
    std::vector<std::string> words;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t start = text.find_first_not_of(' ', at);
        if (start == std::string::npos) break;
        std::size_t end = text.find(' ', start);
        if (end == std::string::npos) end = text.size();
        words.push_back(text.substr(start, end - start));
        at = end;
    }
    auto word = [&](std::size_t i) { return i < words.size() ? words[i] : std::string(); };
    auto part = [](const std::string& w, std::size_t from, std::size_t n) {
        return from < w.size() ? w.substr(from, n) : std::string();
    };

    IdFields f;
    f.name = cut(word(0), IdFields::kNameWidth);
    // gender, ethnic code, birth date and address follow each other unpadded
    const std::string details = word(1);
    if (!details.empty()) {
        f.gender = details[0] == '1' ? "男" : "女";
        // The details word runs gender digit, two-digit ethnic code, eight-digit birth date, then
        // address. For example, "101198001" gives gender '1', code "01" and birth date "19800101".
        f.ethnicGroup = ethnicName(part(details, 1, 2));
    }
    f.birthDate = part(details, 3, 8);
    f.address = cut(part(details, 11, 128), IdFields::kAddressWidth);
    f.idNumber = part(word(2), 0, 18);
    f.authority = cut(word(3), IdFields::kAuthorityWidth);
    // Word 4 holds both dates run together: the first 8 bytes are valid-from and the next 8 are
    // valid-to.
    f.validFrom = part(word(4), 0, 8);
    f.validTo = part(word(4), 8, 8);
    return f;
}

bool decodeIdTextAttempts(IdFields& fields, std::string_view textArea, bool fixedPositions, int& failedAttempts) {
    // When the loop ends early, failedAttempts holds the number of failures before the successful
    // attempt; it reaches kIdTextAttempts when none succeeds.
    for (failedAttempts = 0; failedAttempts < kIdTextAttempts; ++failedAttempts) {
        // With fixedPositions, attempts 0, 1 and 3 use fixed positions and attempt 2 splits by
        // spaces; without it, every attempt splits by spaces.
        const bool spaced = !fixedPositions || failedAttempts == 2;
        fields = spaced ? decodeIdTextSpaced(textArea) : decodeIdTextFixed(textArea);
        if (fields.decoded()) return true;
    }
    return false;
}
