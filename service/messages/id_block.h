#pragma once
// The identity-card body from a controller: a 14-byte reader header, the
// 256-byte text area, the 1024-byte encoded photo, one byte, and a text tail
// in the "|"-separated form.

#include <string>
#include <string_view>

#include "utility/identity/id_fields.h"

namespace tolvane::messages {

constexpr std::size_t kIdHeaderSize = 14;
constexpr std::size_t kIdPhotoOffset = 270;
constexpr std::size_t kIdPhotoSize = 1024;
constexpr std::size_t kIdTailOffset = 1295;

// Decodes the text area (`fixedPositions`: see decodeIdTextAttempts); on
// success appends the tail text (up to NUL) to `tail`, sets `photo` to the
// encoded photo of a card with a number, empty otherwise (the caller has it
// decoded: the parse names no photo files). `failedAttempts` gets how many
// decode attempts failed, for the caller to keep the block. False when no
// name or number could be read.
bool parseIdBlock(IdFields& fields, std::string_view body, std::string& tail, std::string& photo, bool fixedPositions,
                  int& failedAttempts);

// The fields in one line, as ./id.txt shows the last card read.
std::string idDebugText(const IdFields& fields);

}  // namespace tolvane::messages
