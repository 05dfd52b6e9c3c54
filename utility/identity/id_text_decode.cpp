/*
 * Runs the decode attempts, then keeps the raw block once for each attempt that failed. A card
 * that decodes on its third attempt leaves two files, numbered 1 and 2.
 */
#include "utility/identity/id_text_decode.h"

#include <cstdio>

bool decodeIdText(IdFields& fields, std::string_view textArea, std::string_view rawBlock,
                 const IdDecodeOptions& options) {
    int failedAttempts = 0;
    const bool decoded = decodeIdTextAttempts(fields, textArea, options.fixedPositions, failedAttempts);
    saveBadIdBlocks(options, rawBlock, failedAttempts);
    return decoded;
}

void saveBadIdBlocks(const IdDecodeOptions& options, std::string_view rawBlock, int failedAttempts) {
    if (!options.saveBadBlocks || options.packageSequence == 0) return;
    for (int attempt = 1; attempt <= failedAttempts; ++attempt) {
        char name[80];
        std::snprintf(name, sizeof name, "msg-%08d-bad(Parse2ndMsg)-%d.bin", options.packageSequence, attempt);
        // Each file holds at most the first kIdRawBlockSize bytes of the block; a shorter block is
        // written whole, because substr stops at its end.
        CappedFolder::badFiles("./xml").write(name, rawBlock.substr(0, kIdRawBlockSize), options.badFileCaps);
    }
}
