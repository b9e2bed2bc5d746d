#pragma once

#include <QByteArray>
#include <QDialog>

class ReplyWaiter;

// Base of every window: a window that may wait for one platform reply, with its own
// single-shot reply timer. The network worker delivers the reply body to handleReply;
// when the timer fires first, handleTimeout runs and then fireTimeOut is emitted.
// The waiting itself is done by a ReplyWaiter the window owns; the worker talks to that.
class QRequestBase : public QDialog
{
    Q_OBJECT
public:
    explicit QRequestBase(QWidget* parent = nullptr);
    ~QRequestBase() override;

    void startReplyTimer(int msec);
    void stopReplyTimer();
    bool isWaitingForReply() const;

    // The waiter that stands for this window at the network worker.
    ReplyWaiter* replyWaiter() const { return waiter; }

public slots:
    virtual void handleReply(QByteArray body);
    virtual void handleTimeout();

signals:
    void fireTimeOut(QRequestBase* base);

protected:
    // Whether a reply or time-out may reach this window now; when not, the exchange is
    // dropped and replyDropped runs instead.
    virtual bool acceptsDelivery() const { return true; }
    virtual void replyDropped() { }

private slots:
    void onTimeout();

private:
    friend class RequestBaseWaiter;
    ReplyWaiter* waiter;
};
