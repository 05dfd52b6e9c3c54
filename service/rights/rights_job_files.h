#pragma once
// The rights synchronisation job files of each controller and the one way
// this program adds to them.
//
// Threads: appendRightsJob is called from any thread (the maintenance
// thread's one-time list among them), movePendingRightsJob by the rights
// manager under its own mutex. One lock inside serialises the two, so a line
// appended here lands whole either in the pending file before it is moved or
// in the fresh one after; it never reaches a processing file late. Other
// programs and operators append without that lock; the manager copes with
// their late lines (sync_right_manager.h).

#include <string>
#include <string_view>

namespace tolvane::rights {

// Folder of the rights synchronisation job files.
extern const char* const kRightsJobFolder;

// "./权限同步/<device>-待处理.txt" (waiting) or "-处理中.txt" (in progress).
std::string waitingRightsJobPath(const std::string& deviceId);
std::string runningRightsJobPath(const std::string& deviceId);
// "-已拒绝.txt": lines the manager refused, as they were, for an operator to
// correct and append to the waiting file again.
std::string rejectedRightsJobPath(const std::string& deviceId);
// "-处理位置.txt": how much of the processing file is done (done_position.h).
std::string rightsJobPositionPath(const std::string& deviceId);

// True when either job file of the device exists and is not empty. A device
// id that is no plain file name never has a job.
bool hasPendingRightsJob(const std::string& deviceId);

// Appends `lines` (whole lines, each ending in "\n") to the device's waiting
// file in one write, creating the folder and the file when missing. False
// (logged) when the device id is no plain file name or the write failed.
bool appendRightsJob(const std::string& deviceId, std::string_view lines);

// Creates the folder and both job files of the device when missing; never
// empties one. False when a file could not be created.
bool createRightsJobFiles(const std::string& deviceId);

// Moves the waiting file to the processing name and leaves an empty waiting
// file behind. The caller has checked that the processing file is empty.
bool movePendingRightsJob(const std::string& deviceId);

}  // namespace tolvane::rights
