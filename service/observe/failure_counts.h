#pragma once
// Failures the metrics report that happen in subsystems which know nothing
// of the metrics: web checks and uploads without an answer, and messages the
// service could not use. One set per process; counting never waits.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace tolvane::observe {

// What was sent that got no answer, an error or an answer refusing it.
enum class UploadKind { App2, Updown, WebReport };
// Why a message was thrown away: a swipe that does not parse, a card number
// too short to be one, a report of a kind the service does not know, bytes
// the receive pass could not cut into a message.
enum class BadMessageKind { Invalid, ShortCard, UnknownReport, Unparseable };

// Threads: any thread counts (message workers, the reactor thread, the
// maintenance thread, database workers); the metrics server's thread reads.
// Relaxed atomics only, no lock; it owns nothing.
class FailureCounts {
public:
    static constexpr std::size_t kUploadKinds = 3;
    static constexpr std::size_t kBadMessageKinds = 4;

    void onlineCheckFailed() { onlineChecks_.fetch_add(1, std::memory_order_relaxed); }
    void uploadFailed(UploadKind kind) { uploads_[index(kind)].fetch_add(1, std::memory_order_relaxed); }
    void badMessage(BadMessageKind kind) { badMessages_[index(kind)].fetch_add(1, std::memory_order_relaxed); }

    std::uint64_t onlineCheckFailures() const { return onlineChecks_.load(std::memory_order_relaxed); }
    std::uint64_t uploadFailures(UploadKind kind) const {
        return uploads_[index(kind)].load(std::memory_order_relaxed);
    }
    std::uint64_t badMessages(BadMessageKind kind) const {
        return badMessages_[index(kind)].load(std::memory_order_relaxed);
    }

private:
    template <class Kind>
    static std::size_t index(Kind kind) {
        return static_cast<std::size_t>(kind);
    }

    std::atomic<std::uint64_t> onlineChecks_{0};
    std::array<std::atomic<std::uint64_t>, kUploadKinds> uploads_{};
    std::array<std::atomic<std::uint64_t>, kBadMessageKinds> badMessages_{};
};

// The process's counts.
FailureCounts& failureCounts();

}  // namespace tolvane::observe
