#pragma once

#include <mutex>

#include "service/antipassback/antiback_service.h"
#include "service/transport/dgram_endpoint_base.h"

namespace tolvane::antipassback {

// The UDP endpoint on the anti-passback port. It is not in the registry:
// controllers only ask and are answered at the address they asked from.
//
// Threads: handle_input runs on the reactor thread. lock_ guards service_
// (the card state's read-modify-write) and is held until the answer is
// sent; under it only the state writer's lock and the run log are taken (an
// add or delete waits there for the writer thread, which never takes lock_).
// The service's writer thread starts with the endpoint and ends in its
// destructor, after writing the last changes.
class AntibackEndpoint : public transport::DgramEndpointBase {
public:
    AntibackEndpoint(unsigned short port, AntibackSettings settings = loadAntibackSettings(),
                      std::string folder = ".");

    int handle_input(ACE_HANDLE handle) override;

private:
    std::mutex lock_;
    AntibackService service_;
};

}  // namespace tolvane::antipassback
