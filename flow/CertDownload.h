#pragma once

#include <QByteArray>
#include <functional>

// The one network step of the command line: the download body goes to the platform through the
// network worker, and the caller waits for the outcome, at most the worker's time-out.
namespace CertDownload {

enum class Outcome
{
    Replied, // a reply body arrived in time, without error
    TimedOut, // nothing within the time-out (a failed request ends so as well)
    Stopped, // stop() said so; the exchange was given up
};

Outcome post(const QByteArray& body, QByteArray& reply, const std::function<bool()>& stop);

} // namespace CertDownload
