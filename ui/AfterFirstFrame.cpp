#include "ui/AfterFirstFrame.h"

#include "net/HXNetWorker.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>

AfterFirstFrame::AfterFirstFrame()
{
    latest.setSingleShot(true);
    latest.setInterval(kLatestMs);
    connect(&latest, &QTimer::timeout, this, [] { runPendingNow(); });
    connect(qApp, &QCoreApplication::aboutToQuit, this, &AfterFirstFrame::onQuit);
}

AfterFirstFrame* AfterFirstFrame::instance()
{
    static AfterFirstFrame* queue = new AfterFirstFrame;
    return queue;
}

void AfterFirstFrame::run(QWidget* window, std::function<void()> work)
{
    AfterFirstFrame* queue = instance();
    const bool first = queue->pending.empty();
    queue->pending.push_back(std::move(work));
    if (first)
        queue->watch(window);
}

void AfterFirstFrame::watch(QWidget* first)
{
    window = first;
    if (window)
        window->installEventFilter(this);
    // A window that is not shown by the time the event loop runs will paint no frame to wait for.
    QTimer::singleShot(0, this, [this, first] {
        if (window == first && (!window || !window->isVisible()))
            runPendingNow();
    });
    latest.start();
}

void AfterFirstFrame::stopWatching()
{
    if (window)
        window->removeEventFilter(this);
    window = nullptr;
    latest.stop();
}

bool AfterFirstFrame::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == window && event->type() == QEvent::Paint) {
        window->removeEventFilter(this);
        // The paint of the whole window and its flush to the screen end before the event loop
        // takes the next event.
        QTimer::singleShot(0, this, [] { runPendingNow(); });
    }
    return false;
}

bool AfterFirstFrame::runPendingNow()
{
    AfterFirstFrame* queue = instance();
    if (queue->pending.empty())
        return false;
    // Work that reports runs this again; it finds the queue empty.
    std::vector<std::function<void()>> work;
    work.swap(queue->pending);
    queue->stopWatching();
    for (const std::function<void()>& step : work)
        step();
    return true;
}

void AfterFirstFrame::discardPending()
{
    instance()->pending.clear();
    instance()->stopWatching();
}

void AfterFirstFrame::onQuit()
{
    // The network worker made by this work missed the application's quit signal, which
    // would have waited for its reports.
    if (runPendingNow())
        HXNetWorker::instance()->flushReports(HXNetWorker::kQuitGraceMs);
}
