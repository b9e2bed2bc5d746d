#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <vector>

// Work that the first window does not need on screen (the start-up report with the network and
// TLS set-up behind it, the window icon) runs once that window's first frame is up, so the
// window does not wait for it. The work runs in the order it was queued, and earlier when it
// can wait no longer: before a window sends any other report (the platform sees the reports in
// the program's order), when the application quits, at the first turn of the event loop when
// the window is not shown, and a second after queueing when the window has not been painted.
class AfterFirstFrame : public QObject
{
public:
    // Queues work to run once window has painted its first frame. The call that finds the queue
    // empty names the window that is waited for; later calls join its queue.
    static void run(QWidget* window, std::function<void()> work);
    // Runs whatever is still queued, now and in order; true when anything ran.
    static bool runPendingNow();
    // For start-up measurements that end at the first frame: forgets what is queued.
    static void discardPending();

    // How long a shown window may stay unpainted before the work runs anyway.
    static constexpr int kLatestMs = 1000;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    AfterFirstFrame();
    static AfterFirstFrame* instance();
    void watch(QWidget* window);
    void stopWatching();
    void onQuit();

    QPointer<QWidget> window;
    std::vector<std::function<void()>> pending;
    QTimer latest;
};
