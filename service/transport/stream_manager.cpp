#include "service/transport/stream_manager.h"

#include "service/transport/address_text.h"
#include "utility/log/run_log.h"

StreamManager& StreamManager::instance() {
    static StreamManager manager;
    return manager;
}

void StreamManager::add(const std::string& key, const EndpointRef& endpoint) {
    logLine("来自 %s 的设备已经连接\n", key.c_str());
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        if (registry_.count(key)) {
            logLine("警告：来自相同的源地址的连接已经存在，断开现有连接\n");
            remove(key);
        }
        registry_[key] = endpoint;
    }
    ACE_INET_Addr address;
    if (parseAddressText(key, address)) {
        const char greeting = static_cast<char>(0xCA);
        endpoint->send(&greeting, 1, &address);
    }
}

void StreamManager::remove(const std::string& key) {
    EndpointRef endpoint;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        auto it = registry_.find(key);
        if (it == registry_.end()) return;
        logLine("来自 %s 的设备已经断开\n", key.c_str());
        endpoint = std::move(it->second);
        registry_.erase(it);
        endpoint->forget(key);
    }
}

void StreamManager::removeEndpoint(const std::string& key, const SocketBase* endpoint) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    auto it = registry_.find(key);
    if (it != registry_.end() && it->second.get() == endpoint) remove(key);
}

bool StreamManager::contains(const std::string& key) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return registry_.count(key) != 0;
}

EndpointRef StreamManager::findByAddress(const ACE_INET_Addr& address) {
    const std::string text = addressText(address);
    std::lock_guard<std::recursive_mutex> guard(lock_);
    for (auto& [key, endpoint] : registry_)
        if (endpoint->hasRemote(text)) return endpoint;
    return EndpointRef();
}

void StreamManager::registerDevice(const EndpointRef& endpoint, const std::string& remote,
                                   const std::string& deviceId, const std::string& shortId) {
    endpoint->setDeviceIds(remote, deviceId, shortId);
    std::vector<std::string> moved;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        // Compare per key: one UDP endpoint serves many sources.
        for (auto& [key, other] : registry_)
            if (key != remote && other->hasDeviceAt(key, deviceId)) moved.push_back(key);
    }
    for (const std::string& key : moved) remove(key);
}

void StreamManager::clear() {
    std::map<std::string, EndpointRef> released;
    std::lock_guard<std::recursive_mutex> guard(lock_);
    released.swap(registry_);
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
