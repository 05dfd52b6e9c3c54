#pragma once
// The run log written to a test's own file, with the console silenced, for
// the life of the object.

#include <cstdio>
#include <string>

class LogCapture {
public:
    explicit LogCapture(std::string path);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::string text() const;
    // How often `needle` occurs in the log so far.
    int count(const std::string& needle) const;

private:
    std::string path_;
    FILE* console_;
};
