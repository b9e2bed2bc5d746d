// The POSIX side of app/Platform.h (Linux first); Platform_win.cpp is its Windows twin.
#include "app/Platform.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <cerrno>
#include <cstdio>
#include <poll.h>
#include <pwd.h>
#include <sys/resource.h>
#ifdef Q_OS_LINUX
#include <sys/prctl.h>
#endif
#include <unistd.h>

namespace Platform {

int readStandardInput(QByteArray& data, qint64 maxBytes, bool (*stop)())
{
    data.clear();
    char buffer[4096];
    // Waits in short steps, so that a stop request ends the wait whatever the signal's flags.
    constexpr int kStepMs = 100;
    // Reading stops once data holds more than maxBytes, so an input too long comes back with 0 and
    // a size above maxBytes; one read can overshoot by up to the 4096-byte buffer.
    while (data.size() <= maxBytes) {
        if (stop && stop())
            return 1;
        pollfd in {STDIN_FILENO, POLLIN, 0};
        // Each poll waits at most kStepMs, so stop is asked about ten times a second even while
        // nothing arrives; an interrupted poll just goes round again.
        const int ready = ::poll(&in, 1, kStepMs);
        if (ready < 0 && errno != EINTR)
            return -1;
        if (ready <= 0)
            continue;
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return -1;
        }
        // A read of zero bytes is end of input: all of it is in data.
        if (n == 0)
            return 0;
        data.append(buffer, static_cast<int>(n));
    }
    return 0;
}

void makeNonDumpable()
{
    const rlimit noCore {0, 0};
    // The hard limit is zero too, so the process cannot raise the core limit again without
    // privilege.
    setrlimit(RLIMIT_CORE, &noCore);
#ifdef Q_OS_LINUX
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
#endif
}

uint32_t currentProcessId()
{
    return static_cast<uint32_t>(getpid());
}

std::tm localTime(std::time_t t)
{
    std::tm local {};
    localtime_r(&t, &local);
    return local;
}

QString stateDirectory()
{
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    // An unset or empty XDG_STATE_HOME is not absolute either and takes the same fallback; without
    // HOME, the effective user's home from the password database is used.
    if (!base.startsWith(QLatin1Char('/'))) {
        QString home = qEnvironmentVariable("HOME");
        if (home.isEmpty()) {
            if (const passwd* pw = getpwuid(geteuid()))
                home = QFile::decodeName(pw->pw_dir);
        }
        base = home + QStringLiteral("/.local/state");
    }
    return base + QStringLiteral("/Marvane/OrvelCertUtil");
}

std::string logFilePath(const std::string& fileName)
{
    // encodeName turns the directory into local 8-bit bytes; fileName is appended as given.
    return QFile::encodeName(stateDirectory() + QStringLiteral("/log/")).toStdString() + fileName;
}

QByteArray logFileBytes(const std::string& line)
{
    return QByteArray::fromStdString(line);
}

void debugOutput(const std::string& line)
{
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

bool waitUntilNoThreadNamed(const QByteArray& name, int msec)
{
#ifdef Q_OS_LINUX
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        bool found = false;
        // Each thread has a directory under /proc/self/task whose comm file holds its name with a
        // newline, which trimmed removes.
        const QStringList tasks = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        for (const QString& task : tasks) {
            QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(task));
            if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == name) {
                found = true;
                break;
            }
        }
        if (!found)
            return true;
        if (timer.hasExpired(msec))
            return false;
        // Looks again every half millisecond until msec has passed.
        QThread::usleep(500);
    }
#else
    Q_UNUSED(name)
    Q_UNUSED(msec)
    return true;
#endif
}

QString recordDirectory()
{
    return stateDirectory() + QStringLiteral("/opts");
}

std::string certFilePath(const std::string& path)
{
    return path;
}

bool displayNamed()
{
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

} // namespace Platform
