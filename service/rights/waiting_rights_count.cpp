/*
 * Adds the non-blank lines of a controller's processing file past its done position to those of
 * its whole waiting file, counting an unterminated last line as well.
 */
#include "service/rights/waiting_rights_count.h"

#include "service/rights/done_position.h"
#include "service/rights/rights_job_files.h"
#include "service/rights/rights_line_reader.h"
#include "utility/text/file_name.h"
#include "utility/text/text_split.h"

namespace tolvane::rights {

namespace {

bool isRecord(std::string_view line) { return !trimText(line, kLineBlanks).empty(); }

std::uint64_t countRecords(const std::string& path, std::uint64_t from) {
    RightsLineReader reader(path, from);
    std::uint64_t records = 0;
    while (auto line = reader.next())
        if (isRecord(*line)) ++records;
    if (isRecord(reader.unfinished())) ++records;
    return records;
}

}  // namespace

std::uint64_t countWaitingRightsRecords(const std::string& deviceId) {
    if (!isPlainFileName(deviceId)) return 0;
    // Uses peekDonePosition where the manager uses loadDonePosition, and reads the two files
    // separately, so their sum is not one consistent snapshot.
    return countRecords(runningRightsJobPath(deviceId), peekDonePosition(deviceId)) +
           countRecords(waitingRightsJobPath(deviceId), 0);
}

}  // namespace tolvane::rights
