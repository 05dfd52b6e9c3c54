/*
 * Turns the dialog's request into a read of the stored records. The chosen days become text
 * timestamps, and the photo settings become the extension of the photo files written. The cancel
 * flag and the progress callback pass straight through.
 */
#include "query-tool/model/record_query.h"

#include <cstdio>


namespace {

// The date is zero-padded, so month 3 prints as "03", and the time text follows after one space.
std::string dayText(const CalendarDay& day, const char* time) {
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %s", day.year, day.month, day.day, time);
    return text;
}

}  // namespace

QueryRange dayRange(const CalendarDay& first, const CalendarDay& last) {
    return {dayText(first, "00:00:00"), dayText(last, "23:59:59")};
}

// Only parseImage 0 gives "wlt", whatever convertImage says; any other value, such as 2, picks
// "jpg" or "bmp".
std::string queriedPhotoExtension(int parseImage, bool convertImage) {
    if (parseImage == 0) return "wlt";
    return convertImage ? "jpg" : "bmp";
}

QueryOutcome runRecordQuery(const QueryRequest& request, const std::atomic<bool>* cancel,
                            const std::function<void(std::size_t rows)>& progress) {
    return readStoredRecords({request.databaseIndex, request.loadSql, request.range.from, request.range.to,
                              request.nameFilter, request.numberFilter,
                              queriedPhotoExtension(request.parseImage, request.convertImage)},
                             cancel, progress);
}
