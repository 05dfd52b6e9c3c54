#pragma once
// The registry of connected devices: connection key (ip:port of a UDP source
// or of a TCP peer) to the endpoint that serves it. Replies, forwarded
// commands and maintenance find a device's endpoint here.
//
// Lock order of the process, outermost first. A thread that holds one of
// these takes only locks further down:
//   1. the registry lock (StreamManager::lock_);
//   2. an endpoint's own locks (its sources, its pipe replies). The registry
//      asks endpoints while holding its lock, so no endpoint takes the
//      registry lock, or calls anything that does, while holding one of its
//      own;
//   3. the run-log lock, innermost: nothing is logged and nothing is locked
//      while it is held.
// The other subsystems' locks (record batch and spool, connection pool, list
// reload, ...) are never held together with 1 or 2; they may log, so they
// come before 3 as well. The settings-file locks (IniStore) are leaves that
// may be taken under any lock but the run-log lock.

#include <ace/INET_Addr.h>
#include <cstdint>
#include <ctime>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "service/transport/socket_base.h"

namespace tolvane::transport {

// Threads: the reactor thread adds sources and registers announced devices
// (add, contains, registerDevice); message workers find a device's endpoint
// for replies (findByAddress); the maintenance thread drops silent devices
// (entries, remove, dump); the web console reads devicesSeen; main clears it
// at shutdown. Every method is safe on any thread. lock_ guards registry_,
// its indexes (deviceOfKey_, keysOfDevice_) and carried_, and nothing else;
// it is recursive because
// add replaces an entry through remove() while holding it. Endpoints leave as
// counted references, and sends, the greeting in add included, happen after
// the lock is released. A replaced entry's reference may be the last one and
// go while add holds the lock, so endpoint destructors take no lock and do
// not log.
class StreamManager {
public:
    static StreamManager& instance();

    // Registers the endpoint under `key` (replacing an existing entry) and
    // greets the device with the byte 0xCA.
    void add(const std::string& key, const EndpointRef& endpoint);
    void remove(const std::string& key);
    // Removes `key` only while it still maps to `endpoint`: a closing
    // connection must not take away the newer one that replaced it.
    void removeEndpoint(const std::string& key, const SocketBase* endpoint);
    bool contains(const std::string& key);

    // The endpoint registered under the address (its key is the address).
    EndpointRef findByAddress(const ACE_INET_Addr& address);

    // Stores the ids for the remote and removes every other key that
    // announced the same device id: the device has moved here. Every
    // heartbeat comes here, so the keys are indexed by device id: only the
    // keys that announced this id are asked, however many are registered.
    void registerDevice(const EndpointRef& endpoint, const std::string& remote, const std::string& deviceId,
                        const std::string& shortId);

    // Sets the ids an operator gave `key` (the management pipe) and indexes
    // them, so the device's next heartbeat from elsewhere finds this key. No
    // other key is removed. Returns false when `key` is not registered.
    bool assignDeviceIds(const std::string& key, const std::string& deviceId, const std::string& shortId);

    // Forgets every entry (at shutdown, before the endpoints go).
    void clear();

    std::string describeAll();
    std::string dump();

    // A copy of the registry, for walks that must not hold the lock.
    std::vector<std::pair<std::string, EndpointRef>> entries();

    // One row per device: an announced device id with the newest activity
    // over its keys, or a registered key that announced none (named by the
    // key), so a controller behind several source ports counts once.
    //
    // First seen and messages are kept per key by its endpoint (counted as
    // frames arrive, under the endpoint's own lock). A device's row takes the
    // earliest first seen and the sum over its keys and over the keys it left
    // while registered elsewhere: a key removed while its device keeps
    // another (it moved to a new port or connection) hands its counts to the
    // device. When a device's last key goes (the sweep found it silent, its
    // only connection closed) the device is forgotten with its counts; if it
    // comes back, its first seen and messages start anew.
    struct DeviceSeen {
        std::string device;
        std::time_t lastSeen = 0;
        std::string address;  // the key heard from last ("ip:port")
        bool udp = true;      // that key's endpoint is UDP (else a TCP connection)
        std::time_t firstSeen = 0;
        std::uint64_t messages = 0;
    };
    std::vector<DeviceSeen> devicesSeen();

private:
    StreamManager() = default;
    // Under lock_.
    void indexDevice(const std::string& key, const std::string& deviceId);
    void unindexDevice(const std::string& key);
    // Before `key` leaves: its counts go to its device when the device keeps another key.
    void carryTally(const std::string& key, SocketBase& endpoint);

    std::recursive_mutex lock_;
    std::map<std::string, EndpointRef> registry_;
    // The device id each registered key announced last, and its inverse.
    std::unordered_map<std::string, std::string> deviceOfKey_;
    std::unordered_map<std::string, std::set<std::string>> keysOfDevice_;
    // Counts of keys a device left while it kept another; dropped with the
    // device's last key, so only devices in the registry have one.
    std::unordered_map<std::string, SocketBase::Tally> carried_;
};

}  // namespace tolvane::transport
