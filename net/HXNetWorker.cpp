#include "net/HXNetWorker.h"

#include "app/Logger.h"
#include "app/Platform.h"
#include "net/LowDelay.h"
#include "net/PlatformTrust.h"
#include "net/ReplyWaiter.h"

#include <QCoreApplication>
#include <QDebug>
#include <QEventLoop>
#include <QIODevice>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <cstring>

namespace {
// Debug lines show at most this much of a reply body.
constexpr int kDebugTextLimit = 4096;

// The body of a POST as a device that cannot be rewound. Qt's HTTP layer sends a request
// again when the server closes the connection before answering, and can do so only by
// rewinding the body; with this device the rewind fails and the reply ends with an error
// instead. A download issues a certificate: it must never reach the platform twice.
class OneShotBody : public QIODevice
{
public:
    OneShotBody(const QByteArray& data, QObject* parent)
        : QIODevice(parent)
        , data(data)
    {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }

    bool isSequential() const override { return true; }
    bool reset() override { return false; }
    qint64 bytesAvailable() const override { return data.size() - offset + QIODevice::bytesAvailable(); }
    bool atEnd() const override { return offset >= data.size(); }

protected:
    qint64 readData(char* out, qint64 maxSize) override
    {
        if (offset >= data.size())
            return -1;
        const qint64 n = qMin(maxSize, static_cast<qint64>(data.size()) - offset);
        std::memcpy(out, data.constData() + offset, static_cast<size_t>(n));
        offset += n;
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray data;
    qint64 offset = 0;
};

// The log line goes to standard error as well where the log echoes (once, not also as a warning).
void logNetworkProblem(const QString& text)
{
    Logger::instance()->log("%s", text.toUtf8().constData());
}

// The TLS errors of a reply, kept for the failure's cause.
const char* const kTlsErrorsProperty = "orvelTlsErrors";
// Why a reply was refused (too large, compressed) before it finished.
const char* const kRefusalProperty = "orvelRefusal";

// "https://host:port" of a request, as a message names the server that was contacted.
QString originOf(const QNetworkReply* reply)
{
    const QUrl url = reply->url();
    return url.scheme() + QStringLiteral("://") + url.host() + QLatin1Char(':') + QString::number(url.port(443));
}

// Why a POST failed, in a few words: the TLS errors, the HTTP status, or the network's reason.
// The command line tells the kinds apart by the "TLS: " and "HTTP status " beginnings
// (CertFlow::causeKind).
QString failureCause(const QNetworkReply* reply)
{
    const QString refused = reply->property(kRefusalProperty).toString();
    if (!refused.isEmpty())
        return QStringLiteral("reply refused: ") + refused;
    const QStringList tls = reply->property(kTlsErrorsProperty).toStringList();
    if (!tls.isEmpty())
        return QStringLiteral("TLS: ") + tls.join(QStringLiteral("; "));
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid()) {
        const QString reason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
        return QStringLiteral("HTTP status %1%2")
            .arg(status.toInt())
            .arg(reason.isEmpty() ? QString() : QStringLiteral(" (") + reason + QLatin1Char(')'));
    }
    return reply->errorString();
}
} // namespace

namespace {
HXNetWorker* worker = nullptr;

// How long the end of Qt's HTTP thread is waited for once the access manager is gone.
constexpr int kThreadEndWaitMs = 2000;

// The first access manager of a process starts Qt's bearer management: it loads every bearer
// plugin it finds (NetworkManager and ConnMan, which talk to the system D-Bus, and a netlink
// poller) and waits for each to start. The worker asks for no network sessions and no online
// state, so the plugin search is shown no directories while the manager is made.
QNetworkAccessManager* makeAccessManager(QObject* parent)
{
    const QStringList paths = QCoreApplication::libraryPaths();
    QCoreApplication::setLibraryPaths(QStringList());
    auto* manager = new QNetworkAccessManager(parent);
    QCoreApplication::setLibraryPaths(paths);
    return manager;
}
} // namespace

HXNetWorker* HXNetWorker::instance()
{
    if (!worker) {
        worker = new HXNetWorker();
        if (QCoreApplication* app = QCoreApplication::instance()) {
            QObject::connect(app, &QCoreApplication::aboutToQuit, worker, [] {
                emit worker->quitting();
                worker->flushReports(quitGraceMs());
            });
            // Post routines run first thing in the application's destructor.
            qRemovePostRoutine(&HXNetWorker::shutdown);
            qAddPostRoutine(&HXNetWorker::shutdown);
        }
    }
    return worker;
}

