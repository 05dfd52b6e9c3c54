#include "service/transport/stream_endpoint.h"

#include <cerrno>

#include "service/transport/reactor_thread.h"
#include "service/transport/receive_pass.h"
#include "service/transport/socket_test_input.h"
#include "utility/log/run_log.h"

namespace tolvane::transport {

using protocol::ReceiveBuffer;

StreamEndpoint::StreamEndpoint(MessageSink* sink, const StreamSettings& streamSettings,
                                 const ReceiveSettings& receiveSettings,
                                 std::shared_ptr<StreamConnections> connections)
    : StreamEndpointBase(streamSettings, std::move(connections)),
      sink_(sink),
      maxEmptyReads_(streamSettings.maxEmptyReads),
      receiveSettings_(receiveSettings) {}

int StreamEndpoint::handle_input(ACE_HANDLE) {
    assertReactorThread();
    // Asked to close from another thread (replaced, or its device moved).
    if (closeRequested()) return -1;
    const int result = receiveRoutine();
    if (result != 0) logLine("Stream_Endpoint::handle_input返回了一个异常的返回值%d\n", result);
    return result;
}

int StreamEndpoint::receiveRoutine() {
    assertReactorThread();
    const std::string& source = peerText();
    logVerbose("网络通信：从地址%s接收数据\n", source.c_str());
    ReceiveBuffer& held = buffer();
    // The framer clears a buffer it cannot finish, so there is room here;
    // a read of zero bytes must only ever mean the end of the stream.
    if (held.freeSpace() == 0) held.clear();
    char bytes[ReceiveBuffer::kCapacity];
    int n = receive(bytes, held.freeSpace(), timeout());
    const int error = errno;
    logVerbose("网络通信：从地址%s接收数据=>收到%d字节\n", source.c_str(), n);

    std::optional<std::string> testInput = socketTestInput(ReceiveBuffer::kCapacity);
    if (testInput) {
        held.assign(*testInput);
        n = static_cast<int>(testInput->size());
    }
    // On a stream zero bytes is the peer's end of file: always an empty read.
    if (n <= 0) {
        ++emptyReads;
        if (emptyReads <= maxEmptyReads_) {
            logLine("未收到任何数据(%d次)\n", emptyReads);
            return 0;
        }
        logLine("未收到任何数据(%d次,err=%d,INT=%d)，关闭通信句柄。对端=%s\n", maxEmptyReads_, error, 4,
                source.c_str());
        return -1;
    }
    if (emptyReads != 0) {
        logLine("未读到数据%d次后恢复正常，收到%d字节\n", emptyReads, n);
        emptyReads = 0;
    }
    if (!testInput) held.append(std::string_view(bytes, static_cast<std::size_t>(n)));
    const std::size_t heldBeforePass = held.count();
    runReceivePass(*this, source, peerAddress(), sink_, receiveSettings_);
    watchPartialMessage(heldBeforePass);
    return 0;
}

void StreamEndpoint::afterMessage(const std::string&) {
    if (sink_) sink_->sendWorkingMode(peerAddress());
}

}  // namespace tolvane::transport
