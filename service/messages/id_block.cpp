#include "service/messages/id_block.h"

#include "utility/identity/id_text_decode.h"
#include "utility/log/text_file.h"

namespace {

void writeDebugTextFile(const IdFields& f) {
    const std::string text = f.name + " " + f.gender + " " + f.ethnicGroup + " " + f.birthDate + " " + f.idNumber +
                             " " + f.address + " " + f.authority + " " + f.validFrom + " " + f.validTo + " " +
                             f.docExtra + "\n";
    writeTextFile("./id.txt", text, "w");
}

}  // namespace

int parseIdBlock(IdFields& fields, std::string_view body, std::string& tail, std::string& photo,
                 const IdBlockSettings& settings, int messageSequence) {
    photo.clear();
    if (body.size() < kIdPhotoOffset + kIdPhotoSize) return -1;
    IdDecodeOptions options;
    options.fixedPositions = settings.fixedPositions;
    options.saveBadBlocks = settings.saveBadBlocks;
    options.badFileCaps = settings.badFileCaps;
    options.packageSequence = messageSequence;
    if (decodeIdText(fields, body.substr(kIdHeaderSize, kIdTextAreaSize), body.substr(0, kIdRawBlockSize), options) != 0)
        return -1;

    if (body.size() > kIdTailOffset) {
        std::string_view rest = body.substr(kIdTailOffset);
        tail += std::string(rest.substr(0, rest.find('\0')));
    }
    if (!fields.idNumber.empty()) photo = std::string(body.substr(kIdPhotoOffset, kIdPhotoSize));
    if (settings.debugTextFile) writeDebugTextFile(fields);
    return 0;
}