void HXNetWorker::shutdown()
{
    if (!worker)
        return;
    HXNetWorker* gone = worker;
    worker = nullptr;
    // Nothing of the worker runs from here on: aborting a reply finishes it at once.
    gone->manager->disconnect(gone);
    const QList<QNetworkReply*> replies = gone->manager->findChildren<QNetworkReply*>();
    for (QNetworkReply* reply : replies) {
        reply->disconnect(gone);
        reply->abort();
    }
    qDeleteAll(gone->manager->findChildren<QNetworkReply*>());
    gone->pending.clear();
    gone->reports.clear();
    delete gone;
    // The manager's destructor waits until Qt reports its HTTP thread finished; the thread's own
    // clean-up (OpenSSL's per-thread random generators) still runs after that. The process does
    // not go on to its end meanwhile.
    if (!Platform::waitUntilNoThreadNamed(QByteArrayLiteral("QNetworkAccessM"), kThreadEndWaitMs))
        logNetworkProblem(QStringLiteral("Qt's network thread had not ended after %1 ms").arg(kThreadEndWaitMs));
}

HXNetWorker::HXNetWorker()
    : manager(makeAccessManager(this))
{
    connect(manager, SIGNAL(finished(QNetworkReply*)), this, SLOT(replyPostFinished(QNetworkReply*)));
    connect(manager, SIGNAL(sslErrors(QNetworkReply*, QList<QSslError>)), this,
            SLOT(replySSLErrors(QNetworkReply*, QList<QSslError>)));
}

HXNetWorker::~HXNetWorker()
{
    delete manager;
}

QNetworkRequest HXNetWorker::buildRequest(const QString& url)
{
    QNetworkRequest request(QUrl(url, QUrl::TolerantMode));
    PlatformTrust::apply(request);
    // Qt would otherwise ask for gzip and inflate whatever comes, however large it grows.
    request.setRawHeader("Accept-Encoding", "identity");
    return request;
}

void HXNetWorker::boundReply(QNetworkReply* reply)
{
    // Once the connection is up, before the body is handed to Qt's HTTP thread (this thread
    // gives it), Nagle's algorithm is turned off for it: the body then goes out right behind the
    // headers instead of waiting for their acknowledgement.
    const quint16 port = static_cast<quint16>(reply->url().port(443));
    connect(reply, &QNetworkReply::encrypted, reply, [port] { LowDelay::applyToConnectionsTo(port); });
    // The network thread stops reading once this much waits to be taken.
    reply->setReadBufferSize(kMaxReplyBytes + 1);
    auto refuse = [reply](const QString& why) {
        if (reply->isFinished())
            return;
        logNetworkProblem(QStringLiteral("reply of %1 refused: %2").arg(originOf(reply), why));
        reply->setProperty(kRefusalProperty, why);
        reply->abort();
    };
    connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, refuse] {
        const QByteArray encoding = reply->rawHeader("Content-Encoding").trimmed().toLower();
        if (!encoding.isEmpty() && encoding != "identity") {
            refuse(QStringLiteral("compressed (%1)").arg(QString::fromLatin1(encoding.left(32))));
            return;
        }
        bool known = false;
        const qint64 length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
        if (known && length > kMaxReplyBytes)
            refuse(QStringLiteral("%1 bytes announced, at most %2 taken").arg(length).arg(kMaxReplyBytes));
    });
    connect(reply, &QNetworkReply::downloadProgress, reply, [refuse](qint64 received, qint64) {
        if (received > kMaxReplyBytes)
            refuse(QStringLiteral("more than %1 bytes").arg(kMaxReplyBytes));
    });
}

