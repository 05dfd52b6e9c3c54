#pragma once
// Decoding the 256-byte text area of an identity document (128 UCS-2LE
// characters, space-padded fields) into its fields.

#include <string>
#include <string_view>

#include "utility/identity/id_fields.h"
#include "utility/log/capped_folder.h"

constexpr std::size_t kIdTextAreaSize = 256;
constexpr std::size_t kIdRawBlockSize = 1294;

// By fixed character positions: citizen card (kind 0), residence permit of
// Hong Kong, Macau and Taiwan ("J", kind 1), foreign permanent residence card
// ("I", kind 2).
IdFields decodeIdTextFixed(std::string_view textArea);

// By words separated by runs of spaces (older readers).
IdFields decodeIdTextSpaced(std::string_view textArea);

struct IdDecodeOptions {
    bool fixedPositions = true;   // global/2nd-parse-ver = 1
    bool saveBadBlocks = true;    // net/save-bad-package
    int packageSequence = 0;      // names the bad-block files; 0 writes none
    FolderCaps badFileCaps;       // net/max-bad-files, net/max-bad-bytes: ./xml's bad files together
};

// Up to four attempts, the third always space-separated. Each failed attempt
// may leave "./xml/msg-%08d-bad(Parse2ndMsg)-%d.bin" holding `rawBlock`,
// within the caps of ./xml's bad files.
// Returns 0 when a name and a number were found, else -1.
int decodeIdText(IdFields& fields, std::string_view textArea, std::string_view rawBlock,
                 const IdDecodeOptions& options);
