/*
 * Sends one form-encoded HTTPS POST to the certificate path on the platform host and blocks in a
 * local event loop until a reply without error, the time-out or a stop request ends it. The host
 * is a process-wide string that starts as the build's value and that setPlatformHost replaces for
 * every later post.
 */
#include "app/CertDownload.h"

#include "BuildConfig.h"
#include "net/PlatformTrust.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

namespace CertDownload {
namespace {
constexpr int kReplyTimeoutMs = 5000;
constexpr int kStopPollMs = 50;
QString& host()
{
    static QString value = QStringLiteral(ORVEL_PLATFORM_HOST);
    return value;
}
} // namespace

QString platformHost()
{
    return host();
}

void setPlatformHost(const QString& hostAndPort)
{
    host() = hostAndPort;
}

Outcome post(const QByteArray& body, QByteArray& reply, const std::function<bool()>& stop)
{
    QNetworkAccessManager manager;
    QNetworkRequest request(QUrl(QStringLiteral("https://") + host() + QStringLiteral("/files/cert/get_mch_cert")));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
    PlatformTrust::apply(request);

    QEventLoop loop;
    // Starts as TimedOut: a reply with an error does not quit the loop, so the limit timer ends it
    // with this value.
    Outcome outcome = Outcome::TimedOut;
    QNetworkReply* pending = manager.post(request, body);
    QObject::connect(pending, &QNetworkReply::finished, &loop, [&] {
        if (pending->error() == QNetworkReply::NoError) {
            reply = pending->readAll();
            outcome = Outcome::Replied;
            loop.quit();
        }
    });
    QTimer limit;
    limit.setSingleShot(true);
    limit.setTimerType(Qt::PreciseTimer);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (stop && stop()) {
            outcome = Outcome::Stopped;
            loop.quit();
        }
    });
    limit.start(kReplyTimeoutMs);
    poll.start(kStopPollMs);
    loop.exec();
    // After a time-out or stop the request may still be running; abort ends it before the reply is
    // deleted.
    pending->abort();
    delete pending;
    return outcome;
}

} // namespace CertDownload
