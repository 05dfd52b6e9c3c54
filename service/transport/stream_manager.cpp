/*
 * Keeps the process-wide map from connection key to endpoint, two indexes between keys and
 * announced device ids, and the counts carried over from keys a device has left. add replaces an
 * existing key by removing it under the same recursive lock. Removal hands the key's counts to its
 * device before unindexing it, then asks the endpoint to forget the key. registerDevice and
 * assignDeviceIds set ids on the endpoint, then index them only if the key still maps to that
 * endpoint. devicesSeen merges all of this into one row per device id, plus one row per key
 * without an id.
 */
#include "service/transport/stream_manager.h"

#include <algorithm>

#include "service/transport/address_text.h"
#include "utility/log/run_log.h"

namespace tolvane::transport {

StreamManager& StreamManager::instance() {
    static StreamManager manager;
    return manager;
}

void StreamManager::add(const std::string& key, const EndpointRef& endpoint) {
    logLine("来自 %s 的设备已经连接\n", key.c_str());
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        // The old entry is removed under the same lock, which remove takes again through the
        // recursive mutex, and the old endpoint is asked to close.
        if (registry_.count(key)) {
            logLine("警告：来自相同的源地址的连接已经存在，断开现有连接\n");
            remove(key);
        }
        registry_[key] = endpoint;
    }
    ACE_INET_Addr address;
    // The greeting is sent after the lock is released, and only when the key parses as an address.
    if (parseAddressText(key, address)) {
        const char greeting = static_cast<char>(0xCA);
        endpoint->send(&greeting, 1, &address);
    }
}

void StreamManager::remove(const std::string& key) {
    // Declared outside the locked block, so if this reference is the last one it is released after
    // lock_.
    EndpointRef endpoint;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        auto it = registry_.find(key);
        if (it == registry_.end()) return;
        logLine("来自 %s 的设备已经断开\n", key.c_str());
        endpoint = std::move(it->second);
        registry_.erase(it);
        // carryTally must run before unindexDevice, which may drop the device's index entry and
        // its carried counts.
        carryTally(key, *endpoint.get());
        unindexDevice(key);
        endpoint->forget(key);
    }
}

void StreamManager::removeEndpoint(const std::string& key, const SocketBase* endpoint) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    auto it = registry_.find(key);
    // The pointer check keeps a closing endpoint from removing the newer entry that replaced it.
    if (it != registry_.end() && it->second.get() == endpoint) remove(key);
}

bool StreamManager::contains(const std::string& key) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return registry_.count(key) != 0;
}

EndpointRef StreamManager::findByAddress(const ACE_INET_Addr& address) {
    const std::string text = addressText(address);
    std::lock_guard<std::recursive_mutex> guard(lock_);
    auto it = registry_.find(text);
    // hasRemote confirms that the endpoint still serves this address before it is returned.
    if (it != registry_.end() && it->second->hasRemote(text)) return it->second;
    return EndpointRef();
}

// A key that changes id is unindexed from its old id first, which may drop the old device's
// carried counts; announcing the same id again changes nothing.
void StreamManager::indexDevice(const std::string& key, const std::string& deviceId) {
    auto [it, added] = deviceOfKey_.try_emplace(key, deviceId);
    if (!added) {
        if (it->second == deviceId) return;
        unindexDevice(key);
        deviceOfKey_.emplace(key, deviceId);
    }
    keysOfDevice_[deviceId].insert(key);
}

// When the key was its device's last one, the device's set and carried counts go together, so
// carried_ holds only devices that are still indexed.
void StreamManager::unindexDevice(const std::string& key) {
    auto it = deviceOfKey_.find(key);
    if (it == deviceOfKey_.end()) return;
    auto keys = keysOfDevice_.find(it->second);
    if (keys != keysOfDevice_.end()) {
        keys->second.erase(key);
        if (keys->second.empty()) {
            keysOfDevice_.erase(keys);
            carried_.erase(it->second);
        }
    }
    deviceOfKey_.erase(it);
}

namespace {

// Earliest first seen (0 is none) and the sum of messages.
void addTally(SocketBase::Tally& into, const SocketBase::Tally& more) {
    // {100, 5} plus {80, 3} gives {80, 8}, and a firstSeen of 0 never replaces a real time.
    if (more.firstSeen != 0 && (into.firstSeen == 0 || more.firstSeen < into.firstSeen)) into.firstSeen = more.firstSeen;
    into.messages += more.messages;
}

}  // namespace

