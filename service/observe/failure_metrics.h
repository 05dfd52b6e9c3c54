#pragma once
// What went wrong, for the metrics: database writes done and failed with
// their time, list reloads that kept the previous list, web checks and
// uploads without a usable answer, and messages the service threw away.

#include "service/lists/list_store.h"
#include "service/observe/metrics_registry.h"
#include "service/store/record_store.h"

namespace tolvane::observe {

// Registers the failure counts on `registry`; the store and the lists
// outlive its serving. Everything read is an atomic.
void addFailureMetrics(MetricsRegistry& registry, const store::RecordStore& store, const lists::ListStore& lists);

}  // namespace tolvane::observe
