#pragma once

namespace tolvane::transport {

// Counts every received message. The count continues from
// net/package-sequence and is written back at every tenth message, at most
// once a second: a clean stop writes the last count, so a restart goes on
// from it; after a crash it goes on from the count of about a second before.
//
// Any thread: the reactor thread counts, message workers read the number.
// One process-wide lock guards the count; the write-back runs on a thread of
// its own, outside that lock.
int nextMessageSequence();

// The number of the last message counted (0 before the first).
int currentMessageSequence();

}  // namespace tolvane::transport