void StreamManager::carryTally(const std::string& key, SocketBase& endpoint) {
    auto device = deviceOfKey_.find(key);
    if (device == deviceOfKey_.end()) return;
    auto keys = keysOfDevice_.find(device->second);
    // Counts are carried only when the device still has another key; a lone key's counts leave
    // with the device.
    if (keys == keysOfDevice_.end() || keys->second.size() < 2) return;
    addTally(carried_[device->second], endpoint.tallyOf(key));
}

void StreamManager::registerDevice(const EndpointRef& endpoint, const std::string& remote,
                                   const std::string& deviceId, const std::string& shortId) {
    endpoint->setDeviceIds(remote, deviceId, shortId);
    std::vector<std::string> moved;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        auto entry = registry_.find(remote);
        // Indexing happens only while remote still maps to this endpoint and the id is not empty.
        if (entry != registry_.end() && entry->second.get() == endpoint.get() && !deviceId.empty())
            indexDevice(remote, deviceId);
        auto keys = keysOfDevice_.find(deviceId);
        if (keys != keysOfDevice_.end()) {
            for (const std::string& key : keys->second) {
                if (key == remote) continue;
                // Compare per key: one UDP endpoint serves many sources. The
                // ids may have been changed past the index (the management
                // pipe sets them directly); such a key is not the device.
                auto other = registry_.find(key);
                if (other != registry_.end() && other->second->hasDeviceAt(key, deviceId)) moved.push_back(key);
            }
        }
    }
    // The removals run after the walk, because remove changes keysOfDevice_ while the loop
    // iterates it.
    for (const std::string& key : moved) remove(key);
}

// The reference is copied out so that setDeviceIds runs without lock_; the entry is then checked
// again in case it was replaced meanwhile.
bool StreamManager::assignDeviceIds(const std::string& key, const std::string& deviceId, const std::string& shortId) {
    EndpointRef endpoint;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        auto entry = registry_.find(key);
        if (entry == registry_.end()) return false;
        endpoint = entry->second;
    }
    endpoint->setDeviceIds(key, deviceId, shortId);
    std::lock_guard<std::recursive_mutex> guard(lock_);
    auto entry = registry_.find(key);
    if (entry == registry_.end() || entry->second.get() != endpoint.get()) return false;
    if (deviceId.empty()) {
        unindexDevice(key);
    } else {
        indexDevice(key, deviceId);
    }
    return true;
}

void StreamManager::clear() {
    // Declared before the guard, so the swapped-out references are released after the lock.
    std::map<std::string, EndpointRef> released;
    std::lock_guard<std::recursive_mutex> guard(lock_);
    released.swap(registry_);
    deviceOfKey_.clear();
    keysOfDevice_.clear();
    carried_.clear();
}

std::string StreamManager::describeAll() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    std::string text;
    for (auto& [key, endpoint] : registry_) text += endpoint->describe();
    return text;
}

std::string StreamManager::dump() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    std::string text;
    for (auto& [key, endpoint] : registry_) text += "managedKey=" + key + "\n";
    return text;
}

std::vector<std::pair<std::string, EndpointRef>> StreamManager::entries() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return {registry_.begin(), registry_.end()};
}

std::vector<StreamManager::DeviceSeen> StreamManager::devicesSeen() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    std::vector<DeviceSeen> devices;
    for (const auto& [deviceId, keys] : keysOfDevice_) {
        DeviceSeen seen;
        seen.device = deviceId;
        SocketBase::Tally tally;
        const auto carried = carried_.find(deviceId);
        if (carried != carried_.end()) tally = carried->second;
        for (const std::string& key : keys) {
            const auto entry = registry_.find(key);
            if (entry == registry_.end()) continue;
            const std::time_t last = entry->second->lastActivity(key);
            // The key with the newest activity names the row; the first key found always sets it,
            // because address starts empty.
            if (seen.address.empty() || last > seen.lastSeen) {
                seen.lastSeen = last;
                seen.address = key;
                seen.udp = entry->second->isUdp();
            }
            addTally(tally, entry->second->tallyOf(key));
        }
        seen.firstSeen = tally.firstSeen;
        seen.messages = tally.messages;
        devices.push_back(std::move(seen));
    }
    // Each key without an announced id gets its own row, named by the key.
    for (const auto& [key, endpoint] : registry_)
        if (deviceOfKey_.find(key) == deviceOfKey_.end()) {
            const SocketBase::Tally tally = endpoint->tallyOf(key);
            devices.push_back({key, endpoint->lastActivity(key), key, endpoint->isUdp(), tally.firstSeen, tally.messages});
        }
    return devices;
}

}  // namespace tolvane::transport
