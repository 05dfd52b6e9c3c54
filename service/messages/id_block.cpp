/*
 * Decodes a controller's identity-card body: checks that it reaches the end of the photo, decodes
 * the text area, appends the tail text up to its NUL and copies out the photo bytes when a number
 * was read.
 */
#include "service/messages/id_block.h"

#include "utility/identity/id_text_fields.h"

namespace tolvane::messages {

bool parseIdBlock(IdFields& fields, std::string_view body, std::string& tail, std::string& photo, bool fixedPositions,
                  int& failedAttempts) {
    photo.clear();
    failedAttempts = 0;
    // failedAttempts is already reset. Example: a 1293-byte body is refused; one of 1294 bytes
    // parses but has no tail, since the tail needs more than 1295 bytes.
    if (body.size() < kIdPhotoOffset + kIdPhotoSize) return false;
    if (!decodeIdTextAttempts(fields, body.substr(kIdHeaderSize, kIdTextAreaSize), fixedPositions, failedAttempts))
        return false;

    if (body.size() > kIdTailOffset) {
        std::string_view rest = body.substr(kIdTailOffset);
        tail += std::string(rest.substr(0, rest.find('\0')));
    }
    // With no number, photo stays cleared.
    if (!fields.idNumber.empty()) photo = std::string(body.substr(kIdPhotoOffset, kIdPhotoSize));
    return true;
}

std::string idDebugText(const IdFields& f) {
    return f.name + " " + f.gender + " " + f.ethnicGroup + " " + f.birthDate + " " + f.idNumber + " " + f.address + " " +
           f.authority + " " + f.validFrom + " " + f.validTo + " " + f.docExtra + "\n";
}

}  // namespace tolvane::messages
