// The page app: index.html at "/" and the files it loads, from the binary.

#include "service/web/web_assets.h"
#include "service/web/web_console.h"

namespace tolvane::web {

// Each embedded asset gets its own Viewer route, so every page file needs a session; index.html is
// served at "/" and not at "/index.html".
void addPageRoutes(WebRouter& router) {
    for (const WebAsset& asset : webAssets()) {
        const std::string path = asset.name == "index.html" ? "/" : "/" + asset.name;
        router.add("GET", path, Access::Viewer, [name = asset.name](const WebRequest&) {
            const std::optional<ServedAsset> served = findWebAsset(name);
            WebResponse response;
            response.contentType = served->contentType;
            response.body = std::string(served->bytes);
            // No inline script or style is allowed here, unlike the login page; no-cache makes the
            // browser revalidate each file.
            response.headers.push_back({"Content-Security-Policy", "default-src 'self'; img-src 'self'"});
            response.headers.push_back({"Cache-Control", "no-cache"});
            return response;
        });
    }
}

}  // namespace tolvane::web
