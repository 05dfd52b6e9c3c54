#include "service/lists/global_ids.h"

#include <vector>

#include "utility/text/text_split.h"

namespace {

std::string trimIdBlanks(const std::string& text) {
    const char* blanks = "\r\n\t ";
    std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

}  // namespace

void GlobalIdRegistry::loadLocked() {
    if (!ids_.empty()) return;
    for (const std::string& piece : splitText(loadGlobalIds(configPath_), ";", {false, true})) {
        std::string id = trimIdBlanks(piece);
        if (!id.empty()) ids_.insert(id);
    }
}

bool GlobalIdRegistry::registerGlobalId(const std::string& text) {
    std::vector<std::string> fields = splitText(text, "|", {false, true});
    if (fields.size() < 6) return false;
    const std::string id = trimIdBlanks(fields[5]);
    std::lock_guard<std::mutex> guard(lock_);
    loadLocked();
    if (id.empty() || !ids_.insert(id).second) return false;
    std::string all;
    for (const std::string& known : ids_) all += known + ";";
    saveGlobalIds(all, configPath_);
    return true;
}

std::set<std::string> GlobalIdRegistry::ids() {
    std::lock_guard<std::mutex> guard(lock_);
    loadLocked();
    return ids_;
}
