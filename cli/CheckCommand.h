#pragma once

#include <QString>
#include <QStringList>

// orvelcert check: what each merchant's newest certificate archive holds and when its certificate
// runs out, for people and for monitoring. It reads only: no log, no record, no file is written.
class CheckCommand
{
public:
    enum ExitStatus
    {
        kAllGood = 0, // every archive whole, more than --days days left
        kSomeExpiring = 1, // some certificate runs out within --days days
        kUsage = 2,
        kSomeBroken = 4, // some archive damaged, or its certificate expired
        kInterrupted = 130, // stopped by a stop signal between two archives
    };
    static constexpr int kDefaultDays = 30;

    static QString usage();
    // arguments: "check" and what follows it. Returns the exit status.
    static int run(const QStringList& arguments);
};
