/*
 * Converts between ACE_INET_Addr and "ip:port" text.
 */
#include "service/transport/address_text.h"

namespace tolvane::transport {

std::string addressText(const ACE_INET_Addr& address) {
    char host[64];
    // Empty text when the host address cannot be formatted.
    if (!address.get_host_addr(host, sizeof host)) return std::string();
    return std::string(host) + ":" + std::to_string(address.get_port_number());
}

bool parseAddressText(const std::string& text, ACE_INET_Addr& address) {
    // Empty text is refused before set is called.
    return !text.empty() && address.set(text.c_str()) == 0;
}

}  // namespace tolvane::transport
