// What an operator does: open a door, reload the lists, push a rights job.
// Each is logged with the account's name.

#include <atomic>
#include <cstdlib>

#include "service/transport/address_text.h"
#include "service/transport/device_sender.h"
#include "service/transport/stream_manager.h"
#include "service/web/web_console.h"
#include "utility/log/run_log.h"
#include "utility/text/charset.h"

namespace tolvane::web {

using transport::StreamManager;

namespace {

std::atomic<std::time_t> reloadTime{0};
std::atomic<bool> reloadOk{false};

// The 1-based door of a "door" argument; nothing when it is no number from 1 to 4.
std::optional<int> doorArgument(const WebRequest& request) {
    const auto door = request.query.find("door");
    if (door == request.query.end()) return 1;
    char* end = nullptr;
    const long value = std::strtol(door->second.c_str(), &end, 10);
    if (door->second.empty() || *end != '\0' || value < 1 || value > 4) return std::nullopt;
    return static_cast<int>(value);
}

}  // namespace

ReloadOutcome lastConsoleReload() { return {reloadTime.load(), reloadOk.load()}; }

void addActionRoutes(WebRouter& router, const ConsoleParts& parts) {
    router.add("POST", "/api/v1/devices/{id}/open-door", Access::Operator, [parts](const WebRequest& request) {
        const std::string device = utf8ToGbk(request.params.at("id"));
        const std::optional<int> door = doorArgument(request);
        if (!door) return jsonError(400, "door must be a number from 1 to 4", "door");
        std::optional<StreamManager::DeviceSeen> found;
        for (StreamManager::DeviceSeen& seen : StreamManager::instance().devicesSeen())
            if (seen.device == device) found = std::move(seen);
        if (!found) return jsonError(404, "no such device in the registry", "id");
        transport::ReplyTarget target;
        if (!transport::parseAddressText(found->address, target.address))
            return jsonError(409, "the device has no address to send to", "id");
        // As the swipe path answers: UDP devices also at their address, TCP only over their connection.
        target.route = found->udp ? transport::kRouteRegisteredOrDirect : transport::kRouteRegistered;
        target.adminPort = parts.deviceAdminPort;
        target.devVersion = parts.devVersion;
        const int sent = transport::sendDoorOpen(target, *door - 1, parts.openDelayMs);
        logLine("控制台开门：用户%s，地址%s，设备%s（%s），门%d，%s\n", request.session->name.c_str(),
                request.address.c_str(), device.c_str(), found->address.c_str(), *door, sent >= 0 ? "已发送" : "发送失败");
        if (sent < 0) return jsonError(502, "the door-open frame could not be sent");
        Json::Value body;
        body["device"] = request.params.at("id");
        body["door"] = *door;
        body["sent"] = true;
        return jsonAnswer(body);
    });

    router.add("POST", "/api/v1/lists/reload", Access::Operator, [parts](const WebRequest& request) {
        logLine("控制台重新加载名单：用户%s，地址%s\n", request.session->name.c_str(), request.address.c_str());
        const bool ok = parts.reloader.reloadLists();
        reloadTime = std::time(nullptr);
        reloadOk = ok;
        logLine("控制台重新加载名单%s\n", ok ? "完成" : "失败");
        Json::Value body;
        body["ok"] = ok;
        for (lists::ListStore::Kind kind : {lists::ListStore::White, lists::ListStore::Black})
            body[kind == lists::ListStore::White ? "white_entries" : "black_entries"] =
                static_cast<Json::UInt64>(parts.lists.newestSize(kind));
        return jsonAnswer(body, ok ? 200 : 500);
    });

    // The controller fetches its waiting rights job itself, after the
    // answer to its next connection check says one waits; the host has no
    // frame that makes it ask now.
    router.add("POST", "/api/v1/devices/{id}/push-rights", Access::Operator, [](const WebRequest& request) {
        logLine("控制台推送权限（未实现）：用户%s，地址%s，设备%s\n", request.session->name.c_str(),
                request.address.c_str(), utf8ToGbk(request.params.at("id")).c_str());
        return jsonError(501, "not implemented: the controller fetches its waiting rights job at its next "
                              "connection check");
    });
}

}  // namespace tolvane::web
