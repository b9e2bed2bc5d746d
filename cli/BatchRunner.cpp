/*
 * Drives a batch: run() reads or takes the merchant list, reports bad and repeated lines at once,
 * queues the rest and runs a local event loop until no child is left. startNext() fills free slots
 * from the queue, taking the spare child launched ahead when there is one, and writes each
 * merchant as one compact JSON object to that child's standard input. The child's signals lead to
 * started, outputArrived, finished, startFailed and limitReached, which end in report() and
 * startNext(). A polling timer turns a stop request into stopping. Each Job lives on the heap and
 * is deleted only in discard().
 */
#include "cli/BatchRunner.h"

#include "app/UiText.h"
#include "cert/ErrorUtil.h"
#include "cli/ChildProcess.h"
#include "cli/OrvelCertCommand.h"
#include "cli/StopSignal.h"
#include "flow/InputChecks.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <vector>

namespace {
// How often checkStop looks at StopSignal, so a stop request is seen within about 50 ms while the
// loop runs.
constexpr int kStopPollMs = 50;
// A child stops between its steps; one that does not within this time is killed.
constexpr int kStopGraceMs = 15000;
// A child at its time limit is asked to stop, then killed after this time.
constexpr int kLimitGraceMs = 5000;
// Tests: a shorter time limit for each child's merchant, in milliseconds (never a longer one).
constexpr char kChildLimitVariable[] = "ORVELCERT_CHILD_LIMIT_MS";
} // namespace

BatchRunner::BatchRunner(const Options& options)
    : options(options)
{
    // Zero or less means one child per core, and never fewer than one.
    if (this->options.jobs <= 0)
        this->options.jobs = qMax(1, QThread::idealThreadCount());
    bool ok = false;
    const int limit = qEnvironmentVariableIntValue(kChildLimitVariable, &ok);
    // The variable can only shorten the limit: 2000 is taken; 90000 is ignored because it is not
    // below 65000; an unset variable or one that is not a number leaves ok false.
    if (ok && limit > 0 && limit < kChildLimitMs)
        childLimitMs = limit;
}

