#pragma once
// Long work (a query, an export) off the dialog's thread, with a progress
// box that appears after half a second and can cancel it.

#include <QString>
#include <atomic>
#include <cstddef>
#include <functional>

class QWidget;

// What the work sees. `cancel` is set by the box's button; report() may be
// called from the worker as often as it likes (the box polls it).
struct TaskProgress {
    std::atomic<bool> cancel{false};
    std::atomic<std::size_t> done{0};
    std::atomic<std::size_t> total{0};  // 0: not known, the box counts up
    void report(std::size_t doneNow, std::size_t totalNow = 0) {
        total = totalNow;
        done = doneNow;
    }
};

// Runs `work` on a worker thread and returns when it has ended; the
// dialog's events are served meanwhile. `label` gets the count appended
// while the total is not known.
void runWithProgress(QWidget* parent, const QString& label, const std::function<void(TaskProgress&)>& work);
