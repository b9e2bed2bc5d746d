#pragma once

#include <QByteArray>
#include <QDialog>

class QTimer;

// Base of every window: a window that may wait for one platform reply, with its own
// single-shot reply timer. The network worker delivers the reply body to handleReply;
// when the timer fires first, handleTimeout runs and then fireTimeOut is emitted.
class QRequestBase : public QDialog
{
    Q_OBJECT
public:
    explicit QRequestBase(QWidget* parent = nullptr);
    ~QRequestBase() override;

    void startReplyTimer(int msec);
    void stopReplyTimer();
    bool isWaitingForReply() const { return replyTimer != nullptr; }

public slots:
    virtual void handleReply(QByteArray body);
    virtual void handleTimeout();

signals:
    void fireTimeOut(QRequestBase* base);

private slots:
    void onTimeout();

private:
    QTimer* replyTimer = nullptr;
};
