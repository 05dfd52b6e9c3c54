#pragma once
// How far a controller's processing file is done: the confirmed lines end at
// this byte. Confirming a batch moves the position instead of rewriting the
// file, so a batch costs the same however much waits behind it, and lines
// appended to the file late (by a writer that opened the waiting file before
// it was moved) stay where they are.
//
// Kept in rightsJobPositionPath beside the processing file as
// "<position> <device> <inode>\n" with the identity of the file it belongs
// to: a position never applies to another file that took the name (the next
// moved waiting file, an operator's copy). Operators who edit the processing
// file in place remove the position file with it.
//
// Threads: the rights manager under its mutex loads, saves and clears;
// peekDonePosition only reads and may run on any thread (the web console's).

#include <cstdint>
#include <string>

namespace tolvane::rights {

// The saved position, or 0 when none is saved or it does not fit the
// processing file (another file, a shorter one, not at a line's end); a
// position that does not fit is logged and removed.
std::uint64_t loadDonePosition(const std::string& deviceId);

// The saved position as loadDonePosition finds it, but a position that does
// not fit is left alone and not logged: the manager repairs it, a reader that
// runs beside it must not.
std::uint64_t peekDonePosition(const std::string& deviceId);

// Saves the position of the processing file as it is now, replacing the
// position file in one step. False (nothing changed) when that failed.
bool saveDonePosition(const std::string& deviceId, std::uint64_t done);

// Everything in the processing file is done: empties it in place (a late
// append then lands at its start) and drops the position. False when the file
// could not be emptied.
bool clearDoneProcessingFile(const std::string& deviceId);

}  // namespace tolvane::rights
