#include "app/Platform.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#ifdef Q_OS_WIN
#include <fstream>
#include <windows.h>
#else
#include "store/SafeFile.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#ifdef Q_OS_LINUX
#include <sys/prctl.h>
#endif
#include <unistd.h>
#endif

namespace Platform {

int readStandardInput(QByteArray& data, qint64 maxBytes, bool (*stop)())
{
    data.clear();
    char buffer[4096];
#ifdef Q_OS_WIN
    while (data.size() <= maxBytes) {
        if (stop && stop())
            return 1;
        const size_t n = std::fread(buffer, 1, sizeof buffer, stdin);
        data.append(buffer, static_cast<int>(n));
        if (n < sizeof buffer)
            return std::ferror(stdin) ? -1 : 0;
    }
#else
    // Waits in short steps, so that a stop request ends the wait whatever the signal's flags.
    constexpr int kStepMs = 100;
    while (data.size() <= maxBytes) {
        if (stop && stop())
            return 1;
        pollfd in {STDIN_FILENO, POLLIN, 0};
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
        if (n == 0)
            return 0;
        data.append(buffer, static_cast<int>(n));
    }
#endif
    return 0;
}

void makeNonDumpable()
{
#ifndef Q_OS_WIN
    const rlimit noCore {0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
#ifdef Q_OS_LINUX
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
#endif
#endif
}

uint32_t currentProcessId()
{
#ifdef Q_OS_WIN
    return static_cast<uint32_t>(GetCurrentProcessId());
#else
    return static_cast<uint32_t>(getpid());
#endif
}

std::tm localTime(std::time_t t)
{
    std::tm local {};
#ifdef Q_OS_WIN
    localtime_s(&local, &t);
#else
    localtime_r(&t, &local);
#endif
    return local;
}

QString stateDirectory()
{
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    if (!base.startsWith(QLatin1Char('/'))) {
        QString home = qEnvironmentVariable("HOME");
#ifndef Q_OS_WIN
        if (home.isEmpty()) {
            if (const passwd* pw = getpwuid(geteuid()))
                home = QFile::decodeName(pw->pw_dir);
        }
#endif
        base = home + QStringLiteral("/.local/state");
    }
    return base + QStringLiteral("/Marvane/OrvelCertUtil");
}

std::string logFilePath(const std::string& fileName)
{
#ifdef Q_OS_WIN
    return "OrvelCertUtil\\log\\" + fileName;
#else
    return QFile::encodeName(stateDirectory() + QStringLiteral("/log/")).toStdString() + fileName;
#endif
}

bool makeLogDirectory(const std::string& logFile)
{
    const std::string dir = std::filesystem::path(logFile).parent_path().string();
#ifdef Q_OS_WIN
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    return !ec;
#else
    return SafeFile::makeDirectories(QFile::decodeName(dir.c_str()));
#endif
}

bool appendToLog(const std::string& logFile, const std::string& line, std::uint64_t rotateAt, std::string& why)
{
#ifdef Q_OS_WIN
    std::error_code ec;
    if (std::filesystem::is_regular_file(std::filesystem::symlink_status(logFile, ec)) && !ec
        && std::filesystem::file_size(logFile, ec) >= rotateAt && !ec)
        std::filesystem::rename(logFile, logFile + ".1", ec);
    std::ofstream out(logFile, std::ios::out | std::ios::app);
    if (!out.is_open()) {
        why = "cannot be opened";
        return false;
    }
    out << line;
    out.flush();
    return static_cast<bool>(out);
#else
    const std::string::size_type slash = logFile.rfind('/');
    const QString dir = slash == std::string::npos ? QStringLiteral(".")
        : slash == 0                               ? QStringLiteral("/")
                                                   : QFile::decodeName(logFile.substr(0, slash).c_str());
    const QString name = QFile::decodeName(logFile.substr(slash == std::string::npos ? 0 : slash + 1).c_str());
    QString refused;
    SafeFile::Fd dirFd = SafeFile::openPrivateDirectory(dir, refused);
    if (!dirFd.valid()) {
        why = "its directory: " + refused.toStdString();
        return false;
    }
    SafeFile::Fd file = SafeFile::openForAppend(dirFd.get(), name, 0600, refused);
    struct stat st
    {
    };
    // Only the log this check let through is moved aside, in the directory it checked.
    if (file.valid() && ::fstat(file.get(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) >= rotateAt) {
        const QByteArray from = QFile::encodeName(name);
        if (::renameat(dirFd.get(), from.constData(), dirFd.get(), (from + ".1").constData()) == 0)
            file = SafeFile::openForAppend(dirFd.get(), name, 0600, refused);
    }
    if (!file.valid()) {
        why = refused.toStdString();
        return false;
    }
    size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(file.get(), line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            why = SafeFile::lastError().toStdString();
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return file.close();
#endif
}

void debugOutput(const std::string& line)
{
#ifdef Q_OS_WIN
    OutputDebugStringW(reinterpret_cast<const wchar_t*>(QString::fromStdString(line).utf16()));
#else
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
#endif
}

bool waitUntilNoThreadNamed(const QByteArray& name, int msec)
{
#ifdef Q_OS_LINUX
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        bool found = false;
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
#ifdef Q_OS_WIN
    return QStringLiteral("C:\\Marvane\\OrvelCertUtil\\opts");
#else
    return stateDirectory() + QStringLiteral("/opts");
#endif
}

std::string certFilePath(const std::string& path)
{
#ifdef Q_OS_WIN
    std::string out;
    out.reserve(path.size());
    for (char c : path) {
        if (c == '/')
            out.append("\\\\");
        else
            out.push_back(c);
    }
    return out;
#else
    return path;
#endif
}

namespace {

QString besideInstructionFile(const QString& programDir)
{
#ifdef Q_OS_WIN
    return programDir + QStringLiteral("\\CA\\README.txt");
#else
    return programDir + QStringLiteral("/CA/README.txt");
#endif
}

QString installedInstructionFile(const QString& programDir)
{
    return QDir::cleanPath(programDir + QStringLiteral("/../share/orvelcertutil/CA/README.txt"));
}

QString programDirectoryForTests; // see setProgramDirectoryForTests

} // namespace

void setProgramDirectoryForTests(const QString& dir)
{
    programDirectoryForTests = dir;
}

QString userInstructionFile()
{
    return userInstructionFileIn(programDirectoryForTests.isEmpty() ? QCoreApplication::applicationDirPath()
                                                                    : programDirectoryForTests);
}

QString userInstructionFileIn(const QString& programDir)
{
    const QString beside = besideInstructionFile(programDir);
    if (QFileInfo(beside).isFile())
        return beside;
    const QString installed = installedInstructionFile(programDir);
    if (QFileInfo(installed).isFile())
        return installed;
    return beside;
}

QString proposedCertDirectory()
{
    return proposedCertDirectoryFor(QCoreApplication::applicationDirPath(), QDir::homePath());
}

namespace {
// The proposed certificate directory will hold private keys: made for the user alone (0700), as
// orvelcert makes its directories.
void makePrivateDirectory(const QString& dir)
{
#ifdef Q_OS_WIN
    QDir().mkpath(dir);
#else
    SafeFile::makeDirectories(dir);
#endif
}
} // namespace

QString proposedCertDirectoryFor(const QString& programDir, const QString& homeDir)
{
    QDir base(programDir);
    if (!base.exists())
        return programDir;
    const bool installed = !QFileInfo(besideInstructionFile(programDir)).isFile()
        && QFileInfo(installedInstructionFile(programDir)).isFile();
    if (installed || !QFileInfo(programDir).isWritable()) {
        // The directory of an installed program belongs to the system, not to the user.
        const QString d = homeDir + QStringLiteral("/OrvelCertUtil/cert");
        if (!QDir(d).exists())
            makePrivateDirectory(d);
        return d;
    }
    const QString d = programDir + QStringLiteral("/cert");
    if (!QDir(d).exists())
        makePrivateDirectory(d);
    return d;
}

bool displayNamed()
{
#ifdef Q_OS_WIN
    return true;
#else
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
#endif
}

} // namespace Platform
