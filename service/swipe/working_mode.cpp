/*
 * Sends the controller the working mode that the configured windows name for the current time of
 * day in UTC+8.
 */
#include "service/swipe/working_mode.h"

#include "service/protocol/command_frames.h"
#include "service/transport/device_sender.h"

namespace tolvane::swipe {

using decision::WorkingModeWindows;
using decision::timeOfDayUtc8;
using decision::workingModeAt;
using protocol::buildWorkingModeFrame;
using transport::kRouteAdminPort;
using transport::sendToDevice;

namespace {
// Controllers listen for commands on this port whatever net/dev-admin-port says.
constexpr int kWorkingModePort = 65534;
}  // namespace

void sendWorkingMode(const ACE_INET_Addr& peer, const WorkingModeWindows& windows, std::time_t now) {
    const int mode = workingModeAt(timeOfDayUtc8(now), windows);
    // -1 from workingModeAt means no window names a mode, so no frame is sent.
    if (mode != -1) sendToDevice(buildWorkingModeFrame(mode), peer, kRouteAdminPort, kWorkingModePort);
}

}  // namespace tolvane::swipe
