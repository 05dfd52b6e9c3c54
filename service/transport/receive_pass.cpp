/*
 * Drains the bytes waiting from one source, on the reactor thread. runReceivePass calls
 * takeMessage again and again, and each call asks the framer for the next step and acts on its
 * kind. A probe gets a one-byte answer, a response frame goes to the pipe replies, and junk is
 * counted and logged. A whole message goes through handOn, which numbers it, logs it, registers a
 * device it announces, may save it, and passes it to the sink. The pass ends when takeMessage
 * reports an empty or waiting buffer, and the endpoint's afterReceivePass then closes it.
 */
#include "service/transport/receive_pass.h"

#include <cstdio>
#include <ctime>

#include "service/observe/failure_counts.h"
#include "service/protocol/envelope.h"
#include "service/protocol/frame_splitter.h"
#include "service/transport/message_sequence.h"
#include "service/transport/pending_rights_probe.h"
#include "service/transport/reactor_thread.h"
#include "service/transport/stream_manager.h"
#include "utility/log/hex_dump.h"
#include "utility/log/log_throttle.h"
#include "utility/log/repeat_summary.h"
#include "utility/log/run_log.h"
#include "utility/log/text_file.h"
#include "utility/text/file_name.h"
#include "utility/text/printable_text.h"
#include "utility/text/text_split.h"

