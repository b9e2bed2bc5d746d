#include "net/Reports.h"

#include "BuildConfig.h"
#include "net/HXNetWorker.h"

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

} // namespace Reports
