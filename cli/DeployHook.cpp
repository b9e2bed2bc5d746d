/*
 * Splits a deploy hook's command into words and runs it as a child process under a deadline. split
 * reads the command once, tracking whether it is inside single or double quotes and whether a word
 * has begun. run starts the child, then polls it, copying its merged output to standard error, and
 * moves from a stop request to a kill as the deadline or a stop signal and then the grace time
 * pass.
 */
#include "cli/DeployHook.h"

#include "cli/ChildProcess.h"
#include "cli/StopSignal.h"

#include <QElapsedTimer>
#include <QProcess>
#include <cstdio>

namespace {

// How long run waits for the system to confirm the start before it reports the hook as not
// started.
constexpr int kStartMs = 30000;
constexpr int kPollMs = 100;
// After the request to stop (SIGTERM), the hook is killed when it has not ended in this time.
constexpr qint64 kGraceMs = 5000;

// Copies what the hook has printed so far (output and errors merged) to standard error and flushes
// it, so its lines show as they come.
void forward(QProcess& hook)
{
    const QByteArray output = hook.readAll();
    if (!output.isEmpty()) {
        std::fwrite(output.constData(), 1, static_cast<size_t>(output.size()), stderr);
        std::fflush(stderr);
    }
}

} // namespace

bool DeployHook::split(const QString& command, QStringList& words, QString& problem)
{
    words.clear();
    QString word;
    bool inWord = false;
    QChar quote; // '\'' or '"' while inside quotes
    for (int i = 0; i < command.size(); ++i) {
        const QChar c = command.at(i);
        if (quote == QLatin1Char('\'')) {
            if (c == QLatin1Char('\''))
                quote = QChar();
            else
                word += c;
        } else if (quote == QLatin1Char('"')) {
            if (c == QLatin1Char('"')) {
                quote = QChar();
            } else if (c == QLatin1Char('\\') && i + 1 < command.size()
                       && QStringLiteral("\"\\$`").contains(command.at(i + 1))) {
                // Only these four characters are escaped; before any other the backslash stays, so
                // \n inside double quotes stays two characters.
                word += command.at(++i);
            } else {
                word += c;
            }
        } else if (c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n')) {
            if (inWord)
                words.append(word);
            word.clear();
            inWord = false;
        } else if (c == QLatin1Char('\\')) {
            if (i + 1 == command.size()) {
                problem = QStringLiteral("the deploy hook ends in a backslash");
                words.clear();
                return false;
            }
            word += command.at(++i);
            inWord = true;
        } else if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            // Opening a quote begins a word even with nothing inside, so a '' b gives three words,
            // the middle one empty.
            quote = c;
            inWord = true;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (!quote.isNull()) {
        problem = QStringLiteral("the deploy hook has a %1 quote that is not closed").arg(quote);
        words.clear();
        return false;
    }
    if (inWord)
        words.append(word);
    if (words.isEmpty()) {
        problem = QStringLiteral("the deploy hook names no program");
        return false;
    }
    return true;
}

bool DeployHook::run(const QStringList& words, const QProcessEnvironment& environment, int timeoutSeconds, QString& why)
{
    // On the heap: a QProcess destroyed while it thinks its child runs kills that child, and one
    // whose start failed may think so with no valid process id (see below).
    auto* hook = new QProcess;
    hook->setProcessChannelMode(QProcess::MergedChannels);
    hook->setStandardInputFile(QProcess::nullDevice());
    hook->setProcessEnvironment(environment);
    bool started = false;
    // started is set only by the started signal; a process id alone does not prove the start.
    QObject::connect(hook, &QProcess::started, [&started] { started = true; });
    hook->start(words.first(), words.mid(1));
    hook->waitForStarted(kStartMs);
    const qint64 pid = hook->processId();
    // A failed start may leave the QProcess believing it runs; deleting it then would kill its id,
    // so it is abandoned unless NotRunning.
    if (!started || pid <= 0) {
        why = QStringLiteral("it could not be started (%1)").arg(hook->errorString());
        if (hook->state() == QProcess::NotRunning)
            delete hook;
        else
            ChildProcess::abandon(hook);
        return false;
    }

    QElapsedTimer clock;
    clock.start();
    const qint64 limitMs = qint64(timeoutSeconds) * 1000;
    qint64 stopAskedAt = -1;
    bool timedOut = false;
    bool killed = false;
    while (hook->state() != QProcess::NotRunning) {
        // Returns after at most kPollMs, so the deadline and a stop request are checked about ten
        // times a second.
        hook->waitForFinished(kPollMs);
        forward(*hook);
        if (hook->state() == QProcess::NotRunning)
            break;
        // The stop is asked once; with the deadline passed and a stop signal together, timedOut is
        // false and the stop signal is reported.
        if (stopAskedAt < 0 && (StopSignal::requested() || clock.elapsed() >= limitMs)) {
            timedOut = !StopSignal::requested();
            stopAskedAt = clock.elapsed();
            ChildProcess::signal(hook, false);
        } else if (stopAskedAt >= 0 && !killed && clock.elapsed() - stopAskedAt >= kGraceMs) {
            killed = true;
            ChildProcess::signal(hook, true);
        }
    }
    // Output printed between the last poll and the hook's end.
    forward(*hook);
    bool ok = false;
    // A stop request outranks the exit status: a hook that exits 0 after being asked to stop still
    // counts as failed.
    if (stopAskedAt >= 0 && timedOut)
        why = QStringLiteral("it did not end within %1 s and was stopped").arg(timeoutSeconds);
    else if (stopAskedAt >= 0)
        why = QStringLiteral("it was stopped (interrupted)");
    else if (hook->exitStatus() == QProcess::CrashExit)
        why = QStringLiteral("it ended abnormally");
    else if (hook->exitCode() != 0)
        why = QStringLiteral("exit status %1").arg(hook->exitCode());
    else
        ok = true;
    delete hook;
    return ok;
}
