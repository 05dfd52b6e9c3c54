#pragma once
// How many rights records still wait to reach a controller: the records of
// its processing file behind the done position (done_position.h) and those of
// its waiting file. Blank lines are no records; a last line without its end
// counts, since the manager takes it too. Lines the manager will refuse count
// as well: they wait all the same.
//
// Threads: any; reads the files and the position without changing them, so it
// may run beside the rights manager (the web console asks it, never the swipe
// path). What it gives is a snapshot: while the manager moves the waiting file
// or confirms a batch, the count may be off by those records until the next
// call. It reads the files in pieces: memory stays flat however long they are.

#include <cstdint>
#include <string>

namespace tolvane::rights {

// 0 for an id that is no plain file name, or when neither file exists.
std::uint64_t countWaitingRightsRecords(const std::string& deviceId);

}  // namespace tolvane::rights
