#include "net/Reports.h"

#include "BuildConfig.h"
#include "net/HXNetWorker.h"

#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>

namespace Reports {
namespace {

QString& host()
{
    static QString value = QStringLiteral(ORVEL_PLATFORM_HOST);
    return value;
}

QString commonFields()
{
    return QStringLiteral("version=" ORVEL_VERSION "&lang=en&os=win");
}

} // namespace

QString platformBaseUrl()
{
    return QStringLiteral("https://") + host();
}

void setPlatformHost(const QString& hostAndPort)
{
    host() = hostAndPort;
}

QString downloadUrl()
{
    return platformBaseUrl() + QStringLiteral("/files/cert/get_mch_cert");
}

QString eventReportUrl(int type)
{
    return platformBaseUrl() + QStringLiteral("/files/cert/idkey?") + QStringLiteral("type=%1&").arg(type)
        + commonFields();
}

QString errorReportUrl(int code)
{
    return platformBaseUrl() + QStringLiteral("/files/cert/idkey?") + QStringLiteral("errorcode=%1&").arg(code)
        + commonFields();
}

QString helpPageUrl(int step, int code)
{
    return platformBaseUrl() + QStringLiteral("/files/cert/help?")
        + QStringLiteral("type=%1&errorcode=%2&").arg(step).arg(code) + commonFields();
}

void reportEvent(int type)
{
    HXNetWorker::instance()->get(eventReportUrl(type));
}

void reportError(int code)
{
    HXNetWorker::instance()->get(errorReportUrl(code));
}

bool installExtraCaCertificate()
{
    const QString path = QStringLiteral(ORVEL_EXTRA_CA);
    if (path.isEmpty())
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QList<QSslCertificate> certs = QSslCertificate::fromData(file.readAll(), QSsl::Pem);
    if (certs.isEmpty())
        return false;
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    // Setting any CA list ends Qt's on-demand loading of the system's CAs, so they go into
    // the list explicitly: the extra CA is trusted besides them, not instead of them.
    QList<QSslCertificate> cas = QSslConfiguration::systemCaCertificates();
    for (const QSslCertificate& cert : config.caCertificates() + certs) {
        if (!cas.contains(cert))
            cas.append(cert);
    }
    config.setCaCertificates(cas);
    QSslConfiguration::setDefaultConfiguration(config);
    return true;
}

} // namespace Reports
