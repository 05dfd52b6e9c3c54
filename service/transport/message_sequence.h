#pragma once

// Counts every received message. The count continues from
// net/package-sequence and is written back at every tenth message, so a
// restart goes on at most nine numbers behind.
int nextMessageSequence();

// The number of the last message counted (0 before the first).
int currentMessageSequence();
