#pragma once
// The identity text file of a record: what the record store writes for an
// identity card, kept out of the record itself so that the record stays a
// value.

#include "utility/log/capped_folder.h"
#include "utility/record/swipe_record.h"

// "./xml/<number>.txt" with the record's text, for an 18-character number,
// written once: an existing non-empty file stays. At most `caps` of these
// files are kept (without them, the bad-package files' default caps), the
// oldest removed first. Returns -1 for an empty number, 0 otherwise (also
// when the number cannot name a file).
int writeIdentityTextFile(const SwipeRecord& record, const FolderCaps& caps);
int writeIdentityTextFile(const SwipeRecord& record);
