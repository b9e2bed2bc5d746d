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
    const QList<QSslCertificate>& builtIn = builtInCaCertificates();
    if (builtIn.isEmpty())
        return;
    // Copying the default configuration is cheap: its CA list holds only what was added to it
    // explicitly, and the system's store stays unloaded.
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    QList<QSslCertificate> cas = config.caCertificates();
    for (const QSslCertificate& ca : builtIn) {
        if (!cas.contains(ca))
            cas.append(ca);
    }
    // An explicit CA list also ends the on-demand lookup in the system's store.
    config.setCaCertificates(cas);
    config.setPeerVerifyMode(QSslSocket::VerifyPeer);
    request.setSslConfiguration(config);
}

} // namespace PlatformTrust
