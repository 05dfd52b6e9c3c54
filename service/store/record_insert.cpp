/*
 * Binds one swipe record's values to an insert statement in column order: the time first, as text
 * or as a timestamp, then the texts, then the stored photo bytes.
 */
#include "service/store/record_insert.h"

#include "service/store/record_photo.h"

namespace tolvane::store {

void insertRecord(DbStream& insert, const SwipeRecord& r, const RecordStoreSettings& settings) {
    if (settings.timeAsText) {
        insert << r.report.logTime;
    } else {
        insert << DbTimestamp{r.recvTime.year, r.recvTime.month, r.recvTime.day,
                              r.recvTime.hour, r.recvTime.minute, r.recvTime.second};
    }
    // Application 3 gets its ethnic group with 族 appended and the chip serial bound twice, so this
    // order must match that application's insert columns.
    if (settings.appId == 3) {
        insert << r.name << r.gender << (r.ethnicGroup + "族") << r.address << r.cardNo << r.report.chipSerial
               << r.report.chipSerial;
    } else {
        insert << r.name << r.gender << r.ethnicGroup << r.birthDate << r.address << r.cardNo << r.authority
               << r.validFrom << r.validTo << r.info << r.resultText << r.openKind << r.report.ctrlResult
               << r.report.direction << r.report.reader << r.report.door << r.report.listCategory << r.report.listContact
               << r.extraText;
    }
    insert << DbLongRaw{storedPhotoBytes(r.cardNo, settings.parseImage, settings.convertImage)};
}

}  // namespace tolvane::store
