/*
 * Receive path of the service-port UDP endpoint, run on the reactor thread. handle_input reads one
 * datagram into lastDatagram_ and passes its source on to handleDatagram. handleDatagram registers
 * this endpoint under the source's address text, appends the bytes to that source's buffer, then
 * runs the receive pass.
 */
#include "service/transport/dgram_endpoint.h"

#include <ace/Log_Msg.h>

#include "service/transport/address_text.h"
#include "service/transport/reactor_thread.h"
#include "service/transport/receive_pass.h"
#include "service/transport/stream_manager.h"

namespace tolvane::transport {

int DgramEndpoint::handle_input(ACE_HANDLE) {
    assertReactorThread();
    ACE_INET_Addr source;
    ssize_t n = receiveDatagram(source);
    // A failed read is logged and 0 returned, so the reactor keeps the endpoint registered.
    if (n < 0) {
        ACE_ERROR((LM_ERROR, "%p\n", "handle_input"));
        return 0;
    }
    handleDatagram(source, lastDatagram_);
    return 0;
}

void DgramEndpoint::handleDatagram(const ACE_INET_Addr& source, std::string_view bytes) {
    assertReactorThread();
    const std::string sourceText = addressText(source);
    StreamManager& registry = StreamManager::instance();
    // Registers when this endpoint first sees the source, or when the registry has lost its entry.
    if (rememberSource(sourceText) || !registry.contains(sourceText)) {
        rememberSource(sourceText);
        registry.add(sourceText, EndpointRef::share(this));
    }
    appendReceived(sourceText, bytes);
    runReceivePass(*this, sourceText, source, sink_, settings_);
}

}  // namespace tolvane::transport
