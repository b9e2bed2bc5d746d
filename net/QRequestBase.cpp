#include "net/QRequestBase.h"

#include <QDebug>
#include <QTimer>

QRequestBase::QRequestBase(QWidget* parent)
    : QDialog(parent)
{
}

QRequestBase::~QRequestBase()
{
    stopReplyTimer();
}

void QRequestBase::startReplyTimer(int msec)
{
    stopReplyTimer();
    replyTimer = new QTimer(this);
    connect(replyTimer, SIGNAL(timeout()), this, SLOT(onTimeout()));
    replyTimer->setSingleShot(true);
    // A coarse timer may fire up to 5 % early; the wait is meant to last the full interval.
    replyTimer->setTimerType(Qt::PreciseTimer);
    replyTimer->start(msec);
}

void QRequestBase::stopReplyTimer()
{
    if (!replyTimer)
        return;
    replyTimer->stop();
    delete replyTimer;
    replyTimer = nullptr;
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
    stopReplyTimer();
    handleTimeout();
    emit fireTimeOut(this);
}
