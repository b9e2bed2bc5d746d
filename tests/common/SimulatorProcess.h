#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

// The platform simulator program (its state directory holds the CA) on a free port, stopped
// with the object.
class SimulatorProcess
{
public:
    SimulatorProcess(const QString& program, const QString& stateDir);
    ~SimulatorProcess();

    // extra may name another --state-dir (the last one counts): another CA. True once it listens.
    bool start(const QStringList& extra = {});

    QString host; // 127.0.0.1:<port> once started

private:
    QString program;
    QString stateDir;
    QProcess process;
};
