/*
 * Holds the process-wide FailureCounts, built on first use.
 */
#include "service/observe/failure_counts.h"

namespace tolvane::observe {

FailureCounts& failureCounts() {
    static FailureCounts counts;
    return counts;
}

}  // namespace tolvane::observe
