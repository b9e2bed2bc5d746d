#pragma once

#include "cli/MerchantCsv.h"
#include "cli/MerchantOutcome.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>

class QProcess;
class QEventLoop;
class QTimer;

// Runs "request" for every merchant of a list, N at a time. Each merchant is done by a child
// process of this program ("request ... --json"): the same steps as a single request, one
// merchant per certificate engine, memory that stays flat however long the list, and a
// failure or crash that touches that merchant only. The process for the next merchant is
// started ahead, while the running ones work: it sets itself up (libraries, network, TLS) and
// then waits for its merchant on standard input, so a free slot is taken without a start-up. A
// child whose result line has come is done with its merchant: the next one starts while it
// exits, and its outcome is reported once it has (a crash on the way out still fails the
// merchant). Ctrl+C (or SIGTERM) starts nothing new, asks the running children to stop between
// their steps and waits for them.
//
// A child the system does not start (a process or open-files limit) fails its merchant with the
// cause, and fewer run at once from then on. A child is signalled only through ChildProcess::signal,
// which checks that the system confirmed its start with a process id above 0: kill() with 0 or
// -1 would reach the whole group or every process of the user. Each child has a time limit for
// its merchant, after which it is stopped and its merchant failed.
class BatchRunner : public QObject
{
    Q_OBJECT
public:
    static constexpr int kMaxJobs = 64;
    // A child's time for its merchant: its steps and the platform's 5 s, with ample room.
    static constexpr int kChildLimitMs = 65000;
    // The system's confirmation that a child was started.
    static constexpr int kStartLimitMs = 30000;

    struct Options
    {
        QString file;
        QString dir;
        int jobs = 0; // 0: the number of cores
        bool json = false;
        // Instead of reading file: these merchants (renew's due ones; line is their place in it).
        MerchantCsv::Entries merchants;
        // Called with each merchant's outcome before it is reported; may change it (renew runs the
        // deploy hook of a renewed merchant here).
        std::function<void(MerchantOutcome&)> beforeReport;
    };

    explicit BatchRunner(const Options& options);
    int run(); // the exit status

private:
    struct Job
    {
        MerchantCsv::Entry entry;
        QProcess* process = nullptr;
        QByteArray output;
        QTimer* limit = nullptr; // the start, then the merchant's time limit
        bool hasMerchant = false;
        bool launching = false; // inside QProcess::start()
        QString startError; // why the system did not start it (set while launching)
        bool timedOut = false; // stopped for its time limit
        bool resultIn = false; // its result line has come; the process is on its way out
    };

    Job* launch(); // a child that waits for its merchant; startError set when it failed at once
    void dropSpare();
    bool spareEnded(Job* job); // whether job was the spare; then it is dropped
    void discard(Job* job); // a job whose process is done or was never started
    void started(Job* job);
    void startFailed(Job* job, const QString& cause);
    void limitReached(Job* job);
    void failStart(Job* job, const QString& cause); // the merchant of a child that did not start

    void startNext();
    void outputArrived(Job* job);
    int merchantsInFlight() const; // children still working on their merchant
    void finished(Job* job, int exitCode, bool crashed);
    void report(MerchantOutcome outcome);
    void checkStop();

    Options options;
    QList<MerchantCsv::Entry> queue; // merchants still to start, in file order
    QList<Job*> running; // children with a merchant
    Job* spare = nullptr; // the child started ahead for the next merchant
    bool startAhead = true; // off once a child started ahead ended without a merchant
    QList<MerchantOutcome> outcomes; // kept small: what the summary and the manual list need
    int total = 0;
    int done = 0;
    bool stopping = false;
    int childLimitMs = kChildLimitMs;
    QEventLoop* loop = nullptr;
};
