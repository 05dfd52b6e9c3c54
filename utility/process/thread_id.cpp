/*
 * Gives the calling thread's kernel id, fetched once per thread, then cached.
 */
#include "utility/process/thread_id.h"

#include <sys/syscall.h>
#include <unistd.h>

int currentThreadId() {
    thread_local const int id = static_cast<int>(::syscall(SYS_gettid));
    return id;
}
