/*
 * Compares the device and inode named in JOURNAL_STREAM with the ones fstat reports for the
 * descriptor.
 */
#include "utility/log/journal_stream.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>

bool isJournalStream(int fd) {
    const char* stream = std::getenv("JOURNAL_STREAM");
    if (!stream) return false;
    std::uintmax_t device = 0, inode = 0;
    char rest = 0;
    // A character after the inode fills rest and makes the count 3, so only exactly two fields
    // pass.
    if (std::sscanf(stream, "%" SCNuMAX ":%" SCNuMAX "%c", &device, &inode, &rest) != 2) return false;
    struct stat info {};
    if (::fstat(fd, &info) != 0) return false;
    return static_cast<std::uintmax_t>(info.st_dev) == device && static_cast<std::uintmax_t>(info.st_ino) == inode;
}
