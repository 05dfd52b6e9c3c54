/*
 * Reads a job file from a byte offset in 64 KiB pieces and hands out complete lines, tracking the
 * byte position after each one. next searches the buffer for '\n' and calls readMore only when
 * none is left. A piece shorter than asked marks the end, after which nothing more is read, even
 * if the file grows.
 */
#include "service/rights/rights_line_reader.h"

#include <sys/types.h>

#include "utility/text/file_name.h"

namespace tolvane::rights {

namespace {

constexpr std::size_t kReadPiece = 64 * 1024;

}  // namespace

RightsLineReader::RightsLineReader(const std::string& gbkPath, std::uint64_t from)
    : file_(openFile(gbkPath, "rb"), &std::fclose), position_(from) {
    // A null file leaves opened() false; a failed seek marks the reader failed, so next gives
    // nothing.
    if (file_ && ::fseeko(file_.get(), static_cast<off_t>(from), SEEK_SET) != 0) failed_ = true;
}

bool RightsLineReader::readMore() {
    if (!file_ || failed_ || atEnd_) return false;
    // The bytes already returned are dropped before a new piece is added, so the buffer holds at
    // most the unfinished tail plus one piece.
    buffer_.erase(0, start_);
    start_ = 0;
    const std::size_t had = buffer_.size();
    buffer_.resize(had + kReadPiece);
    const std::size_t got = std::fread(buffer_.data() + had, 1, kReadPiece, file_.get());
    buffer_.resize(had + got);
    if (std::ferror(file_.get())) failed_ = true;
    if (got < kReadPiece) atEnd_ = true;
    return got > 0 && !failed_;
}

std::optional<std::string> RightsLineReader::next() {
    std::size_t searched = start_;
    for (;;) {
        const std::size_t end = buffer_.find('\n', searched);
        if (end != std::string::npos) {
            std::string line = buffer_.substr(start_, end - start_);
            position_ += end + 1 - start_;
            start_ = end + 1;
            return line;
        }
        // Searching resumes where the new bytes will begin. For example, with 100 bytes buffered
        // and start_ at 60, the 40 unreturned bytes move to the front and the search continues
        // from 40.
        searched = buffer_.size() - start_;
        if (!readMore()) return std::nullopt;
        // readMore moved the unreturned bytes to the front.
    }
}

}  // namespace tolvane::rights
