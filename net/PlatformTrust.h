#pragma once

#include <QList>
#include <QSslCertificate>

class QNetworkRequest;

// Which certificate authorities vouch for the platform's certificate service.
//
// A build may carry one CA of its own (the PEM bytes are compiled in; nothing is read from a
// file at run time). When it does, requests to the platform trust exactly that CA: their TLS
// configuration is made from nothing, so neither the system's CA store nor anything added to
// the process's default configuration has a say. A build without a CA of its own leaves
// requests as they are: the system's CAs apply. Certificate and host name verification are on
// in both cases.
namespace PlatformTrust {

// The CA compiled into this build; empty when it has none.
QList<QSslCertificate> builtInCaCertificates();

// Sets the TLS configuration of a request to the platform as described above.
void apply(QNetworkRequest& request);

} // namespace PlatformTrust
