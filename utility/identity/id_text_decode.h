#pragma once
// The decode of an identity text area as the readers call it: each failed
// attempt may keep the raw block in ./xml for a look later.

#include <string_view>

#include "utility/identity/id_text_fields.h"
#include "utility/log/capped_folder.h"

struct IdDecodeOptions {
    bool fixedPositions = true;   // global/2nd-parse-ver = 1
    bool saveBadBlocks = true;    // net/save-bad-package
    int packageSequence = 0;      // names the bad-block files; 0 writes none
    FolderCaps badFileCaps;       // net/max-bad-files, net/max-bad-bytes: ./xml's bad files together
};

// Up to four attempts, the third always space-separated. Each failed attempt
// may leave "./xml/msg-%08d-bad(Parse2ndMsg)-%d.bin" holding `rawBlock`,
// within the caps of ./xml's bad files.
// True when a name and a number were found.
bool decodeIdText(IdFields& fields, std::string_view textArea, std::string_view rawBlock,
                 const IdDecodeOptions& options);

// The files decodeIdText leaves for the first `failedAttempts` attempts.
void saveBadIdBlocks(const IdDecodeOptions& options, std::string_view rawBlock, int failedAttempts);
