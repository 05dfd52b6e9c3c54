/*
 * Logs one line when the object is built and one when it is destroyed. Each line carries the
 * thread id at that moment, so the pair brackets the scope in the run log.
 */
#include "utility/log/function_trace.h"

#include "utility/log/run_log.h"
#include "utility/process/thread_id.h"

FunctionTrace::FunctionTrace(std::string name, std::string file, int line)
    : name_(std::move(name)), file_(std::move(file)), line_(line) {
    logLine("function start called, threadId=%d,name=%s,file=%s,line=%d\n", currentThreadId(), name_.c_str(),
            file_.c_str(), line_);
}

FunctionTrace::~FunctionTrace() {
    logLine("function stop  called, threadId=%d,name=%s,file=%s,line=%d\n", currentThreadId(), name_.c_str(),
            file_.c_str(), line_);
}
