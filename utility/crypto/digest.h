#pragma once

#include <string>
#include <string_view>

// MD5 as 32 lowercase hexadecimal digits.
std::string md5Hex(std::string_view bytes);

// Standard Base64 with "=" padding.
std::string base64Encode(std::string_view bytes);
