/*
 * Runs the simulator program on port 0 with the given state directory, reads its merged output
 * until it prints the address it listens on, and stops it when the object is destroyed.
 */
#include "common/SimulatorProcess.h"

#include <QRegularExpression>

SimulatorProcess::SimulatorProcess(const QString& program, const QString& stateDir)
    : program(program)
    , stateDir(stateDir)
{
}

SimulatorProcess::~SimulatorProcess()
{
    if (process.state() != QProcess::NotRunning) {
        process.terminate();
        // The process gets 5 s to stop after terminate; only then is it killed.
        if (!process.waitForFinished(5000))
            process.kill();
        process.waitForFinished(5000);
    }
}

bool SimulatorProcess::start(const QStringList& extra)
{
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program,
                  QStringList {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--state-dir"), stateDir}
                      + extra);
    static const QRegularExpression listening(QStringLiteral("listening on https://(127\\.0\\.0\\.1:\\d+)"));
    QByteArray seen;
    // Output can come in pieces, so all text seen so far is matched again each time. This gives
    // false once 10 s pass with no new output, or when the process ends.
    while (process.waitForReadyRead(10000)) {
        seen += process.readAll();
        const QRegularExpressionMatch m = listening.match(QString::fromUtf8(seen));
        if (m.hasMatch()) {
            host = m.captured(1);
            return true;
        }
    }
    return false;
}
