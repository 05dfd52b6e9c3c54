#pragma once

#include "service/workers/database_job.h"
#include "service/workers/worker_pool.h"

namespace tolvane::workers {

// Workers that write record batches to the database. The queue has no
// bounds: each job carries records already kept, which must not be dropped,
// and they come no faster than the message workers keep records. A stop
// lets the workers run what is queued before they end. Main sets the owner
// flag before startWorkers; the workers only read it.
class DatabasePool : public WorkerPool<DatabaseJob> {
public:
    void setOwnerPresent(bool present) { ownerPresent_ = present; }

protected:
    void process(DatabaseJob& job) override;
    void onTaken() override;
    void onStopSignal() override {}
    void onException() override;
    bool handlesQueueAtStop() const override { return true; }
    // Logged texts: kept as operators know them from older logs.
    const char* traceName() const override { return "DB_Thread_Pool::svc"; }
    const char* threadName() const override { return "db-worker"; }
    // Records wait safely in the journal; the acknowledgements must not.
    int niceness() const override { return 5; }
    bool hasOwner() const override { return ownerPresent_; }

private:
    bool ownerPresent_ = false;
};

}  // namespace tolvane::workers
