#include "net/HXNetWorker.h"

#include "net/PlatformTrust.h"
#include "net/QRequestBase.h"

#include <QCoreApplication>
#include <QDebug>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

namespace {
// Debug lines show at most this much of a reply body.
constexpr int kDebugTextLimit = 4096;
} // namespace

HXNetWorker* HXNetWorker::instance()
{
    static HXNetWorker* worker = nullptr;
    if (!worker) {
        worker = new HXNetWorker();
        // Released with the application, while Qt's network stack still exists.
        if (QCoreApplication* app = QCoreApplication::instance()) {
            QObject::connect(app, &QCoreApplication::aboutToQuit, worker, [] { worker->flushReports(kQuitGraceMs); });
            QObject::connect(app, &QObject::destroyed, [] {
                delete worker;
                worker = nullptr;
            });
        }
    }
    return worker;
}

HXNetWorker::HXNetWorker()
    : manager(new QNetworkAccessManager(this))
{
    connect(manager, SIGNAL(finished(QNetworkReply*)), this, SLOT(replyPostFinished(QNetworkReply*)));
    connect(manager, SIGNAL(sslErrors(QNetworkReply*, QList<QSslError>)), this,
            SLOT(replySSLErrors(QNetworkReply*, QList<QSslError>)));
}

HXNetWorker::~HXNetWorker()
{
    delete manager;
}

void HXNetWorker::post(const QString& url, const QByteArray& body, QRequestBase* requester)
{
    QNetworkRequest request(QUrl(url, QUrl::TolerantMode));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
    PlatformTrust::apply(request);
    QNetworkReply* reply = manager->post(request, body);
    pending.insert(reply, QPointer<QRequestBase>(requester));
    // A released reply must leave the table at once: a later reply may get the same address
    // and would otherwise be taken for this one.
    connect(reply, &QObject::destroyed, this, [this, reply] { pending.remove(reply); });
    if (!requester)
        return;
    // Housekeeping only: a destroyed window's guarded pointer reads null, so it is never called.
    // Queued, so it runs once the window is gone entirely.
    connect(requester, SIGNAL(destroyed()), this, SLOT(forgetDestroyedRequesters()),
            static_cast<Qt::ConnectionType>(Qt::QueuedConnection | Qt::UniqueConnection));
    requester->startReplyTimer(kReplyTimeoutMs);
    connect(requester, SIGNAL(fireTimeOut(QRequestBase*)), this, SLOT(onTimeout(QRequestBase*)), Qt::UniqueConnection);
}

void HXNetWorker::get(const QString& url)
{
    QNetworkRequest request(QUrl(url, QUrl::TolerantMode));
    PlatformTrust::apply(request);
    QNetworkReply* reply = manager->get(request);
    reports.insert(reply);
    auto settle = [this, reply] {
        if (reports.remove(reply))
            emit reportSettled();
    };
    connect(reply, &QNetworkReply::finished, this, settle);
    connect(reply, &QObject::destroyed, this, settle);
}

void HXNetWorker::flushReports(int msec)
{
    if (reports.isEmpty())
        return;
    QEventLoop loop;
    QTimer limit;
    limit.setSingleShot(true);
    connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    connect(this, &HXNetWorker::reportSettled, &loop, [this, &loop] {
        if (reports.isEmpty())
            loop.quit();
    });
    limit.start(msec);
    loop.exec();
}

void HXNetWorker::replyPostFinished(QNetworkReply* reply)
{
    auto it = pending.find(reply);
    if (it == pending.end()) {
        // A report, or a POST whose requester already timed out.
        reply->deleteLater();
        return;
    }
    if (reply->error() != QNetworkReply::NoError) {
        // The requester learns of a failure only through its time-out.
        qDebug() << "request failed:" << reply->errorString();
        if (!it.value())
            pending.erase(it); // nobody is left to time out
        reply->deleteLater();
        return;
    }
    QPointer<QRequestBase> requester = it.value();
    pending.erase(it);
    const QString text = QString::fromUtf8(reply->readAll());
    qDebug().noquote() << "reply body:" << text.left(kDebugTextLimit);
    reply->deleteLater();
    if (!requester)
        return;
    requester->stopReplyTimer();
    requester->handleReply(text.toUtf8());
}

void HXNetWorker::replySSLErrors(QNetworkReply* reply, const QList<QSslError>& errors)
{
    for (const QSslError& error : errors)
        qDebug() << "TLS error:" << error.errorString();
    qDebug().noquote() << "TLS error reply body:" << QString::fromUtf8(reply->readAll().left(kDebugTextLimit));
    reply->deleteLater();
}

void HXNetWorker::onTimeout(QRequestBase* base)
{
    for (auto it = pending.begin(); it != pending.end(); ++it) {
        if (it.value() == base) {
            pending.erase(it);
            return;
        }
    }
}

void HXNetWorker::forgetDestroyedRequesters()
{
    for (auto it = pending.begin(); it != pending.end();) {
        if (!it.value())
            it = pending.erase(it);
        else
            ++it;
    }
}
