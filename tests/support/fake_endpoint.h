#pragma once
// A UDP endpoint without a socket. A test sets when each source was last
// heard, first seen and how many messages it sent; device announcements and
// receive buffers are kept per source as the real endpoint keeps them. Sends
// succeed and go nowhere.
// Header only: the fuzz targets link no test support library.

#include <ctime>
#include <map>
#include <memory>
#include <string>

#include "service/transport/socket_base.h"

class FakeEndpoint : public tolvane::transport::SocketBase {
public:
    FakeEndpoint() : tolvane::transport::SocketBase(true, ACE_Time_Value::zero) {}

    std::map<std::string, std::time_t> heard;      // source -> last activity
    std::map<std::string, std::string> deviceIds;  // source -> announced device id
    std::map<std::string, Tally> tallies;          // source -> first seen and messages

    int send(const char*, std::size_t length, const ACE_INET_Addr*) override { return static_cast<int>(length); }
    int receiveSome(char*, std::size_t, const ACE_Time_Value&) override { return 0; }
    int receive(char*, std::size_t, const ACE_Time_Value&) override { return 0; }

    // Time stands still: only the test moves `heard`.
    std::time_t lastActivity(const std::string& remote) override {
        auto it = heard.find(remote);
        return it == heard.end() ? 0 : it->second;
    }
    void touch(const std::string&, bool) override {}
    Tally tallyOf(const std::string& remote) override {
        auto it = tallies.find(remote);
        return it == tallies.end() ? Tally{} : it->second;
    }
    void afterMessage(const std::string&) override {}

    bool hasRemote(const std::string& remote) override { return heard.count(remote) || deviceIds.count(remote); }
    bool hasDevice(const std::string& id) override {
        for (const auto& entry : deviceIds)
            if (entry.second == id) return true;
        return false;
    }
    bool hasDeviceAt(const std::string& remote, const std::string& id) override {
        auto it = deviceIds.find(remote);
        return it != deviceIds.end() && it->second == id;
    }
    std::string deviceIdOf(const std::string& remote) override {
        auto it = deviceIds.find(remote);
        return it == deviceIds.end() ? "" : it->second;
    }
    void setDeviceIds(const std::string& remote, const std::string& id, const std::string&) override {
        deviceIds[remote] = id;
    }
    void forget(const std::string& remote) override {
        heard.erase(remote);
        deviceIds.erase(remote);
        tallies.erase(remote);
        buffers_.erase(remote);
    }

    std::string describe() override { return ""; }
    std::string dump() override { return ""; }

    void appendReceived(const std::string& remote, std::string_view bytes) override {
        std::shared_ptr<tolvane::protocol::ReceiveBuffer>& buffer = buffers_[remote];
        if (!buffer) buffer = std::make_shared<tolvane::protocol::ReceiveBuffer>();
        buffer->append(bytes);
    }
    std::shared_ptr<tolvane::protocol::ReceiveBuffer> receiveBufferFor(const std::string& remote) override {
        auto it = buffers_.find(remote);
        return it == buffers_.end() ? nullptr : it->second;
    }
    void afterReceivePass(const std::string& remote) override {
        auto it = buffers_.find(remote);
        if (it != buffers_.end() && it->second->count() == 0) buffers_.erase(it);
    }

private:
    std::map<std::string, std::shared_ptr<tolvane::protocol::ReceiveBuffer>> buffers_;
};
