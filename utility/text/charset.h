#pragma once
// Conversions between the charsets the system meets: GBK inside, UTF-8 on the
// console, in file names and towards web services, UCS-2/UTF-16 in identity
// card data.

#include <optional>
#include <string>
#include <string_view>

enum class InvalidInput {
    Fail,        // give up and report failure
    Substitute,  // put '?' for each unconvertible unit and go on
};

// Converts `input` between two iconv charset names ("GBK", "UTF-8",
// "UCS-2LE", "UTF-16LE"). Returns nothing when the input cannot be converted
// and `policy` is Fail.
std::optional<std::string> convertCharset(std::string_view input, const char* from, const char* to,
                                          InvalidInput policy);

std::string gbkToUtf8(std::string_view gbk);
std::string utf8ToGbk(std::string_view utf8);

bool isValidUtf8(std::string_view bytes);
bool hasNonAscii(std::string_view bytes);

enum class LocalCodepage { Gbk, Utf8 };

// Local text to UTF-16 (host byte order). Unconvertible bytes become '?'.
std::u16string toWide(std::string_view local, LocalCodepage codepage = LocalCodepage::Gbk);

// UTF-16 to local text that must fit into `bufferLength` bytes including the
// terminating zero. On failure the error is logged with a dump of the first
// bytes and the result is empty.
std::string toLocal(const std::u16string& wide, std::size_t bufferLength,
                    LocalCodepage codepage = LocalCodepage::Gbk);
