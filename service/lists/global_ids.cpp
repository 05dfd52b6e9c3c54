#include "service/lists/global_ids.h"

#include <ctime>
#include <vector>

#include "utility/log/run_log.h"
#include "utility/text/charset.h"
#include "utility/text/printable_text.h"
#include "utility/text/text_split.h"

namespace tolvane::lists {

namespace {

constexpr std::size_t kLongestId = 64;

// The settings file may be UTF-8 (edited by hand, or made so by an earlier
// id), and then only text that converts there and back can be written.
bool isStorableText(const std::string& id) { return utf8ToGbk(gbkToUtf8(id)) == id; }

}  // namespace

void GlobalIdRegistry::loadLocked() {
    if (!ids_.empty()) return;
    for (const std::string& piece : splitText(loadGlobalIds(configPath_), ";", {false, true})) {
        std::string id = trimText(piece, kLineBlanks);
        if (!id.empty()) ids_.insert(id);
    }
}

bool GlobalIdRegistry::registerGlobalId(const std::string& text) {
    std::vector<std::string> fields = splitText(text, "|", {false, true});
    if (fields.size() < 6) return false;
    // Line blanks only: an id with another control byte at an edge is
    // refused below, not cut to a different id.
    const std::string id = trimText(fields[5], kLineBlanks);
    if (id.empty()) return false;
    long heldBack = 0;
    if (!isPlainDeviceName(id, kLongestId, ";|")) {
        if (badIdLog_.allow(std::time(nullptr), heldBack))
            logLine("错误：全局编号不是合法名称，忽略：%s（此前另有%ld个未记录）\n", printableText(id).c_str(), heldBack);
        return false;
    }
    // The file holds the whole list: an id it cannot take would make every
    // later write fail, so it is refused before it joins the list.
    if (!isStorableText(id)) {
        if (badIdLog_.allow(std::time(nullptr), heldBack))
            logLine("错误：全局编号不是GBK文本，不能写入配置文件，忽略：%s（此前另有%ld个未记录）\n",
                    printableText(id).c_str(), heldBack);
        return false;
    }
    std::lock_guard<std::mutex> guard(lock_);
    loadLocked();
    if (ids_.count(id)) return false;
    if (ids_.size() >= maxIds_) {
        if (fullLog_.allow(std::time(nullptr), heldBack))
            logLine("错误：全局编号已达上限%d个（common/max-global-ids），忽略：%s（此前另有%ld个未记录）\n",
                    static_cast<int>(maxIds_), printableText(id).c_str(), heldBack);
        return false;
    }
    ids_.insert(id);
    std::string all;
    for (const std::string& known : ids_) all += known + ";";
    // Kept only once stored, so memory and file never part; the controller
    // announces it again at its next check.
    if (!saveGlobalIds(all, configPath_)) {
        ids_.erase(id);
        if (writeFailLog_.allow(std::time(nullptr), heldBack))
            logLine("错误：全局编号写入配置文件失败（app2/globalIds），忽略：%s（此前另有%ld个未记录）\n",
                    printableText(id).c_str(), heldBack);
        return false;
    }
    return true;
}

std::set<std::string> GlobalIdRegistry::ids() {
    std::lock_guard<std::mutex> guard(lock_);
    loadLocked();
    return ids_;
}

}  // namespace tolvane::lists
