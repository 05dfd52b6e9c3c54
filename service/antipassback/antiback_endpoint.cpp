/*
 * Receives each datagram on the reactor thread with recvmsg, so that the local address it arrived
 * on comes as IP_PKTINFO control data. The bytes, the sender's text and that address then go to
 * AntibackService under lock_, and any non-empty answer is sent back to the sender's address.
 */
#include "service/antipassback/antiback_endpoint.h"

#include <ace/Log_Msg.h>
#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>

#include "service/transport/address_text.h"
#include "service/transport/reactor_thread.h"

namespace tolvane::antipassback {

using transport::DgramEndpointBase;
using transport::addressText;

AntibackEndpoint::AntibackEndpoint(unsigned short port, AntibackSettings settings, std::string folder)
    : DgramEndpointBase(port), service_(settings, std::move(folder)) {
    // The search answer names the address the request came in on: ask the
    // system to tell it with each datagram.
    int on = 1;
    // Runs only when the base opened the socket; without this option no control message arrives
    // and arrivedOn stays empty.
    if (isOpen()) ::setsockopt(get_handle(), IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
}

int AntibackEndpoint::handle_input(ACE_HANDLE) {
    assertReactorThread();
    char buffer[kDatagramLimit];
    sockaddr_in from{};
    iovec part{buffer, sizeof buffer};
    // Sized and aligned for one in_pktinfo message; msg_controllen tells recvmsg how much room it
    // has.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))];
    msghdr message{};
    message.msg_name = &from;
    message.msg_namelen = sizeof from;
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    // A datagram larger than the buffer arrives cut short, and n is then the number of bytes kept.
    ssize_t n = ::recvmsg(get_handle(), &message, 0);
    if (n < 0) {
        ACE_ERROR((LM_ERROR, "%p\n", "handle_input"));
        // Returning 0 keeps the handler registered with the reactor after a failed receive.
        return 0;
    }
    std::optional<AntibackService::Address> arrivedOn;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level != IPPROTO_IP || c->cmsg_type != IP_PKTINFO) continue;
        in_pktinfo info;
        // Copying avoids reading in_pktinfo through a possibly misaligned pointer into the control
        // buffer.
        std::memcpy(&info, CMSG_DATA(c), sizeof info);
        AntibackService::Address address;
        std::memcpy(address.data(), &info.ipi_spec_dst.s_addr, 4);  // network order: a.b.c.d
        arrivedOn = address;
    }
    ACE_INET_Addr source(&from, sizeof from);
    const std::string sourceText = addressText(source);

    std::lock_guard<std::mutex> guard(lock_);
    // The wall clock read here drives the service's sender throttle and its time answer.
    std::string answer = service_.handle(std::string_view(buffer, static_cast<std::size_t>(n)), sourceText,
                                         arrivedOn, std::time(nullptr));
    if (!answer.empty()) send(answer.data(), answer.size(), &source);
    return 0;
}

}  // namespace tolvane::antipassback
