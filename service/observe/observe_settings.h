#pragma once

#include <string>
#include <string_view>

#include "utility/config/config_access.h"

namespace tolvane::observe {

// The metrics port's keys, read at start.
struct MetricsSettings {
    int port = 0;                        // metrics/port: 0 = no metrics server
    std::string address = "127.0.0.1";  // metrics/address: where it listens (this host only by default)
    int maxDeviceSeries = 200;          // metrics/max-device-series: devices with a last-seen series of their own
};
MetricsSettings loadMetricsSettings(std::string_view path = kConfigFile);

// The live decision stream's keys, read at start.
struct MqttSettings {
    std::string host;                   // mqtt/host: empty = no stream
    int port = 1883;                    // mqtt/port
    std::string topicPrefix = "tolvane";  // mqtt/topic-prefix: topics are <prefix>/<device>
    std::string username;               // mqtt/username: empty = anonymous
    std::string password;               // mqtt/password, or the first line of mqtt/password-file
    int queueSize = 1000;               // mqtt/queue-size: decisions held while the broker is away
    std::string clientId;               // mqtt/client-id: empty there = tolvane-<host name>
    // mqtt/availability-topic: empty = <prefix>/availability; "online" while
    // connected, "offline" after a stop or (the last will) a lost connection
    std::string availabilityTopic;
    int keepAliveSeconds = 30;          // mqtt/keepalive: the broker declares the client lost after 1.5 times it
    // mqtt/tls-*: TLS to the broker when the CA file is given; the certificate
    // and key (PEM) only when the broker asks for a client certificate.
    // Paths (on-disk names) relative to the program folder.
    std::string tlsCaFile;
    std::string tlsCertFile;
    std::string tlsKeyFile;
    bool enabled() const { return !host.empty() && port > 0; }
};
MqttSettings loadMqttSettings(std::string_view path = kConfigFile);

}  // namespace tolvane::observe
