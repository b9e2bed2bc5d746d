#pragma once

#include <QString>
#include <QStringList>

// orvelcert renew: renews the certificates of a directory that run out soon. For each merchant
// its newest archive counts (as with check); a merchant whose certificate has ended or ends
// within --days days gets a new key, a new request and the certificate from the platform, in a
// new archive beside the old one, which stays. The renewals run as a batch does (one child
// process per merchant, --jobs at a time, the same JSON Lines, summary and exit status); the
// deploy hook runs once for each merchant renewed.
class RenewCommand
{
public:
    static constexpr int kDefaultDays = 30;

    static QString usage();
    // arguments: "renew" and what follows it. Returns the exit status.
    static int run(const QStringList& arguments);
};
