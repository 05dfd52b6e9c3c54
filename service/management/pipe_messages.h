#pragma once
// The byte layouts of the management socket: the request a client sends and
// the reply messages the service writes back. Pure functions of their inputs.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane::management {

constexpr std::size_t kPipeHeaderSize = 56;
constexpr std::size_t kPipeRequestLimit = 65000;
constexpr std::size_t kPipeAddressWidth = 24;
constexpr std::size_t kPipeDeviceWidth = 20;
// Closes every exchange that is not answered by device frames.
constexpr std::string_view kPipeDone = "xxx";

enum PipeInternalCode : std::int32_t {
    kPipeUpdateDeviceIds = 1,
    kPipeListDevices = 2,
};

struct PipeRequest {
    std::string targetAddress;  // ip:port of a connection, "0" or empty
    std::string targetDevice;   // a device id, "0" for direct mode, empty for all
    std::int32_t timeoutMs = 0;
    std::int32_t expectedCount = 0;
    std::int32_t code = 0;
    std::string body;

    bool directMode() const { return targetAddress == "0" || targetDevice == "0"; }
    bool internal() const { return directMode() && targetAddress.size() < 2; }
};

enum class PipeRequestError { None, TooShort, TooLong };

struct ParsedPipeRequest {
    PipeRequestError error = PipeRequestError::None;
    PipeRequest request;
};

ParsedPipeRequest parsePipeRequest(std::string_view message);
// Texts longer than their field are cut to width - 1, so the zero still fits.
std::string buildPipeRequest(const PipeRequest& request);

// One reply message: the source in the header, the frame after it.
std::string buildPipeReply(std::string_view source, std::string_view frame);
// The device list answer: the code repeated at offset 52, the text with its zero.
std::string buildPipeListReply(std::int32_t code, std::string_view listText);

struct ParsedPipeReply {
    std::string source;
    std::int32_t code = 0;
    std::string body;
};
// Null for a message shorter than the header ("xxx" included).
std::optional<ParsedPipeReply> parsePipeReply(std::string_view message);

// "key=value" lines of the update request: connection key to device id.
// Lines without "=" are skipped; a trailing CR is dropped.
std::map<std::string, std::string> parseDeviceIdUpdate(std::string_view text);

// One source of the device list: "id,shortId,remote,isUdp,time;".
std::string deviceListEntry(std::string_view deviceId, std::string_view shortId, std::string_view remote,
                            bool isUdp, std::string_view timeText);

}  // namespace tolvane::management
