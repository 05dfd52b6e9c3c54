/*
 * Lowers the calling thread's priority by adding the given steps to its current nice value.
 */
#include "utility/process/thread_priority.h"

#include <sys/resource.h>

#include "utility/process/thread_id.h"

void lowerThisThreadsPriority(int steps) {
    // Zero or negative steps change nothing.
    if (steps <= 0) return;
    const id_t thread = static_cast<id_t>(currentThreadId());
    setpriority(PRIO_PROCESS, thread, getpriority(PRIO_PROCESS, thread) + steps);
}
