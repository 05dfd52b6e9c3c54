#pragma once

#include "service/store/record_store_settings.h"
#include "utility/db/db_connection.h"
#include "utility/record/swipe_record.h"

namespace tolvane::store {

// Binds one record to the insert statement: the time, the texts (seven for
// application 3, nineteen otherwise) and the photo. It runs once its rows
// are complete, or at the statement's flush().
void insertRecord(DbStream& insert, const SwipeRecord& record, const RecordStoreSettings& settings);

}  // namespace tolvane::store
