#pragma once
// Where a record's photo is on disk. Photos live in ./img (written by the
// service) or, copied out of the database by the last query, in ./tmp.
// Raw ".wlt" photos are decoded into a bitmap beside them, one at a time.
//
// Threads: the dialog's thread and the export's worker; decoding holds the
// process's decoding lock (PhotoDecoder).

#include <optional>
#include <string>

struct PhotoSettings {
    int parseImage = 1;        // 0: photos are raw ".wlt" and decoded here
    bool convertImage = true;  // photos are shown as ".jpg", else ".bmp"
};

// The bitmap decoded from a raw photo, or nothing when the file is no raw
// photo or the decoder fails. This is the one place raw photos reach GetBmp.
std::optional<std::string> decodedPhotoPath(const std::string& wltPath);

// False when raw photos must be decoded but the decoder library cannot be
// loaded.
bool photoDecoderAvailable(const PhotoSettings& settings);

// The photo of an identity number made sure of: decoded from its ".wlt" when
// photos are raw and the bitmap is missing, converted to ".jpg" when photos
// are shown as JPEG. Tries ./img first, then ./tmp. Empty when there is none
// or the number cannot name a file.
std::string recordPhotoPath(const std::string& number, const PhotoSettings& settings);
