#include "net/Reports.h"

#include "BuildConfig.h"
#include "net/HXNetWorker.h"

namespace Reports {
namespace {

#ifndef ORVEL_TEST_HOST_OVERRIDE
#define ORVEL_TEST_HOST_OVERRIDE 0
#endif

QString builtInHost()
{
#if ORVEL_TEST_HOST_OVERRIDE
    // Demo builds only (their platform is the local simulator): the tests start theirs on a free
    // port and point the programs they run at it.
    const QString fromEnvironment = qEnvironmentVariable("ORVEL_PLATFORM_HOST");
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
#endif
    return QStringLiteral(ORVEL_PLATFORM_HOST);
}

QString& host()
{
    static QString value = builtInHost();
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

QString platformHost()
{
    return host();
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
