#pragma once

// Kernel id of the calling thread, as shown in log lines.
int currentThreadId();
