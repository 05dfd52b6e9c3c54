#include "service/antipassback/antiback_state.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "utility/config/ini_store.h"
#include "utility/text/file_name.h"

namespace {

int readValue(const std::string& path, std::string_view section, const std::string& key, int fallback) {
    auto ini = IniStore::instance().load(path);
    if (!ini) return fallback;
    auto value = ini->find(section, key);
    return value ? parseIniInt(*value, fallback) : fallback;
}

}  // namespace

int AntibackFiles::position(const std::string& key) { return readValue(positionsPath(), "pos", key, antiback::kFree); }

int AntibackFiles::remaining(const std::string& key) {
    return readValue(remainingPath(), "remain", key, antiback::kUnlimited);
}

bool AntibackFiles::setPosition(const std::string& key, int value) {
    return IniStore::instance().write(positionsPath(), "pos", key, std::to_string(value));
}

bool AntibackFiles::setRemaining(const std::string& key, int value) {
    return IniStore::instance().write(remainingPath(), "remain", key, std::to_string(value));
}

std::optional<std::string> AntibackFiles::configBlock() const {
    std::ifstream in(configBlockPath(), std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() != antiback::kConfigBlockSize) return std::nullopt;
    return bytes;
}

bool AntibackFiles::keepConfigBlock(std::string_view block) const {
    std::error_code ignored;
    std::filesystem::create_directories(folder_ + "/data", ignored);
    return replaceFileWhole(configBlockPath(), block);
}
