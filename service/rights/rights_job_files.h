#pragma once

#include <string>

// Folder of the rights synchronisation job files, one pair per device.
extern const char* const kRightsJobFolder;

// "./权限同步/<device>-待处理.txt" (waiting) or "-处理中.txt" (in progress).
std::string waitingRightsJobPath(const std::string& deviceId);
std::string runningRightsJobPath(const std::string& deviceId);

// True when either job file of the device exists and is not empty. A device
// id that is no plain file name never has a job.
bool hasPendingRightsJob(const std::string& deviceId);
