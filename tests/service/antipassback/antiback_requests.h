#pragma once
// Requests as controllers and configuration tools send them to the area server.

#include <cstdint>
#include <string>

namespace antiback_test {

inline void putLittleEndian32(std::string& frame, std::size_t offset, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) frame[offset + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Command-frame header with `command` at offset 28, zero padded to `size`.
inline std::string requestFrame(std::uint8_t command, std::size_t size) {
    std::string frame(16, '\x55');
    frame.append(12, '\xFF');
    frame.push_back(static_cast<char>(command));
    frame.resize(size, '\0');
    return frame;
}

inline std::string checkRequest(std::uint32_t high, std::uint32_t low, int direction, std::size_t size = 49) {
    std::string frame = requestFrame(0xC0, size);
    putLittleEndian32(frame, 36, high);
    putLittleEndian32(frame, 40, low);
    if (size > 45) frame[45] = static_cast<char>(direction);
    return frame;
}

inline std::string rightRequest(std::uint8_t command, std::uint32_t high, std::uint32_t low,
                                std::uint16_t remaining, std::uint32_t flags = 0, std::size_t size = 56) {
    std::string frame = requestFrame(command, 56);
    putLittleEndian32(frame, 32, high);
    putLittleEndian32(frame, 36, low);
    frame[50] = static_cast<char>(remaining & 0xFF);
    frame[51] = static_cast<char>(remaining >> 8);
    putLittleEndian32(frame, 52, flags);
    frame.resize(size);
    return frame;
}

// The result byte of an answer, -1 for none.
inline int answerResult(const std::string& answer) {
    return answer.size() < 33 ? -1 : static_cast<unsigned char>(answer[29]);
}

}  // namespace antiback_test
