#include "net/ReplyWaiter.h"

#include "app/Logger.h"

#include <QDebug>
#include <QPointer>
#include <QTimer>

ReplyWaiter::ReplyWaiter(QObject* parent)
    : QObject(parent)
{
}

ReplyWaiter::~ReplyWaiter()
{
    stopReplyTimer();
}

void ReplyWaiter::startReplyTimer(int msec)
{
    stopReplyTimer();
    replyTimer = new QTimer(this);
    connect(replyTimer, SIGNAL(timeout()), this, SLOT(onTimeout()));
    replyTimer->setSingleShot(true);
    // A coarse timer may fire up to 5 % early; the wait is meant to last the full interval.
    replyTimer->setTimerType(Qt::PreciseTimer);
    replyTimer->start(msec);
}

void ReplyWaiter::stopReplyTimer()
{
    if (!replyTimer)
        return;
    replyTimer->stop();
    delete replyTimer;
    replyTimer = nullptr;
}

void ReplyWaiter::deliverReply(const QByteArray& body)
{
    emit replyArrived(body);
}

void ReplyWaiter::deliverTimeout()
{
    emit timedOut();
}

void ReplyWaiter::deliverDropped()
{
    emit dropped();
}

void ReplyWaiter::deliverFailure(const QString& cause)
{
    emit failed(cause);
}

void ReplyWaiter::onTimeout()
{
    stopReplyTimer();
    // The handlers may run modal boxes, during which the waiter's owner can go away.
    QPointer<ReplyWaiter> self(this);
    emit expired(this);
    if (!self)
        return;
    if (acceptsDelivery()) {
        deliverTimeout();
    } else {
        Logger::instance()->log("request timed out for a requester that has moved on; dropped");
        deliverDropped();
    }
    if (self)
        emit fireTimeOut(this);
}
