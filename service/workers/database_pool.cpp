/*
 * Runs each database job's function and logs the queue depth per job and any caught exception.
 */
#include "service/workers/database_pool.h"

#include "utility/log/run_log.h"

namespace tolvane::workers {

void DatabasePool::process(DatabaseJob& job) {
    // An empty job is skipped.
    if (job.run) job.run();
}

void DatabasePool::onTaken() {
    logLine("处理线程：入库队列中等待处理的消息数量=%d\n", static_cast<int>(queuedItems()));
}

void DatabasePool::onException() { logLine("处理线程：(ERROR)DB_Thread_Pool::svc捕获到未处理的异常\n"); }

}  // namespace tolvane::workers