int BatchRunner::run()
{
    MerchantCsv::Entries entries;
    QString error;
    // Preset to kRead so that merchants handed over in the options skip reading altogether.
    MerchantCsv::ReadResult read = MerchantCsv::kRead;
    if (options.merchants.empty())
        read = MerchantCsv::read(options.file, entries, error, &StopSignal::requested);
    else
        entries = options.merchants;
    switch (read) {
    case MerchantCsv::kRead:
        break;
    case MerchantCsv::kUnreadable:
        OrvelCertCommand::writeErr(QStringLiteral("orvelcert: ") + error + QLatin1Char('\n'));
        return OrvelCertCommand::kExitUsage;
    case MerchantCsv::kStopped:
        OrvelCertCommand::writeErr(
            QStringLiteral("orvelcert: interrupted while reading the merchant list; nothing was started\n"));
        return OrvelCertCommand::kExitInterrupted;
    }
    // The directory is created first, so certDirProblem then judges what is really there.
    OrvelCertCommand::makeMissingCertDir(options.dir);
    if (InputChecks::certDirProblem(options.dir) != 0) {
        const QFileInfo info(options.dir);
        // The cause is picked in order: a missing path, a path that is not a directory, else one
        // that is not writable.
        OrvelCertCommand::writeErr(QStringLiteral("orvelcert: error 10007: %1 (%2: %3)\n")
                                       .arg(ErrorUtil::errorMessage(10007), options.dir,
                                            !info.exists()
                                                ? QStringLiteral("does not exist, nor does its parent directory")
                                                : !info.isDir() ? QStringLiteral("is not a directory")
                                                                : QStringLiteral("not writable")));
        return OrvelCertCommand::kExitUsage;
    }
    total = entries.size();
    if (total == 0) {
        OrvelCertCommand::writeErr(
            QStringLiteral("orvelcert: %1: no merchant lines (mch_id,mch_name)\n").arg(options.file));
        return OrvelCertCommand::kExitUsage;
    }

    // Bad lines and repeated merchants are reported at once; the rest is queued.
    QHash<QString, int> firstLine;
    // The first check that fails decides the outcome: the line's own problem, then mch_id, then
    // name, then repetition. Only queued lines enter firstLine, so a valid line that repeats an
    // invalid one is still done.
    for (const MerchantCsv::Entry& entry : qAsConst(entries)) {
        MerchantOutcome outcome;
        outcome.line = entry.line;
        outcome.mchId = entry.mchId;
        // The line number is the outcome's own (the progress line and the JSON object show it).
        if (!entry.problem.isEmpty()) {
            outcome = MerchantOutcome::invalid(entry.mchId, entry.problem);
        } else if (const int idProblem = InputChecks::merchantIdProblem(entry.mchId, true)) {
            outcome = MerchantOutcome::invalid(entry.mchId, QStringLiteral("mch_id: ") + uiText(idProblem));
        } else if (const int nameProblem = InputChecks::merchantNameProblem(entry.mchName)) {
            outcome = MerchantOutcome::invalid(entry.mchId, QStringLiteral("name: ") + uiText(nameProblem));
        } else if (firstLine.contains(entry.mchId)) {
            outcome.status = QLatin1String(MerchantOutcome::kSkipped);
            outcome.message
                = QStringLiteral("the same merchant as line %1, done once").arg(firstLine.value(entry.mchId));
            outcome.mchName = entry.mchName;
        } else {
            firstLine.insert(entry.mchId, entry.line);
            queue.append(entry);
            continue;
        }
        // invalid() builds a whole new outcome, replacing the one that had the line, so the line
        // is set again.
        outcome.line = entry.line;
        report(outcome);
    }

    // The loop is published so that startNext and checkStop can quit it; it is cleared again right
    // after exec().
    QEventLoop eventLoop;
    loop = &eventLoop;
    QTimer stopPoll;
    connect(&stopPoll, &QTimer::timeout, this, &BatchRunner::checkStop);
    stopPoll.start(kStopPollMs);
    startNext();
    // Entered only when some child took a merchant; with none running, only a stop request would
    // end the loop.
    if (!running.isEmpty())
        eventLoop.exec();
    loop = nullptr;
    // A child launched ahead may still be waiting when the loop ends, for instance after a stop.
    dropSpare();

    // Merchants never started: their records (if any) stay as they were.
    for (const MerchantCsv::Entry& entry : qAsConst(queue)) {
        MerchantOutcome outcome;
        outcome.mchId = entry.mchId;
        outcome.mchName = entry.mchName;
        outcome.line = entry.line;
        outcome.status = QLatin1String(MerchantOutcome::kInterrupted);
        outcome.message = QStringLiteral("not started");
        report(outcome);
    }
    queue.clear();

    // ok() is tested first; any other status that is not manual, skipped or interrupted counts as
    // failed.
    int ok = 0, manual = 0, failed = 0, interrupted = 0, skipped = 0;
    for (const MerchantOutcome& o : qAsConst(outcomes)) {
        if (o.ok())
            ++ok;
        else if (o.status == QLatin1String(MerchantOutcome::kManual))
            ++manual;
        else if (o.status == QLatin1String(MerchantOutcome::kSkipped))
            ++skipped;
        else if (o.status == QLatin1String(MerchantOutcome::kInterrupted))
            ++interrupted;
        else
            ++failed;
    }
    // The request strings of the merchants that need the manual way, as merchant info lines
    // followed by the request string (with --json they are in the objects already).
    if (!options.json) {
        for (const MerchantOutcome& o : qAsConst(outcomes)) {
            if (o.status == QLatin1String(MerchantOutcome::kManual))
                OrvelCertCommand::writeOut(QStringLiteral("mch_id=%1&line=%2\n%3").arg(o.mchId).arg(o.line).arg(o.csr));
        }
    }
    OrvelCertCommand::writeInfo(
        QStringLiteral("orvelcert: %1 %2: %3 done, %4 to be fetched by hand, %5 failed%6%7\n")
            .arg(total)
            .arg(total == 1 ? QStringLiteral("merchant") : QStringLiteral("merchants"))
            .arg(ok)
            .arg(manual)
            .arg(failed)
            .arg(skipped ? QStringLiteral(", %1 skipped as repeated").arg(skipped) : QString())
            .arg(interrupted ? QStringLiteral(", %1 interrupted").arg(interrupted) : QString()));
    if (manual > 0)
        OrvelCertCommand::writeErr(QStringLiteral("orvelcert: for those, issue the request strings on the merchant "
                                                  "platform and run 'orvelcert import' for each.\n"));
    int status = OrvelCertCommand::kExitDone;
    // Precedence: interrupted, then failed, then manual, then done. With 1 failed and 2 manual the
    // status is kExitFailed.
    if (stopping || interrupted > 0)
        status = OrvelCertCommand::kExitInterrupted;
    else if (failed > 0)
        status = OrvelCertCommand::kExitFailed;
    else if (manual > 0)
        status = OrvelCertCommand::kExitManual;
    if (options.json) {
        // The last line: one object that says how the batch went, beside the merchants' objects.
        const QJsonObject summary {{QStringLiteral("merchants"), total},   {QStringLiteral("done"), ok},
                                   {QStringLiteral("manual"), manual},     {QStringLiteral("failed"), failed},
                                   {QStringLiteral("skipped"), skipped},   {QStringLiteral("interrupted"), interrupted},
                                   {QStringLiteral("exit_status"), status}};
        OrvelCertCommand::writeOut(
            QString::fromUtf8(
                QJsonDocument(QJsonObject {{QStringLiteral("summary"), summary}}).toJson(QJsonDocument::Compact))
            + QLatin1Char('\n'));
    }
    return status;
}

