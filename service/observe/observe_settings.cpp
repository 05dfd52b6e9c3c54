#include "service/observe/observe_settings.h"

#include <algorithm>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include "utility/log/run_log.h"
#include "utility/text/file_name.h"

namespace tolvane::observe {

namespace {

// Enough for any password line; a longer file is no password file.
constexpr std::size_t kPasswordFileLimit = 4096;

std::string defaultClientId() {
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0 || host[0] == '\0') return "tolvane";
    return std::string("tolvane-") + host;
}

// The on-disk name of a file setting; empty stays empty.
std::string filePath(const char* key, std::string_view path) {
    const std::string value = readString("mqtt", key, "", 1024, path);
    return value.empty() ? value : fsName(resolveConfigPath(value));
}

// The first line of the password file; unset when it cannot be read. Others
// who can read it are warned about, but the password is still used: the
// stream is worth more than a refusal the operator may not see at once.
std::optional<std::string> passwordFromFile(const std::string& gbkPath) {
    const std::optional<std::string> bytes = readFileStart(gbkPath, kPasswordFileLimit);
    if (!bytes) {
        logLine("错误：MQTT密码文件%s无法读取\n", gbkPath.c_str());
        return std::nullopt;
    }
    struct stat status {};
    if (::stat(fsName(gbkPath).c_str(), &status) == 0 && (status.st_mode & (S_IRGRP | S_IROTH)) != 0)
        logLine("警告：MQTT密码文件%s可被其他用户读取（权限%03o），应只允许本服务的用户读取（chmod 600）\n",
                gbkPath.c_str(), static_cast<unsigned>(status.st_mode & 0777));
    return bytes->substr(0, bytes->find_first_of("\r\n"));
}

}  // namespace

MetricsSettings loadMetricsSettings(std::string_view path) {
    MetricsSettings s;
    s.port = readInt("metrics", "port", s.port, path);
    s.address = readString("metrics", "address", s.address, 1024, path);
    s.maxDeviceSeries = std::max(0, readInt("metrics", "max-device-series", s.maxDeviceSeries, path));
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
    s.clientId = readString("mqtt", "client-id", "", 1024, path);
    if (s.clientId.empty()) s.clientId = defaultClientId();
    s.availabilityTopic = readString("mqtt", "availability-topic", s.availabilityTopic, 1024, path);
    // The client library takes 5 seconds at the least.
    s.keepAliveSeconds = std::clamp(readInt("mqtt", "keepalive", s.keepAliveSeconds, path), 5, 65535);
    s.tlsCaFile = filePath("tls-ca-file", path);
    s.tlsCertFile = filePath("tls-cert-file", path);
    s.tlsKeyFile = filePath("tls-key-file", path);
    const std::string passwordFile = readString("mqtt", "password-file", "", 1024, path);
    if (!passwordFile.empty() && s.enabled())
        s.password = passwordFromFile(resolveConfigPath(passwordFile)).value_or(s.password);
    return s;
}

}  // namespace tolvane::observe
