/*
 * Makes the POSIX fixtures for the tests with plain system calls: FIFOs, symbolic links, owners,
 * modes and kinds of entries (without following links), files only the owner may use, a file-size
 * limit, resource usage, signals checked through /proc, and a child process on a new
 * pseudo-terminal. Every path goes to the system in the file system's encoding. limitFileSize
 * saves the limit in force on its first call in file-scope state, and restoreFileSize puts that
 * limit back, so restoreFileSize does nothing until limitFileSize has run.
 */
#include "common/SystemFixture.h"

#include <QElapsedTimer>
#include <QFile>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// giveToOtherUser gives a path to this owner and group; lchown allows that only to root, as
// otherUserMissing reports.
constexpr uid_t kOtherUid = 65534;

QByteArray encoded(const QString& path)
{
    return QFile::encodeName(path);
}

// Maps the three names that sendSignal and catchesSignal accept; any other name gives 0, which
// both of them refuse.
int signalNumber(const char* name)
{
    if (std::strcmp(name, "INT") == 0)
        return SIGINT;
    if (std::strcmp(name, "TERM") == 0)
        return SIGTERM;
    if (std::strcmp(name, "HUP") == 0)
        return SIGHUP;
    return 0;
}

// An unreadable path gives an empty array, so the /proc file of a process that has ended reads as
// nothing.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The limits in force before the first limitFileSize call; later calls leave them as they are, so
// the original can still be restored.
rlimit savedFileSize {};
bool fileSizeSaved = false;

} // namespace

