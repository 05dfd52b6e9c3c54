#pragma once
// Decoding the 256-byte text area of an identity document (128 UCS-2LE
// characters, space-padded fields) into its fields.

#include <string>
#include <string_view>

#include "utility/identity/id_fields.h"

constexpr std::size_t kIdTextAreaSize = 256;
constexpr std::size_t kIdRawBlockSize = 1294;
constexpr int kIdTextAttempts = 4;

// By fixed character positions: citizen card (kind 0), residence permit of
// Hong Kong, Macau and Taiwan ("J", kind 1), foreign permanent residence card
// ("I", kind 2).
IdFields decodeIdTextFixed(std::string_view textArea);

// By words separated by runs of spaces (older readers).
IdFields decodeIdTextSpaced(std::string_view textArea);

// Up to kIdTextAttempts attempts, the third always space-separated, the
// others by `fixedPositions`. `failedAttempts` gets how many found no name or
// number, the first ones (all of them when none did).
// True when a name and a number were found.
bool decodeIdTextAttempts(IdFields& fields, std::string_view textArea, bool fixedPositions, int& failedAttempts);
