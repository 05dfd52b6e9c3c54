#pragma once

#include <ace/INET_Addr.h>
#include <string>

namespace tolvane::transport {

// "ip:port", the key of a source in the registry and in log lines.
std::string addressText(const ACE_INET_Addr& address);

// Reads "ip:port"; false when the text is no such address.
bool parseAddressText(const std::string& text, ACE_INET_Addr& address);

}  // namespace tolvane::transport
