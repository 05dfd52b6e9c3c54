#pragma once
// The caps of ./xml's bad and identity files: one pair of settings for every
// writer of that folder.

#include <string_view>

#include "utility/config/config_access.h"
#include "utility/log/capped_folder.h"

FolderCaps loadBadFileCaps(std::string_view path = kConfigFile);
