#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class QTimer;

// Something that waits for the reply to one platform request, with its own single-shot reply
// timer. The network worker hands the reply over with deliverReply; when the timer fires
// first, deliverTimeout runs and then fireTimeOut is emitted. Needs no widgets, so programs
// without windows can use the worker too.
class ReplyWaiter : public QObject
{
    Q_OBJECT
public:
    explicit ReplyWaiter(QObject* parent = nullptr);
    ~ReplyWaiter() override;

    void startReplyTimer(int msec);
    void stopReplyTimer();
    bool isWaitingForReply() const { return replyTimer != nullptr; }

    // Whether a reply or a time-out may be handed over now. A requester that has moved on
    // (a page the user left) says no; the exchange is then dropped.
    virtual bool acceptsDelivery() const { return true; }
    // The reply body, arrived in time and without error. Default: emits replyArrived.
    virtual void deliverReply(const QByteArray& body);
    // The wait has expired. Default: emits timedOut.
    virtual void deliverTimeout();
    // The wait ended without anything to hand over: the exchange was dropped. Default: emits dropped.
    virtual void deliverDropped();
    // The exchange failed before a usable reply (connection refused, TLS, an HTTP error status);
    // cause names it. The reply timer keeps running: a requester that waits for its time-out
    // anyway (the wizard's pages) needs do nothing. Default: emits failed.
    virtual void deliverFailure(const QString& cause);

signals:
    void replyArrived(QByteArray body);
    void timedOut();
    void dropped();
    void failed(QString cause);
    // The timer has fired; emitted before anything is handed over, so that the worker can
    // abort the exchange before a late reply could slip in.
    void expired(ReplyWaiter* waiter);
    // Emitted with the waiter itself once its time-out has been handled.
    void fireTimeOut(ReplyWaiter* waiter);

private slots:
    void onTimeout();

private:
    QTimer* replyTimer = nullptr;
};
