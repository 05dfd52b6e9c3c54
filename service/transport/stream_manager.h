#pragma once
// The registry of connected devices: connection key (ip:port of a UDP source
// or of a TCP peer) to the endpoint that serves it. Replies, forwarded
// commands and maintenance find a device's endpoint here.

#include <ace/INET_Addr.h>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "service/transport/socket_base.h"

class StreamManager {
public:
    static StreamManager& instance();

    // Registers the endpoint under `key` (replacing an existing entry) and
    // greets the device with the byte 0xCA.
    void add(const std::string& key, const EndpointRef& endpoint);
    void remove(const std::string& key);
    bool contains(const std::string& key);

    // The first endpoint (in key order) that knows the address.
    EndpointRef findByAddress(const ACE_INET_Addr& address);

    // Stores the ids for the remote and removes every other key that
    // announced the same device id: the device has moved here.
    void registerDevice(const EndpointRef& endpoint, const std::string& remote, const std::string& deviceId,
                        const std::string& shortId);

    // Forgets every entry (at shutdown, before the endpoints go).
    void clear();

    std::string describeAll();
    std::string dump();

    // A copy of the registry, for walks that must not hold the lock.
    std::vector<std::pair<std::string, EndpointRef>> entries();

private:
    StreamManager() = default;
    std::recursive_mutex lock_;
    std::map<std::string, EndpointRef> registry_;
};
