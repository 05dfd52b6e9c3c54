#include "service/swipe/used_serials.h"

#include <cstdio>

#include "utility/log/text_file.h"
#include "utility/text/file_name.h"
#include "utility/text/text_split.h"

namespace tolvane::swipe {

using decision::SerialClaims;

SerialClaims::Claim UsedSerials::claim(const std::string& serial) {
    std::lock_guard<std::mutex> guard(lock_);
    if (!loaded_) {
        loaded_ = true;
        if (FILE* file = openFile(path_, "rb")) {
            // Serials are stored as they came, one after the other; a line per
            // serial when the lookup returns one with its line end.
            char line[1024];
            while (std::fgets(line, sizeof line, file)) {
                std::string text = trimText(line);
                if (!text.empty()) used_.insert(text);
            }
            std::fclose(file);
        }
    }
    if (used_.count(serial)) return AlreadyUsed;
    used_.insert(serial);
    // A serial the file does not hold is not claimed: after a restart it
    // would pass again.
    if (!writeTextFile(path_, serial, "ab")) return FileFailed;
    return Claimed;
}

}  // namespace tolvane::swipe
