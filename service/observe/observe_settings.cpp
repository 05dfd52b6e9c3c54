#include "service/observe/observe_settings.h"

namespace tolvane::observe {

MetricsSettings loadMetricsSettings(std::string_view path) {
    MetricsSettings s;
    s.port = readInt("metrics", "port", s.port, path);
    s.address = readString("metrics", "address", s.address, 1024, path);
    return s;
}

MqttSettings loadMqttSettings(std::string_view path) {
    MqttSettings s;
    s.host = readString("mqtt", "host", s.host, 1024, path);
    s.port = readInt("mqtt", "port", s.port, path);
    s.topicPrefix = readString("mqtt", "topic-prefix", s.topicPrefix, 1024, path);
    s.username = readString("mqtt", "username", s.username, 1024, path);
    s.password = readString("mqtt", "password", s.password, 1024, path);
    s.queueSize = readInt("mqtt", "queue-size", s.queueSize, path);
    if (s.queueSize < 1) s.queueSize = 1;
    return s;
}

}  // namespace tolvane::observe
