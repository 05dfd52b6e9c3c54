/*
 * Reads both caps from the net section, with defaults of 1000 files and 64 MiB; negative values
 * become 0, which means no limit.
 */
#include "utility/log/capped_folder_settings.h"

#include <algorithm>

FolderCaps loadBadFileCaps(std::string_view path) {
    FolderCaps caps;
    caps.maxFiles = std::max(0, readInt("net", "max-bad-files", 1000, path));
    caps.maxBytes = std::max(0, readInt("net", "max-bad-bytes", 64 * 1024 * 1024, path));
    return caps;
}
