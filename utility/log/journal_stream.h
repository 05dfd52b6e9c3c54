#pragma once

// True when `fd` is the stream systemd connected to the journal: the
// device and inode in JOURNAL_STREAM ("dev:inode") are those of `fd`. A
// program whose output was redirected further on is not writing to the
// journal even though it inherited the variable.
bool isJournalStream(int fd);
