#pragma once
// The identity text file of a record: what the record store writes for an
// identity card, kept out of the record itself so that the record stays a
// value.

#include "utility/log/capped_folder.h"
#include "utility/record/swipe_record.h"

// "./xml/<number>.txt" with the record's text, for an 18-character number,
// written once: an existing non-empty file stays. At most `caps` of these
// files are kept (without them, the bad-package files' default caps), the
// oldest removed first. False only for a record without a number (a number
// that cannot name a file is logged and passed over).
bool writeIdentityTextFile(const SwipeRecord& record, const FolderCaps& caps);
bool writeIdentityTextFile(const SwipeRecord& record);
