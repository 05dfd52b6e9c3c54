#include "service/rights/rights_job_files.h"

#include "utility/text/file_name.h"

const char* const kRightsJobFolder = "./权限同步";

std::string waitingRightsJobPath(const std::string& deviceId) {
    return std::string(kRightsJobFolder) + "/" + deviceId + "-待处理.txt";
}

std::string runningRightsJobPath(const std::string& deviceId) {
    return std::string(kRightsJobFolder) + "/" + deviceId + "-处理中.txt";
}

bool hasPendingRightsJob(const std::string& deviceId) {
    if (!isPlainFileName(deviceId)) return false;
    return fileSize(waitingRightsJobPath(deviceId)) > 0 || fileSize(runningRightsJobPath(deviceId)) > 0;
}
