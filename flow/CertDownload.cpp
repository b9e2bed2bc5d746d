/*
 * Runs one download exchange synchronously: post hands the body to the network worker with a
 * ReplyWaiter, then runs a local event loop until a waiter signal or the stop poll quits it. The
 * handlers write outcome, reply and cause through references to this stack frame, which stay valid
 * because loop.exec() returns before post does.
 */
#include "flow/CertDownload.h"

#include "net/HXNetWorker.h"
#include "net/ReplyWaiter.h"
#include "net/Reports.h"

#include <QEventLoop>
#include <QTimer>

namespace CertDownload {
namespace {
constexpr int kStopPollMs = 50;
} // namespace

Outcome post(const QByteArray& body, QByteArray& reply, const std::function<bool()>& stop, QString* cause)
{
    ReplyWaiter waiter;
    QEventLoop loop;
    // TimedOut is the starting value, so a dropped signal, which only quits the loop, is reported
    // as TimedOut.
    Outcome outcome = Outcome::TimedOut;
    QObject::connect(&waiter, &ReplyWaiter::replyArrived, &loop, [&](const QByteArray& arrived) {
        reply = arrived;
        outcome = Outcome::Replied;
        loop.quit();
    });
    QObject::connect(&waiter, &ReplyWaiter::timedOut, &loop, [&] {
        outcome = Outcome::TimedOut;
        loop.quit();
    });
    QObject::connect(&waiter, &ReplyWaiter::failed, &loop, [&](const QString& why) {
        // Nothing more will come: no reason to sit out the time-out.
        waiter.stopReplyTimer();
        if (cause)
            *cause = why;
        outcome = Outcome::Failed;
        loop.quit();
    });
    QObject::connect(&waiter, &ReplyWaiter::dropped, &loop, &QEventLoop::quit);
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (stop && stop()) {
            outcome = Outcome::Stopped;
            // The waiter lives on this stack frame, so the worker is told to abandon it before the
            // loop ends and post returns.
            HXNetWorker::instance()->abandon(&waiter);
            loop.quit();
        }
    });

    HXNetWorker::instance()->post(Reports::downloadUrl(), body, &waiter);
    if (!waiter.isWaitingForReply()) {
        if (cause)
            *cause = QStringLiteral("the request could not be sent");
        return Outcome::Failed;
    }
    // The poll starts only once the request is pending, and a stop is noticed within about 50 ms.
    poll.start(kStopPollMs);
    loop.exec();
    return outcome;
}

} // namespace CertDownload
