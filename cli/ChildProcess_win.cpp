#include "cli/ChildProcess.h"
#include "cli/ChildProcess_p.h"

#include "cli/StopSignal.h"

#include <QObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>

#include <windows.h>

namespace {

const QString kStopEventObject = QStringLiteral("orvelcert-stop-event");

// The stop event of one worker, owned by its QProcess (closed with it), found by its name.
class StopEvent : public QObject
{
public:
    StopEvent(HANDLE handle, QProcess* process)
        : QObject(process)
        , handle(handle)
    {
        setObjectName(kStopEventObject);
    }
    ~StopEvent() override { CloseHandle(handle); }

    const HANDLE handle;
};

} // namespace

namespace ChildProcess {

void prepareStopRequest(QProcess* process)
{
    // A name no other process can guess, in this session's namespace; a name that exists already
    // (made by someone else) is never used.
    for (int attempt = 0; attempt < 4; ++attempt) {
        const QString name = QStringLiteral("Local\\orvelcert-stop-%1-%2")
                                 .arg(GetCurrentProcessId())
                                 .arg(QRandomGenerator::system()->generate64(), 16, 16, QLatin1Char('0'));
        // Manual reset: once set, the child sees it however often it looks.
        HANDLE event = CreateEventW(nullptr, TRUE, FALSE, reinterpret_cast<const wchar_t*>(name.utf16()));
        if (!event)
            return; // asked through a close request and killed after the grace time, as a hook
        if (GetLastError() == ERROR_ALREADY_EXISTS) {
            CloseHandle(event);
            continue;
        }
        new StopEvent(event, process);
        QProcessEnvironment environment = process->processEnvironment();
        if (environment.isEmpty())
            environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QLatin1String(StopSignal::kStopEventVariable), name);
        process->setProcessEnvironment(environment);
        return;
    }
}

void requestStop(QProcess* process)
{
    // A worker: its event. Anything else: WM_CLOSE to its windows (a console program has none and
    // is killed after the grace time; Ctrl+C and a closed console reach it from the console itself).
    if (auto* event = process->findChild<QObject*>(kStopEventObject, Qt::FindDirectChildrenOnly))
        SetEvent(static_cast<StopEvent*>(event)->handle);
    else
        process->terminate();
}

} // namespace ChildProcess
