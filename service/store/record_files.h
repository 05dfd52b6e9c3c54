#pragma once

#include "service/store/record_store_settings.h"
#include "utility/record/swipe_record.h"

namespace tolvane::store {

// Any thread, no lock: each call writes files of its own or appends whole
// records. XML files are numbered by an atomic counter; the monitor file is
// written under a name of the writing thread and then renamed.

// The local record file chosen by "format": one XML file per record, or the
// record's text line appended to the text file of its time and message.
void writeRecordFile(const SwipeRecord& record, const RecordStoreSettings& settings, int messageSequence);

// The record's line in the monitor file ./msg.txt, replaced whole.
void writeMonitorFile(const SwipeRecord& record);

}  // namespace tolvane::store
