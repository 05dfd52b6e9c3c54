/*
 * Finds a built-in page file by its exact name and returns its bytes with a content type picked
 * from the name's ending.
 */
#include "service/web/web_assets.h"

namespace tolvane::web {

namespace {

// Only the ending counts: "app.js" gives JavaScript, while "logo.png" or a name with no dot falls
// back to application/octet-stream.
const char* contentTypeOf(std::string_view name) {
    auto endsWith = [&](std::string_view suffix) {
        return name.size() >= suffix.size() && name.substr(name.size() - suffix.size()) == suffix;
    };
    if (endsWith(".html")) return "text/html; charset=utf-8";
    if (endsWith(".js")) return "text/javascript; charset=utf-8";
    if (endsWith(".css")) return "text/css; charset=utf-8";
    return "application/octet-stream";
}

}  // namespace

std::optional<ServedAsset> findWebAsset(std::string_view name) {
    for (const WebAsset& asset : webAssets())
        if (asset.name == name) return ServedAsset{asset.bytes, contentTypeOf(name)};
    return std::nullopt;
}

}  // namespace tolvane::web
