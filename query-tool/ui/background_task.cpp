/*
 * Runs the work on a fresh QThread while a local event loop keeps the dialog served. A timer
 * copies the worker's atomic counters into the progress box every 100 ms. Cancel only sets the
 * flag, and the work must check it.
 */
#include "query-tool/ui/background_task.h"

#include <QEventLoop>
#include <QProgressDialog>
#include <QThread>
#include <QTimer>
#include <memory>

#include "query-tool/ui/gbk_text.h"

void runWithProgress(QWidget* parent, const QString& label, const std::function<void(TaskProgress&)>& work) {
    TaskProgress progress;
    QProgressDialog box(label, gbk("取消"), 0, 0, parent);
    box.setWindowModality(Qt::WindowModal);
    box.setMinimumDuration(500);
    // Without these, the box would close or reset once its value reached the maximum while the
    // worker still runs.
    box.setAutoClose(false);
    box.setAutoReset(false);
    QObject::connect(&box, &QProgressDialog::canceled, [&progress] { progress.cancel = true; });

    std::unique_ptr<QThread> worker(QThread::create([&work, &progress] { work(progress); }));
    QEventLoop loop;
    QObject::connect(worker.get(), &QThread::finished, &loop, &QEventLoop::quit);
    QTimer poll;
    poll.setInterval(100);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        const std::size_t total = progress.total;
        const std::size_t done = progress.done;
        // With total 0 the range is 0 to 0, which shows a busy bar, so the count goes into the
        // label instead.
        if (total == 0) box.setLabelText(label + QString::number(done));
        box.setMaximum(static_cast<int>(total));
        box.setValue(static_cast<int>(total == 0 ? (done % 100) : done));
    });
    worker->start();
    poll.start();
    if (!worker->isFinished()) loop.exec();
    worker->wait();
}