BatchRunner::Job* BatchRunner::launch()
{
    // The QProcess is a child of this object and the timer a child of the process, so the timer
    // goes with its process.
    auto* job = new Job;
    job->process = new QProcess(this);
    ChildProcess::prepareStopRequest(job->process);
    job->limit = new QTimer(job->process);
    job->limit->setSingleShot(true);
    // The one timer first bounds the start (kStartLimitMs), then the merchant's time (set in
    // startNext); limitReached tells the two apart by the process state and id.
    connect(job->limit, &QTimer::timeout, this, [this, job] { limitReached(job); });
    job->process->setProcessChannelMode(QProcess::SeparateChannels);
    // The child's log echo is of no use here; its result is the JSON line.
    job->process->setStandardErrorFile(QProcess::nullDevice());
    connect(job->process, &QProcess::started, this, [this, job] { started(job); });
    connect(job->process, &QProcess::readyReadStandardOutput, this, [this, job] { outputArrived(job); });
    connect(job->process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            [this, job](int code, QProcess::ExitStatus status) { finished(job, code, status == QProcess::CrashExit); });
    connect(job->process, &QProcess::errorOccurred, this, [this, job](QProcess::ProcessError error) {
        // Only a failed start is handled here; a crash or an exit reaches finished().
        if (error == QProcess::FailedToStart)
            startFailed(job, job->process->errorString());
    });
    job->limit->start(kStartLimitMs);
    // QProcess::start() may report a failed start before it returns; with launching set,
    // startFailed only records the cause instead of failing a merchant.
    job->launching = true;
    job->process->start(QCoreApplication::applicationFilePath(),
                        {QStringLiteral("request"), QStringLiteral("--merchant-on-stdin"),
                         QStringLiteral("--dir=") + options.dir, QStringLiteral("--json")});
    job->launching = false;
    // A child that is not running after start() and was given no cause gets QProcess's own error
    // text.
    if (job->startError.isEmpty() && job->process->state() == QProcess::NotRunning)
        job->startError = job->process->errorString();
    return job;
}

void BatchRunner::startNext()
{
    // Children whose result line has come no longer count, so one on its way out frees its slot:
    // with jobs 4 and one of 4 results in, a fifth child starts and running briefly holds 5.
    while (!stopping && merchantsInFlight() < options.jobs && !queue.isEmpty()) {
        // The spare is used at most once; a fresh child is launched when there is none.
        Job* job = spare ? spare : launch();
        spare = nullptr;
        job->entry = queue.takeFirst();
        job->hasMerchant = true;
        // A child that failed at once fails its merchant; failStart lowers options.jobs, which
        // this loop's condition then obeys.
        if (!job->startError.isEmpty()) {
            failStart(job, job->startError);
            continue;
        }
        running.append(job);
        // Restarting the timer replaces a fresh child's start limit, or rearms the one a spare
        // stopped in started(), with the merchant's limit.
        job->limit->start(childLimitMs);
        // Written to the pipe as soon as the child has started; the end of input ends the object.
        const QJsonObject merchant {{QStringLiteral("mch_id"), job->entry.mchId},
                                    {QStringLiteral("name"), job->entry.mchName}};
        job->process->write(QJsonDocument(merchant).toJson(QJsonDocument::Compact));
        // Closing the write channel gives the child end of input after the one object.
        job->process->closeWriteChannel();
    }
    // At most one child is launched ahead, and only while merchants wait; one that fails at once
    // turns launching ahead off for the rest of the run.
    if (startAhead && !spare && !stopping && !queue.isEmpty()) {
        Job* job = launch();
        if (job->startError.isEmpty()) {
            spare = job;
        } else {
            startAhead = false;
            discard(job);
        }
    }
    // Reached both when the queue has run dry and when a stop leaves nothing running.
    if (running.isEmpty() && loop)
        loop->quit();
}