namespace tolvane::transport {

using protocol::FrameStep;
using protocol::ReceiveBuffer;
using protocol::kConnectionCheck;
using protocol::kResponseFrameLimit;
using protocol::parseEnvelope;
using protocol::takeFrame;

namespace {

// Anyone on the network can send junk: the same complaint is not written per datagram.
RepeatSummary unparseableMessages("网络通信：无法解析消息");

// Bytes thrown away because no message could be cut from them.
void countUnparseable() { observe::failureCounts().badMessage(observe::BadMessageKind::Unparseable); }

void answerProbe(SocketBase& endpoint, const std::string& sourceText, const ACE_INET_Addr& source) {
    logLine("-------------------------同步消息--------------------------\n");
    // The device this source announced (empty when none) decides whether rights are pending; the
    // single answer byte goes back to the same source address.
    const bool pending = rightsPendingFor(endpoint.deviceIdOf(sourceText));
    logLine("连接检查-单字节%s\n", pending ? "-软件服务检查到有权限要同步" : "");
    const char answer = probeAnswer(pending);
    endpoint.send(&answer, 1, &source);
    logLine("-----------------------------------------------------------\n");
}

void reportOversizedExtension(const FrameStep& step) {
    logLine("错误(ERROR)：扩展信息长度检测失败。长度=%ld\n", step.oversizedExtensionLength);
    logLine("%s", hexDump(step.extensionHead.data(), static_cast<int>(step.extensionHead.size())).c_str());
    logLine("%s", hexDump(step.extensionText.data(), static_cast<int>(step.extensionText.size())).c_str());
}

// A connection check names its device in field 5 and its short id in field 0.
void registerAnnouncedDevice(SocketBase& endpoint, const std::string& sourceText, const std::string& message) {
    auto envelope = parseEnvelope(message);
    if (!envelope || envelope->kind != kConnectionCheck) return;
    std::vector<std::string> fields = splitText(envelope->body, "|", {false, true});
    // Fewer than six fields, or an empty device field, leaves nothing to register.
    if (fields.size() <= 5 || fields[5].empty()) return;
    // The names come from the network and end up in files and the settings.
    if (!isPlainDeviceName(fields[5]) || (!fields[0].empty() && !isPlainDeviceName(fields[0]))) {
        // Static, so one throttle is shared by every rejected name across calls; the count it
        // hands back goes into the logged line.
        static LogThrottle badNames;
        long heldBack = 0;
        if (badNames.allow(std::time(nullptr), heldBack))
            logLine("网络通信：设备编号不是合法名称，不登记：%s|%s（此前另有%ld个未记录）\n",
                    printableText(fields[0]).c_str(), printableText(fields[5]).c_str(), heldBack);
        return;
    }
    // share adds a reference, so the registry keeps the endpoint alive after this call returns.
    StreamManager::instance().registerDevice(EndpointRef::share(&endpoint), sourceText, fields[5], fields[0]);
}

void savePackage(int sequence, const std::string& message) {
    makeDirectory("./xml");
    char path[64];
    // Eight zero-padded digits: message 42 is saved as ./xml/msg-00000042.bin, so the names sort
    // in receive order.
    std::snprintf(path, sizeof path, "./xml/msg-%08d.bin", sequence);
    writeTextFile(path, message, "wb");
}

void handOn(SocketBase& endpoint, const std::string& sourceText, const ACE_INET_Addr& source, MessageSink* sink,
            FrameStep& step, const ReceiveSettings& settings) {
    if (step.oversizedExtensionLength >= 0) reportOversizedExtension(step);
    // The number is taken before the sink is asked about room, so a message the sink then drops
    // still uses up a number.
    const int sequence = nextMessageSequence();
    // At most 127 characters; this short text is used for the room check and for the queued
    // message, while registration and afterMessage get the full text.
    const std::string queuedSource = sourceText.substr(0, 127);
    // A flood's dropped messages are summed up by the queue's own line.
    if (!sink || sink->hasRoomFor(queuedSource, step.bytes.size()))
        logLine("网络通信：第%d个网络消息包：(len=%d)\n", sequence, static_cast<int>(step.bytes.size()));
    registerAnnouncedDevice(endpoint, sourceText, step.bytes);
    if (settings.savePackages) savePackage(sequence, step.bytes);

    // Registration and saving read step.bytes, so they must come before the bytes are moved into
    // the message below.
    auto message = std::make_unique<QueuedMessage>();
    message->data = std::move(step.bytes);
    message->sourceText = queuedSource;
    message->source = source;
    message->fromUdp = endpoint.isUdp();
    message->fromHttp = step.fromHttp;
    message->sequence = sequence;
    message->receivedAt = std::chrono::steady_clock::now();
    if (sink) {
        sink->dispatch(std::move(message));
    } else {
        logLine("网络通信：入队消息失败(ERROR)\n");
    }
    // Runs even when no sink took the message; a TCP connection uses it to have the sink send the
    // working mode.
    endpoint.afterMessage(sourceText);
}

}  // namespace

// Probe steps loop back for another frame, and every other kind returns after one action. The
// result is 1 for no buffer, Empty or NeedMore, and 0 for everything else.
int takeMessage(SocketBase& endpoint, const std::string& sourceText, const ACE_INET_Addr& source,
                MessageSink* sink, const ReceiveSettings& settings, bool nested) {
    assertReactorThread();
    std::shared_ptr<ReceiveBuffer> buffer = endpoint.receiveBufferFor(sourceText);
    // No buffer means no bytes wait from this source.
    if (!buffer) return 1;
    for (;;) {
        FrameStep step = takeFrame(*buffer, endpoint.isUdp());
        if (step.kind == FrameStep::Empty) {
            logVerbose("网络通信：接收缓冲区中的数据已经处理完毕\n");
            return 1;
        }
        // Counted: what the device sent whole. Junk and waiting halves are not messages.
        endpoint.touch(sourceText, step.kind == FrameStep::Message || step.kind == FrameStep::Probe ||
                                       step.kind == FrameStep::ResponseFrame);
        switch (step.kind) {
        case FrameStep::Probe:
            // Only the first of consecutive probes is answered.
            if (!nested) answerProbe(endpoint, sourceText, source);
            // runReceivePass starts every call with nested false, so within one call only the
            // first probe is answered.
            nested = true;
            continue;
        case FrameStep::NeedMore:
            return 1;
        case FrameStep::ResponseFrame:
            logVerbose("网络通信：接收到的消息包大小=%d\n", static_cast<int>(step.bytes.size()));
            // Answers are kept only while the management pipe is attached and the frame is under
            // kResponseFrameLimit; otherwise the frame is dropped, and 0 is still returned.
            if (endpoint.pipeAttached() && step.bytes.size() < kResponseFrameLimit)
                endpoint.addPipeReply({std::move(step.bytes), sourceText});
            return 0;
        case FrameStep::InvalidLength:
            // Returning 0 makes runReceivePass look at the buffer again.
            countUnparseable();
            logVerbose("网络通信：无效消息长度信息=%ld\n", step.invalidLength);
            return 0;
        case FrameStep::Unparseable:
            countUnparseable();
            if (unparseableMessages.allow()) {
                logLine("网络通信：无法解析消息，清除连接中的缓存重新开始\n");
                logLine("%s", hexDump(step.bytes.data(), static_cast<int>(step.bytes.size())).c_str());
            }
            return 0;
        case FrameStep::EmptyMessage:
            countUnparseable();
            logLine("网络通信：解析消息的处理有问题,n==0\n");
            return 0;
        case FrameStep::Message:
            handOn(endpoint, sourceText, source, sink, step, settings);
            return 0;
        // Already returned above before the switch; this case only keeps every kind covered.
        case FrameStep::Empty:
            return 1;
        }
    }
}

void runReceivePass(SocketBase& endpoint, const std::string& sourceText, const ACE_INET_Addr& source,
                    MessageSink* sink, const ReceiveSettings& settings) {
    assertReactorThread();
    // Each pass is one takeMessage call; the loop stops on the first result of 1.
    for (int pass = 1;; ++pass) {
        logVerbose("网络通信：第%d次处理缓冲区=>开始\n", pass);
        int result = takeMessage(endpoint, sourceText, source, sink, settings, false);
        logVerbose("网络通信：第%d次处理缓冲区=>结束\n", pass);
        // Once the pass number exceeds maxMessagesPerPass, every further pass logs and clears the
        // buffer. With a limit of 100, pass 101 clears whatever is left, and the loop ends as soon
        // as a call returns 1.
        if (pass > settings.maxMessagesPerPass) {
            std::shared_ptr<ReceiveBuffer> buffer = endpoint.receiveBufferFor(sourceText);
            const int held = buffer ? static_cast<int>(buffer->count()) : 0;
            logLine("网络通信：socket中缓存了太多未处理记录或者死循环(len=%d)，重置\n", held);
            if (buffer) buffer->clear();
        }
        if (result == 1) break;
    }
    // Called once per receive pass, after the loop; per SocketBase it gives up an emptied buffer
    // and counts what still waits.
    endpoint.afterReceivePass(sourceText);
}

}  // namespace tolvane::transport