void HXNetWorker::post(const QString& url, const QByteArray& body, ReplyWaiter* requester)
{
    if (requester && requester->isWaitingForReply()) {
        // One exchange at a time per requester: a second one could issue a second certificate.
        logNetworkProblem(QStringLiteral("a request is still waiting for its reply; the new one is not sent"));
        return;
    }
    QNetworkRequest request = buildRequest(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
    // With its length known, the body is read straight from the device that cannot rewind.
    request.setHeader(QNetworkRequest::ContentLengthHeader, body.size());
    request.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
    auto* device = new OneShotBody(body, this);
    QNetworkReply* reply = manager->post(request, device);
    device->setParent(reply);
    boundReply(reply);
    pending.insert(reply, QPointer<ReplyWaiter>(requester));
    // A released reply must leave the table at once: a later reply may get the same address
    // and would otherwise be taken for this one.
    connect(reply, &QObject::destroyed, this, [this, reply] { pending.remove(reply); });
    if (!requester)
        return;
    // Housekeeping only: a destroyed requester's guarded pointer reads null, so it is never
    // called. Queued, so it runs once the requester is gone entirely.
    connect(requester, SIGNAL(destroyed()), this, SLOT(forgetDestroyedRequesters()),
            static_cast<Qt::ConnectionType>(Qt::QueuedConnection | Qt::UniqueConnection));
    requester->startReplyTimer(replyTimeoutMs());
    connect(requester, SIGNAL(expired(ReplyWaiter*)), this, SLOT(waiterExpired(ReplyWaiter*)), Qt::UniqueConnection);
    connect(requester, SIGNAL(fireTimeOut(ReplyWaiter*)), this, SLOT(onTimeout(ReplyWaiter*)), Qt::UniqueConnection);
}

namespace {
int replyTimeoutForTests = 0;
int quitGraceForTests = 0;
} // namespace

int HXNetWorker::quitGraceMs()
{
    return quitGraceForTests > 0 ? quitGraceForTests : kQuitGraceMs;
}

void HXNetWorker::setQuitGraceForTests(int ms)
{
    quitGraceForTests = ms;
}

int HXNetWorker::replyTimeoutMs()
{
    return replyTimeoutForTests > 0 ? replyTimeoutForTests : kReplyTimeoutMs;
}

void HXNetWorker::setReplyTimeoutForTests(int ms)
{
    replyTimeoutForTests = ms;
}

void HXNetWorker::get(const QString& url)
{
    QNetworkReply* reply = manager->get(buildRequest(url));
    boundReply(reply);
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
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

void HXNetWorker::replyPostFinished(QNetworkReply* reply)
{
    auto it = pending.find(reply);
    if (it == pending.end()) {
        // A report, or a POST whose exchange was dropped.
        reply->deleteLater();
        return;
    }
    QPointer<ReplyWaiter> requester = it.value();
    pending.erase(it);
    reply->deleteLater();
    if (reply->error() != QNetworkReply::NoError) {
        const QString cause = failureCause(reply);
        logNetworkProblem(QStringLiteral("download request to %1 failed: %2").arg(originOf(reply), cause));
        // The requester is told at once; one that keeps waiting ends with its time-out.
        if (requester && requester->isWaitingForReply() && requester->acceptsDelivery())
            requester->deliverFailure(cause);
        return;
    }
    // A reply that finished before its size showed is refused here.
    const QByteArray bytes = reply->read(kMaxReplyBytes + 1);
    if (bytes.size() > kMaxReplyBytes) {
        const QString cause = QStringLiteral("reply refused: more than %1 bytes").arg(kMaxReplyBytes);
        logNetworkProblem(QStringLiteral("download request to %1: %2").arg(originOf(reply), cause));
        if (requester && requester->isWaitingForReply() && requester->acceptsDelivery())
            requester->deliverFailure(cause);
        return;
    }
    const QString text = QString::fromUtf8(bytes);
    qDebug().noquote() << "reply body:" << text.left(kDebugTextLimit);
    if (!requester)
        return;
    if (!requester->isWaitingForReply()) {
        logNetworkProblem(QStringLiteral("reply for a requester that no longer waits; dropped"));
        return;
    }
    requester->stopReplyTimer();
    if (!requester->acceptsDelivery()) {
        logNetworkProblem(QStringLiteral("reply for a requester that has moved on; dropped"));
        requester->deliverDropped();
        return;
    }
    requester->deliverReply(text.toUtf8());
}

void HXNetWorker::replySSLErrors(QNetworkReply* reply, const QList<QSslError>& errors)
{
    QStringList texts;
    for (const QSslError& error : errors) {
        logNetworkProblem(QStringLiteral("TLS error from %1: %2").arg(originOf(reply), error.errorString()));
        texts.append(error.errorString());
    }
    reply->setProperty(kTlsErrorsProperty, texts);
    // The reply goes below, before it could finish with its error: a waiting POST is failed here.
    const auto it = pending.find(reply);
    if (it != pending.end()) {
        const QPointer<ReplyWaiter> requester = it.value();
        pending.erase(it);
        const QString cause = failureCause(reply);
        logNetworkProblem(QStringLiteral("download request to %1 failed: %2").arg(originOf(reply), cause));
        if (requester && requester->isWaitingForReply() && requester->acceptsDelivery())
            requester->deliverFailure(cause);
        // Ended at once, as a timed-out exchange is.
        reply->abort();
    }
    qDebug().noquote() << "TLS error reply body:" << QString::fromUtf8(reply->readAll().left(kDebugTextLimit));
    reply->deleteLater();
}

bool HXNetWorker::dropExchange(ReplyWaiter* requester, const char* why)
{
    for (auto it = pending.begin(); it != pending.end(); ++it) {
        if (it.value() == requester) {
            QNetworkReply* reply = it.key();
            // Out of the table first: the abort finishes the reply at once.
            pending.erase(it);
            logNetworkProblem(
                QStringLiteral("download request to %1 %2; aborted").arg(originOf(reply), QLatin1String(why)));
            reply->abort();
            return true;
        }
    }
    return false;
}

void HXNetWorker::waiterExpired(ReplyWaiter* base)
{
    dropExchange(base, "timed out");
}

void HXNetWorker::onTimeout(ReplyWaiter* base)
{
    // The exchange left the table when the timer fired (waiterExpired); this only makes sure.
    dropExchange(base, "timed out");
}

void HXNetWorker::abandon(ReplyWaiter* requester)
{
    if (!requester || !requester->isWaitingForReply())
        return;
    dropExchange(requester, "given up by its requester");
    requester->stopReplyTimer();
    requester->deliverDropped();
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
