#pragma once

// Counts every received message. The count continues from
// net/package-sequence and is written back at every tenth message, so a
// restart goes on at most nine numbers behind.
//
// Any thread: the reactor thread counts, message workers read the number.
// One process-wide lock guards the count; the write-back runs on a thread of
// its own, outside that lock.
int nextMessageSequence();

// The number of the last message counted (0 before the first).
int currentMessageSequence();
