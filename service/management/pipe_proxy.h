#pragma once
// The proxy between management clients and the controllers: one client at a
// time; a request forwards a frame to one connection (direct mode) or to the
// matching devices and returns their answers, or asks for the device list or
// a device id update.
//
// Runs on BizHandler::proxyThread. It reads the registry through its
// snapshot and talks to endpoints through their thread-safe operations; the
// reactor thread fills the endpoints' pipe replies meanwhile.

#include <ace/INET_Addr.h>
#include <functional>
#include <string>

#include "service/management/management_settings.h"
#include "service/management/pipe_messages.h"

namespace tolvane::management {

class PipeProxy {
public:
    PipeProxy(PipeSettings settings, std::function<bool()> running);

    // Serves clients while `running` holds; checks it at least every 200 ms.
    // False when the socket cannot be opened.
    bool run();

    // One connected client: reads its request, answers, and closes it.
    void serveClient(int clientFd);

private:
    struct Counts {
        int sent = 0;
        int answered = 0;
    };
    Counts forward(int clientFd, const PipeRequest& request);
    void sendDirect(const PipeRequest& request);
    void updateDeviceIds(const PipeRequest& request);
    void listDevices(int clientFd, const PipeRequest& request);
    std::string frameDump(std::string_view frame) const;

    PipeSettings settings_;
    std::function<bool()> running_;
};

// Route 3 of the senders: the frame in direct mode to the address, through
// the service's own management socket. The bytes of the frame, or -1 when
// the socket does not answer.
int sendThroughPipe(std::string_view frame, const ACE_INET_Addr& address);

}  // namespace tolvane::management