void BatchRunner::discard(Job* job)
{
    QProcess* process = job->process;
    // Disconnected first, so no later signal reaches a slot with the Job about to be deleted.
    process->disconnect(this);
    job->limit->stop();
    // A child that is still running gets the forced signal and up to kStartLimitMs to end; one
    // that cannot be signalled or does not end in time is handed to ChildProcess::abandon.
    if (process->state() == QProcess::NotRunning)
        process->deleteLater();
    else if (ChildProcess::signal(process, true) && process->waitForFinished(kStartLimitMs))
        process->deleteLater();
    else
        ChildProcess::abandon(process);
    // Only the Job is deleted here; its process goes through deleteLater or abandon.
    delete job;
}

void BatchRunner::dropSpare()
{
    if (!spare)
        return;
    // It has no merchant: nothing of anyone's is lost with it.
    Job* job = spare;
    spare = nullptr;
    // Disconnected before waiting, so a start or error signal during the wait does not reach
    // started() or startFailed() for a Job being dropped.
    job->process->disconnect(this);
    // A process still starting is waited for, so that discard sees it running (and can signal it)
    // or not running.
    if (job->process->state() == QProcess::Starting)
        job->process->waitForStarted(kStartLimitMs);
    discard(job);
}

void BatchRunner::started(Job* job)
{
    // Without an id above 0 the child is never signalled, so it counts as not started.
    if (job->process->processId() <= 0) {
        startFailed(job, QStringLiteral("the system gave it no process id"));
        return;
    }
    if (!job->hasMerchant)
        job->limit->stop(); // a spare may wait long for its merchant
    else if (stopping)
        ChildProcess::signal(job->process, false);
}

void BatchRunner::startFailed(Job* job, const QString& cause)
{
    if (job->launching) {
        // Inside QProcess::start(): launch() hands the cause to its caller.
        if (job->startError.isEmpty())
            job->startError = cause;
        return;
    }
    // A dropped spare, or a job already taken out of running (by finished() or by startNext),
    // needs nothing more.
    if (spareEnded(job) || !running.contains(job))
        return;
    running.removeOne(job);
    failStart(job, cause);
    startNext();
}

bool BatchRunner::spareEnded(Job* job)
{
    if (job != spare)
        return false;
    // It ended (or never started) before it had a merchant: the rest are started as they are
    // handed out.
    spare = nullptr;
    // After one spare ends without a merchant, children are launched only as merchants are handed
    // out.
    startAhead = false;
    discard(job);
    startNext();
    return true;
}

void BatchRunner::failStart(Job* job, const QString& cause)
{
    // The system's limit is reached: from now on no more children at once than run now.
    options.jobs = qMax(1, merchantsInFlight());
    MerchantOutcome outcome;
    outcome.mchId = job->entry.mchId;
    outcome.mchName = job->entry.mchName;
    outcome.line = job->entry.line;
    outcome.status = QLatin1String(MerchantOutcome::kFailed);
    outcome.message
        = QStringLiteral("the worker process could not be started (%1; a limit on processes or open files?); "
                         "nothing was done")
              .arg(cause);
    // The job is discarded before its outcome is reported.
    discard(job);
    report(outcome);
}

void BatchRunner::limitReached(Job* job)
{
    // A firing while the child is not running or has no id means the start limit ran out, e.g.
    // "within 30 s".
    if (job->process->state() != QProcess::Running || job->process->processId() <= 0) {
        startFailed(job, QStringLiteral("the system did not start it within %1 s").arg(kStartLimitMs / 1000));
        return;
    }
    // Later firings of the same child's limit do nothing.
    if (job->timedOut)
        return;
    // Also one that hangs on its way out after its result: the batch never waits for ever.
    job->timedOut = true;
    // First the polite signal, then the forced one after kLimitGraceMs; a single shot tied to the
    // process is dropped if the process is deleted first.
    ChildProcess::signal(job->process, false);
    QProcess* process = job->process;
    QTimer::singleShot(kLimitGraceMs, process, [process] { ChildProcess::signal(process, true); });
}

void BatchRunner::outputArrived(Job* job)
{
    job->output.append(job->process->readAllStandardOutput());
    // Output is gathered, and parsed only when it ends in a newline, so a half-written line waits
    // for more.
    if (job->resultIn || !job->output.endsWith('\n'))
        return;
    // The result is the child's last line: from here on it only tears itself down.
    MerchantOutcome outcome;
    // The outcome parsed here is only a check and is then dropped: finished() parses again to
    // report. A parse that fails leaves resultIn false, and the next chunk tries again with the
    // whole buffer.
    if (MerchantOutcome::fromJson(job->output.trimmed().split('\n').last(), outcome)) {
        job->resultIn = true;
        startNext();
    }
}

