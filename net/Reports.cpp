#include "net/Reports.h"

#include "BuildConfig.h"
#include "app/Logger.h"
#include "app/SafeText.h"
#include "net/HXNetWorker.h"

#include <cstdio>

namespace Reports {
namespace {

QString builtInHost()
{
    const QString fromEnvironment = qEnvironmentVariable("ORVEL_PLATFORM_HOST");
#if ORVEL_HOST_OVERRIDE_ACTIVE
    // Demo builds only (their platform is the local simulator): the tests and the demo start
    // theirs on a port of their choice and point the programs they run at it.
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
#else
    // Said once, so that a user who set it for a demo sees why this build does not follow it.
    if (!fromEnvironment.isEmpty()) {
        const QByteArray text = QStringLiteral("ORVEL_PLATFORM_HOST=%1 is ignored: this build talks to https://%2 only")
                                    .arg(SafeText::escaped(fromEnvironment), QStringLiteral(ORVEL_PLATFORM_HOST))
                                    .toUtf8();
        // Once on standard error: by the log's echo, or here when the log does not echo.
        if (!Logger::instance()->echo)
            std::fprintf(stderr, "%s\n", text.constData());
        Logger::instance()->log("%s", text.constData());
    }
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
