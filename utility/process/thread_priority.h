#pragma once

// Raises the calling thread's nice value by `steps` (Linux: per thread), for
// work that may lag behind the answers and should yield the cores to them.
// Needs no privilege; a failure leaves the priority as it was.
void lowerThisThreadsPriority(int steps);
