#pragma once
// Texts for the numeric codes controllers report, and card-number rendering.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Controller verification result; unknown codes give "未知".
std::string resultText(std::string_view code);
std::string resultText(long code);
// The same result as an English token ("ok", "time_window", "not_in_list",
// ...); unknown codes give "unknown".
const char* resultCode(std::string_view code);
// Every token resultCode gives, each once.
std::vector<std::string> allResultCodes();

// Record type: 0, 1, 2, 3, 255, else "未知类型".
std::string recordTypeText(std::string_view code);

// Log kind, space-padded to 16 bytes.
const std::string& logKindText(std::string_view code);

// Command or request source of an operation log, by the low 8 bits; empty
// when not listed.
std::string operationText(long code);

// A card number carried as two 32-bit halves.
std::string renderCardNumber(std::uint32_t high, std::uint32_t low, bool plainDecimal, bool forceLong);

// Check character of an 18-character identity number (ISO 7064 MOD 11-2)
// from its first 17 digits; '\0' when they are not 17 digits.
char identityCheckCharacter(std::string_view first17Digits);
