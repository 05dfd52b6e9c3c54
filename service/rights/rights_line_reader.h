#pragma once
// Lines of a rights job file from a byte position on, read in pieces: a batch
// costs what it takes from the file, not the file's size.
//
// Used by one thread at a time (the rights manager under its mutex); owns its
// open file.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

namespace tolvane::rights {

class RightsLineReader {
public:
    RightsLineReader(const std::string& gbkPath, std::uint64_t from);

    bool opened() const { return file_ != nullptr; }
    bool failed() const { return failed_; }

    // The next line that ends in "\n", without it; nullopt when no complete
    // line is left or reading failed.
    std::optional<std::string> next();

    // Byte position just after the last line returned.
    std::uint64_t position() const { return position_; }

    // Once next() has given nullopt: the bytes after the last "\n", a line
    // still being written or a last line without an end.
    std::string unfinished() const { return buffer_.substr(start_); }

private:
    bool readMore();

    std::unique_ptr<FILE, int (*)(FILE*)> file_;
    std::string buffer_;
    std::size_t start_ = 0;  // of the unreturned bytes in buffer_
    std::uint64_t position_;
    bool failed_ = false;
    bool atEnd_ = false;
};

}  // namespace tolvane::rights
