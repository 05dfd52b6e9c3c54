/*
 * Holds one installed pending-rights answer behind a mutex: setting replaces it, and asking copies
 * it out under the lock and calls the copy after the lock is released.
 */
#include "service/transport/pending_rights_probe.h"

#include <mutex>
#include <utility>

namespace tolvane::transport {

namespace {

std::mutex answerLock;
PendingRightsAnswer installedAnswer;

}  // namespace

void setPendingRightsAnswer(PendingRightsAnswer answer) {
    std::lock_guard<std::mutex> guard(answerLock);
    installedAnswer = std::move(answer);
}

bool rightsPendingFor(const std::string& deviceId) {
    PendingRightsAnswer answer;
    {
        std::lock_guard<std::mutex> guard(answerLock);
        answer = installedAnswer;
    }
    // An empty std::function converts to false, so when no answer is installed the result is false
    // and nothing is called.
    return answer && answer(deviceId);
}

char probeAnswer(bool rightsPending) { return static_cast<char>(rightsPending ? 0xCB : 0xC9); }

}  // namespace tolvane::transport
