#pragma once

#include <QByteArray>
#include <QString>
#include <functional>

// The one network step of the command line: POST a download body to the platform and wait
// for the reply, at most the network worker's time-out.
namespace CertDownload {

enum class Outcome
{
    Replied, // a reply body arrived in time, without error
    TimedOut, // nothing usable within the time-out (failures end so as well)
    Stopped, // stop() said so
};

// The platform's host[:port]; the build's own unless set.
QString platformHost();
void setPlatformHost(const QString& hostAndPort);

Outcome post(const QByteArray& body, QByteArray& reply, const std::function<bool()>& stop);

} // namespace CertDownload
