#pragma once

#include <string>

// Logs the entry and exit of a scope, used by the long-running threads.
class FunctionTrace {
public:
    FunctionTrace(std::string name, std::string file, int line);
    ~FunctionTrace();
    FunctionTrace(const FunctionTrace&) = delete;
    FunctionTrace& operator=(const FunctionTrace&) = delete;

private:
    std::string name_;
    std::string file_;
    int line_;
};