int BatchRunner::merchantsInFlight() const
{
    int n = 0;
    for (const Job* job : running) {
        if (!job->resultIn)
            ++n;
    }
    return n;
}

void BatchRunner::finished(Job* job, int exitCode, bool crashed)
{
    if (spareEnded(job) || !running.contains(job))
        return;
    running.removeOne(job);
    // What the child wrote just before exiting is read before the output is parsed.
    job->output.append(job->process->readAllStandardOutput());

    MerchantOutcome outcome;
    const QList<QByteArray> lines = job->output.trimmed().split('\n');
    // A child stopped for its limit is failed whatever it wrote; a childLimitMs of 65000 reads "65
    // s" and 2500 reads "2.5 s".
    if (job->timedOut) {
        outcome.mchId = job->entry.mchId;
        outcome.status = QLatin1String(MerchantOutcome::kFailed);
        outcome.message = QStringLiteral("not finished within the time limit of %1 s: the worker process was stopped")
                              .arg(childLimitMs / 1000.0);
    } else if (stopping && (crashed || (exitCode == OrvelCertCommand::kExitInterrupted && job->output.isEmpty()))) {
        // Stopped before it could even look at the request: it had done nothing yet.
        outcome.mchId = job->entry.mchId;
        outcome.status = QLatin1String(MerchantOutcome::kInterrupted);
        outcome.message = QStringLiteral("stopped while starting");
    } else if (crashed || !MerchantOutcome::fromJson(lines.last(), outcome)) {
        outcome = MerchantOutcome();
        outcome.mchId = job->entry.mchId;
        outcome.status = QLatin1String(MerchantOutcome::kFailed);
        outcome.message = crashed ? QStringLiteral("the worker process ended abnormally")
                                  : QStringLiteral("the worker process gave no result (exit status %1)").arg(exitCode);
    }
    // Line and name always come from the job's own entry, whatever the child wrote.
    outcome.line = job->entry.line;
    outcome.mchName = job->entry.mchName;
    report(outcome);

    discard(job);
    // The slot this job held is filled again, or the loop quits if nothing is left running.
    startNext();
}

void BatchRunner::report(MerchantOutcome outcome)
{
    // The hook may change the outcome before it is counted, printed or kept.
    if (options.beforeReport)
        options.beforeReport(outcome);
    ++done;
    OrvelCertCommand::printOutcome(outcome, options.json);
    // -q: only the merchants that did not go through.
    const QString progress
        = QStringLiteral("[%1/%2] line %3: %4\n").arg(done).arg(total).arg(outcome.line).arg(outcome.describe());
    // Done and skipped merchants go to the info stream; all others go to standard error.
    if (outcome.ok() || outcome.status == QLatin1String(MerchantOutcome::kSkipped))
        OrvelCertCommand::writeInfo(progress);
    else
        OrvelCertCommand::writeErr(progress);
    // Only what the summary needs is kept; the request string only for the manual ones.
    MerchantOutcome kept;
    kept.mchId = outcome.mchId;
    kept.status = outcome.status;
    kept.line = outcome.line;
    if (outcome.status == QLatin1String(MerchantOutcome::kManual))
        kept.csr = outcome.csr;
    outcomes.append(kept);
}

void BatchRunner::checkStop()
{
    // Runs once: later polls return here.
    if (stopping || !StopSignal::requested())
        return;
    stopping = true;
    // The spare is dropped first, so no merchant can still be handed to it.
    dropSpare();
    OrvelCertCommand::writeErr(
        QStringLiteral("orvelcert: stopping: no new merchants; waiting for the %1 running ones\n").arg(running.size()));
    for (Job* job : qAsConst(running)) {
        // One whose start is not confirmed yet is asked once it is (started()).
        ChildProcess::signal(job->process, false);
        QProcess* process = job->process;
        // A child still alive kStopGraceMs after the request gets the forced signal; the single
        // shot dies with the process.
        QTimer::singleShot(kStopGraceMs, process, [process] { ChildProcess::signal(process, true); });
    }
    // With nothing running the loop quits now; otherwise startNext quits it once the last child
    // has been reported.
    if (running.isEmpty() && loop)
        loop->quit();
}
