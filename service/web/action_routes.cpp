// What an operator does: open a door, reload the lists, push a rights job.
// Each is logged with the account's name.

#include <atomic>
#include <cstdlib>

#include "service/transport/address_text.h"
#include "service/transport/device_sender.h"
#include "service/transport/pending_rights_probe.h"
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

// The registry's row for `device`; nothing when it is not registered.
std::optional<StreamManager::DeviceSeen> registeredDevice(const std::string& device) {
    for (StreamManager::DeviceSeen& seen : StreamManager::instance().devicesSeen())
        if (seen.device == device) return std::move(seen);
    return std::nullopt;
}

// Where a frame for the device goes, as the swipe path answers it: UDP
// devices also at their address, TCP only over their connection. Nothing
// when its address does not parse.
std::optional<transport::ReplyTarget> replyTarget(const StreamManager::DeviceSeen& device, const ConsoleParts& parts) {
    transport::ReplyTarget target;
    if (!transport::parseAddressText(device.address, target.address)) return std::nullopt;
    target.route = device.udp ? transport::kRouteRegisteredOrDirect : transport::kRouteRegistered;
    target.adminPort = parts.deviceAdminPort;
    target.devVersion = parts.devVersion;
    return target;
}

}  // namespace

ReloadOutcome lastConsoleReload() { return {reloadTime.load(), reloadOk.load()}; }

void addActionRoutes(WebRouter& router, const ConsoleParts& parts) {
    router.add("POST", "/api/v1/devices/{id}/open-door", Access::Operator, [parts](const WebRequest& request) {
        const std::string device = utf8ToGbk(request.params.at("id"));
        const std::optional<int> door = doorArgument(request);
        if (!door) return jsonError(400, "door must be a number from 1 to 4", "door");
        const std::optional<StreamManager::DeviceSeen> found = registeredDevice(device);
        if (!found) return jsonError(404, "no such device in the registry", "id");
        const std::optional<transport::ReplyTarget> target = replyTarget(*found, parts);
        if (!target) return jsonError(409, "the device has no address to send to", "id");
        const int sent = transport::sendDoorOpen(*target, *door - 1, parts.openDelayMs);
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

    // The controller fetches its waiting rights job itself once a probe
    // answer says one waits: sent now, that answer spares it the wait for
    // its next connection check.
    router.add("POST", "/api/v1/devices/{id}/push-rights", Access::Operator, [parts](const WebRequest& request) {
        const std::string device = utf8ToGbk(request.params.at("id"));
        const std::optional<StreamManager::DeviceSeen> found = registeredDevice(device);
        if (!found) return jsonError(404, "no such device in the registry", "id");
        if (!transport::rightsPendingFor(found->device))
            return jsonError(409, "no rights job waits for this device", "id");
        const std::optional<transport::ReplyTarget> target = replyTarget(*found, parts);
        if (!target) return jsonError(409, "the device has no address to send to", "id");
        const int sent = transport::sendRightsWaiting(*target);
        logLine("控制台推送权限：用户%s，地址%s，设备%s（%s），%s\n", request.session->name.c_str(),
                request.address.c_str(), device.c_str(), found->address.c_str(), sent >= 0 ? "已发送" : "发送失败");
        if (sent < 0) return jsonError(502, "the rights-waiting answer could not be sent");
        Json::Value body;
        body["device"] = request.params.at("id");
        body["sent"] = true;
        return jsonAnswer(body, 202);
    });
}

}  // namespace tolvane::web
