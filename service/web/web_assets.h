#pragma once
// The page app's files (service/web/assets), built into the binary so the
// console needs nothing beside the service: no CDN, no files to install.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::web {

struct WebAsset {
    std::string name;        // "index.html", "app.js", ...
    std::string_view bytes;  // as the file holds them (UTF-8)
};

const std::vector<WebAsset>& webAssets();

// The asset of that name and its content type; none for another name.
struct ServedAsset {
    std::string_view bytes;
    const char* contentType;
};
std::optional<ServedAsset> findWebAsset(std::string_view name);

}  // namespace tolvane::web