namespace SystemFixture {

// On this system these three report nothing missing.
const char* posixOnlyMissing()
{
    return nullptr;
}

const char* hostProgramsMissing()
{
    return nullptr;
}

const char* rawNamesMissing()
{
    return nullptr;
}

const char* otherUserMissing()
{
    return ::geteuid() == 0 ? nullptr : "needs root to give a file to another user";
}

bool makeFifo(const QString& path)
{
    return ::mkfifo(encoded(path).constData(), 0600) == 0;
}

bool makeLink(const QString& target, const QString& path)
{
    return ::symlink(encoded(target).constData(), encoded(path).constData()) == 0;
}

bool giveToOtherUser(const QString& path)
{
    // lchown changes a link itself, not its target.
    return ::lchown(encoded(path).constData(), kOtherUid, kOtherUid) == 0;
}

bool takeBack(const QString& path)
{
    return ::lchown(encoded(path).constData(), ::geteuid(), ::getegid()) == 0;
}

bool setMode(const QString& path, int mode)
{
    return ::chmod(encoded(path).constData(), static_cast<mode_t>(mode)) == 0;
}

int modeOf(const QString& path)
{
    struct stat st
    {
    };
    // The 07777 mask keeps the permission, set-id and sticky bits and drops the file type; a 0600
    // file gives 0600.
    return ::lstat(encoded(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

Kind kindOf(const QString& path)
{
    struct stat st
    {
    };
    // lstat reports a link as a link before the regular-file test, even when its target is a file.
    if (::lstat(encoded(path).constData(), &st) != 0)
        return Kind::Missing;
    if (S_ISREG(st.st_mode))
        return Kind::File;
    if (S_ISDIR(st.st_mode))
        return Kind::Directory;
    if (S_ISLNK(st.st_mode))
        return Kind::Link;
    if (S_ISFIFO(st.st_mode))
        return Kind::Fifo;
    return Kind::Other;
}

bool writePrivateFile(const QString& path, const QByteArray& content)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(content) == content.size()
        && f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

bool limitFileSize(qint64 bytes)
{
    std::signal(SIGXFSZ, SIG_IGN); // a write past the limit fails instead
    if (!fileSizeSaved && ::getrlimit(RLIMIT_FSIZE, &savedFileSize) != 0)
        return false;
    fileSizeSaved = true;
    rlimit small = savedFileSize;
    // Only the soft limit changes and the hard limit stays, so restoreFileSize can raise the soft
    // limit again without privilege.
    small.rlim_cur = static_cast<rlim_t>(bytes);
    return ::setrlimit(RLIMIT_FSIZE, &small) == 0;
}

bool restoreFileSize()
{
    return fileSizeSaved && ::setrlimit(RLIMIT_FSIZE, &savedFileSize) == 0;
}

long peakMemoryKiB()
{
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    // On Linux ru_maxrss is in KiB and never goes down, so callers compare two readings.
    return usage.ru_maxrss;
}

bool childrenUsage(ChildrenUsage& usage)
{
    rusage children {};
    if (::getrusage(RUSAGE_CHILDREN, &children) != 0)
        return false;
    // For example, 2 s and 345678 µs gives 2000 + 345 = 2345 ms; the part below a millisecond is
    // dropped.
    const auto ms = [](const timeval& t) { return qint64(t.tv_sec) * 1000 + t.tv_usec / 1000; };
    usage.cpuMs = ms(children.ru_utime) + ms(children.ru_stime);
    // For children ru_maxrss is the largest single child, not a sum.
    usage.peakKiB = children.ru_maxrss;
    return true;
}

bool sendSignal(qint64 pid, const char* name)
{
    const int signal = signalNumber(name);
    return pid > 0 && signal > 0 && ::kill(static_cast<pid_t>(pid), signal) == 0;
}

// Linux: SigCgt in /proc/<pid>/status.
bool catchesSignal(qint64 pid, const char* name)
{
    const int signal = signalNumber(name);
    if (pid <= 0 || signal <= 0)
        return false;
    // SigCgt is a hex mask with bit n-1 for signal n: TERM is 15, so bit 14 (mask 4000) means it
    // is caught. mid(7) skips "SigCgt:".
    for (const QByteArray& line : readAll(QStringLiteral("/proc/%1/status").arg(pid)).split('\n')) {
        if (line.startsWith("SigCgt:"))
            return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (signal - 1)) & 1;
    }
    return false;
}

QByteArray limitsOf(qint64 pid)
{
    return readAll(QStringLiteral("/proc/%1/limits").arg(pid));
}

TerminalRun runOnTerminal(const std::function<bool()>& read)
{
    TerminalRun run;
    // O_NOCTTY keeps the master from becoming the test process's controlling terminal.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        run.shown = "no pseudo-terminal";
        return run;
    }
    // The name is copied before fork because ptsname returns a static buffer.
    const std::string slave = ptsname(master);
    const pid_t child = fork();
    if (child < 0) {
        close(master);
        run.shown = "no child process";
        return run;
    }
    if (child == 0) {
        // setsid gives the child a new session with no terminal, so TIOCSCTTY can make the slave
        // its controlling terminal.
        setsid();
        const int tty = open(slave.c_str(), O_RDWR);
        if (tty < 0 || ioctl(tty, TIOCSCTTY, 0) != 0)
            _exit(3);
        dup2(tty, 0);
        dup2(tty, 1);
        dup2(tty, 2);
        _exit(read() ? 0 : 1);
    }
    // A prompt stops the child at once; the deadline only guards against a wait that shows
    // nothing. A read that needs no terminal is done in milliseconds.
    QElapsedTimer clock;
    clock.start();
    int status = 0;
    for (;;) {
        pollfd fd {master, POLLIN, 0};
        // Polling every 50 ms keeps draining output so a writing child does not block, and lets
        // waitpid and the deadline be checked.
        if (poll(&fd, 1, 50) > 0) {
            char buf[512];
            const ssize_t n = ::read(master, buf, sizeof buf);
            if (n > 0)
                run.shown.append(buf, static_cast<int>(n));
        }
        if (waitpid(child, &status, WNOHANG) == child) {
            run.finished = WIFEXITED(status);
            // A child that a signal ended has finished set to false.
            run.expected = run.finished && WEXITSTATUS(status) == 0;
            break;
        }
        // "phrase" in the output counts as a prompt. The child is killed and waited for, so it
        // does not linger, and finished and expected stay false.
        if (run.shown.contains("phrase") || clock.elapsed() > 30000) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            break;
        }
    }
    close(master);
    return run;
}

} // namespace SystemFixture
