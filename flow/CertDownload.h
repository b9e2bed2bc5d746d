#pragma once

#include <QByteArray>
#include <QString>
#include <functional>

// The one network step of the command line: the download body goes to the platform through the
// network worker, and the caller waits for the outcome, at most the worker's time-out. A request
// that fails (refused, TLS, an HTTP error status) ends the wait at once, with its cause.
namespace CertDownload {

enum class Outcome
{
    Replied, // a reply body arrived in time, without error
    TimedOut, // nothing within the time-out
    Failed, // the request failed; cause says why
    Stopped, // stop() said so; the exchange was given up
};

Outcome post(const QByteArray& body, QByteArray& reply, const std::function<bool()>& stop, QString* cause = nullptr);

} // namespace CertDownload
