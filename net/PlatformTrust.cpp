#include "net/PlatformTrust.h"

#include <QFile>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QSslSocket>

namespace PlatformTrust {

QList<QSslCertificate> builtInCaCertificates()
{
    // A compiled-in resource: the bytes live in the program image, not in a file.
    static const QList<QSslCertificate> cas = [] {
        QFile resource(QStringLiteral(":/trust/platform-ca.pem"));
        return resource.open(QIODevice::ReadOnly) ? QSslCertificate::fromData(resource.readAll(), QSsl::Pem)
                                                  : QList<QSslCertificate>();
    }();
    return cas;
}

void apply(QNetworkRequest& request)
{
    // Built from nothing, once: the process's default configuration may hold any CA (Qt fills
    // its list from the system's store on some systems, and anything in the process may add to
    // it), and none of them may vouch for the platform.
    static const QSslConfiguration platformConfig = [] {
        QSslConfiguration config;
        const QList<QSslCertificate>& builtIn = builtInCaCertificates();
        if (!builtIn.isEmpty()) {
            config.setProtocol(QSsl::SecureProtocols);
            config.setCaCertificates(builtIn);
            config.setPeerVerifyMode(QSslSocket::VerifyPeer);
        }
        return config;
    }();
    if (!builtInCaCertificates().isEmpty())
        request.setSslConfiguration(platformConfig);
}

} // namespace PlatformTrust
