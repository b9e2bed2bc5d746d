#include "net/QRequestBase.h"

#include "net/HXNetWorker.h"
#include "net/ReplyWaiter.h"

#include <QDebug>
#include <QPointer>

// Hands what the worker delivers to the window's hooks.
class RequestBaseWaiter : public ReplyWaiter
{
public:
    explicit RequestBaseWaiter(QRequestBase* owner)
        : ReplyWaiter(owner)
        , owner(owner)
    {
    }

    bool acceptsDelivery() const override { return owner->acceptsDelivery(); }
    void deliverReply(const QByteArray& body) override { owner->handleReply(body); }
    void deliverTimeout() override { owner->onTimeout(); }
    void deliverDropped() override { owner->replyDropped(); }

private:
    QRequestBase* owner;
};

QRequestBase::QRequestBase(QWidget* parent)
    : QDialog(parent)
    , waiter(new RequestBaseWaiter(this))
{
}

QRequestBase::~QRequestBase()
{
    // Gone before the rest of the window, so nothing can reach a half-destroyed window.
    delete waiter;
}

void QRequestBase::startReplyTimer(int msec)
{
    waiter->startReplyTimer(msec);
}

void QRequestBase::stopReplyTimer()
{
    waiter->stopReplyTimer();
}

bool QRequestBase::isWaitingForReply() const
{
    return waiter->isWaitingForReply();
}

void QRequestBase::handleReply(QByteArray body)
{
    stopReplyTimer();
    qDebug().noquote() << "reply:" << QString::fromUtf8(body.left(4096));
}

void QRequestBase::handleTimeout()
{
    qDebug() << "request timed out";
}

void QRequestBase::onTimeout()
{
    // The waiter has stopped the timer already.
    QPointer<QRequestBase> self(this);
    handleTimeout();
    if (self)
        emit fireTimeOut(this);
}

// Kept here so that the worker itself needs no widget headers.
void HXNetWorker::post(const QString& url, const QByteArray& body, QRequestBase* requester)
{
    post(url, body, requester ? requester->replyWaiter() : nullptr);
}
