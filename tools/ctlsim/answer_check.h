#pragma once
// What a controller makes of the datagrams the service sends it.

#include <cstdint>
#include <string>

struct Answer {
    enum Kind { Greeting, ProbeIdle, ProbeRightsPending, Frame, Unknown } kind = Unknown;
    std::uint8_t command = 0;   // frames: the command byte
    std::uint32_t value = 0;    // 0x4A and 0x44: the acknowledged number
    std::string problem;        // empty when the answer is well formed
};

Answer checkAnswer(const std::string& datagram);

// One line for people: what arrived and whether it is sound.
std::string describeAnswer(const Answer& answer, const std::string& datagram);
