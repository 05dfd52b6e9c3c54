/*
 * Reads stored swipe records between two times, filtered by name and number. loadRecords takes its
 * query text from recordLoadQuery() and passes it to loadRecordsWith, which asks readStoredRecords
 * on database index 0 and keeps only the records from the result.
 */
#include "service/store/record_loader.h"

#include "service/store/record_store_settings.h"
#include "utility/stored_records/stored_records.h"

namespace tolvane::store {

namespace {

std::string photoExtension() {
    const LoadedPhotoSettings& photo = loadedPhotoSettings();
    // Chosen from the loaded photo settings: parse and convert gives "jpg", parse alone gives
    // "bmp", and no parsing gives "wlt".
    return photo.parseImage && photo.convertImage ? "jpg" : photo.parseImage ? "bmp" : "wlt";
}

}  // namespace

std::vector<SwipeRecord> loadRecords(const std::string& from, const std::string& to, const std::string& nameFilter,
                                     const std::string& numberFilter) {
    return loadRecordsWith(recordLoadQuery(), from, to, nameFilter, numberFilter);
}

std::vector<SwipeRecord> loadRecordsWith(const std::string& queryText, const std::string& from, const std::string& to,
                                         const std::string& nameFilter, const std::string& numberFilter) {
    return readStoredRecords({0, queryText, from, to, nameFilter, numberFilter, photoExtension()}).records;
}

}  // namespace tolvane::store
