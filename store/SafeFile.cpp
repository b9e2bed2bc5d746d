/*
 * Keeps private files on POSIX systems: a directory is opened and checked once, and the functions
 * that take a directory descriptor then look names up with the *at system calls, so each name is
 * resolved in the directory that passed the checks. Files are opened with O_NOFOLLOW and judged by
 * fstat on the opened descriptor (type, owner equal to the effective uid, mode bits), so the check
 * and the use concern the same object. A whole-file write goes to a temporary created with O_EXCL,
 * is fsynced and closed, then renamed onto the target, and the directory is fsynced; a failure
 * removes the temporary. Fd owns each descriptor, and refusals come back both in errno and as a
 * why or problem text.
 */
#include "store/SafeFile.h"

#include <QFile>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// How many random names createTemporary and makeTemporaryDirectory try; only EEXIST makes them try
// another name, so the limit matters only when names keep colliding.
constexpr int kTries = 100;

// The system calls take bytes, so every QString name goes through QFile::encodeName on its way to
// them.
QByteArray encoded(const QString& name)
{
    return QFile::encodeName(name);
}

// 48 random bits written in base 36: at most 10 characters, since 36^10 exceeds 2^48, and one
// character for a value below 36.
QString randomTail()
{
    return QString::number(QRandomGenerator::system()->generate64() & 0xffffffffffffULL, 36);
}

} // namespace

namespace SafeFile {

// Any error from this close is lost; callers that must know it call close() first, as replaceFile
// does.
Fd::~Fd()
{
    close();
}

// other is left at -1 so that its destructor closes nothing, and each descriptor keeps exactly one
// owner.
Fd::Fd(Fd&& other) noexcept
    : fd(other.fd)
{
    other.fd = -1;
}

// The descriptor held so far is closed before the other one is taken over. The self check keeps a
// self-move from closing the descriptor it would then keep.
Fd& Fd::operator=(Fd&& other) noexcept
{
    if (this != &other) {
        close();
        fd = other.fd;
        other.fd = -1;
    }
    return *this;
}

// fd becomes -1 even when ::close fails, so the same number is never closed twice; a second call
// returns true.
bool Fd::close()
{
    if (fd < 0)
        return true;
    const int result = ::close(fd);
    fd = -1;
    return result == 0;
}

// Reads errno when it is called, so it must run right after the failing call. Callers that still
// need errno afterwards save it around this call, as renameNoReplace does.
QString lastError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Works toward the root. A path that exists decides at once, and only a directory counts.
// Otherwise the part before the last '/' is made first: for "/a/b" with neither present, "/a" is
// made, then "/a/b". A slash at index 0 ends the recursion at the root.
bool makeDirectories(const QString& dir)
{
    if (dir.isEmpty())
        return false;
    struct stat st
    {
    };
    if (::stat(encoded(dir).constData(), &st) == 0)
        return S_ISDIR(st.st_mode);
    const int slash = dir.lastIndexOf(QLatin1Char('/'));
    if (slash > 0 && !makeDirectories(dir.left(slash)))
        return false;
    // EEXIST counts as success, which covers a directory made by someone else between the stat and
    // the mkdir.
    return ::mkdir(encoded(dir).constData(), 0700) == 0 || errno == EEXIST;
}

Fd openDirectory(const QString& dir, QString& why)
{
    Fd fd(::open(encoded(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid())
        why = lastError();
    return fd;
}

// The /proc name is accepted only when stat through it reaches the same device and inode as fstat
// on the descriptor. Without a mounted /proc the stat fails and fallback is returned, and a
// negative descriptor returns fallback at once.
QString pathOf(int dirFd, const QString& fallback)
{
    const QString own = QStringLiteral("/proc/self/fd/%1").arg(dirFd);
    struct stat byName
    {
    };
    struct stat byFd
    {
    };
    if (dirFd < 0 || ::stat(QFile::encodeName(own).constData(), &byName) != 0 || ::fstat(dirFd, &byFd) != 0
        || byName.st_dev != byFd.st_dev || byName.st_ino != byFd.st_ino)
        return fallback;
    return own;
}

// O_NOFOLLOW makes the open fail with ELOOP when the last component is a symbolic link, and that
// is reported as "not a directory", like ENOTDIR. Owner and mode are read by fstat on the opened
// descriptor. A 0775 directory, for example, is refused as "writable by others (mode 0775)". On
// any refusal the opened descriptor is closed when fd goes out of scope.
Fd openPrivateDirectory(const QString& dir, QString& why)
{
    Fd fd(::open(encoded(dir).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st
    {
    };
    if (!fd.valid()) {
        why = errno == ELOOP || errno == ENOTDIR ? QStringLiteral("not a directory") : lastError();
    } else if (::fstat(fd.get(), &st) != 0) {
        why = lastError();
    } else if (st.st_uid != ::geteuid()) {
        why = QStringLiteral("owned by uid %1").arg(st.st_uid);
    } else if (st.st_mode & (S_IWGRP | S_IWOTH)) {
        why = QStringLiteral("writable by others (mode %1)").arg(st.st_mode & 07777, 4, 8, QLatin1Char('0'));
    } else {
        return fd;
    }
    return Fd();
}

// O_NONBLOCK keeps the open from waiting on a FIFO, and O_NOFOLLOW refuses a link with ELOOP. Only
// ENOENT gives Missing, so callers can tell an absent file from a refused one. The checks run in
// order and the first that fails sets why. mode & 077 refuses any group or other bit, read
// included, so a 0640 file is refused.
ReadResult readPrivateFile(int dirFd, const QString& name, qint64 maxSize, QByteArray& data, QString& why)
{
    Fd fd(::openat(dirFd, encoded(name).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.valid()) {
        if (errno == ENOENT)
            return ReadResult::Missing;
        why = errno == ELOOP ? QStringLiteral("a symbolic link") : lastError();
        return ReadResult::Refused;
    }
    struct stat st
    {
    };
    if (::fstat(fd.get(), &st) != 0)
        why = lastError();
    else if (!S_ISREG(st.st_mode))
        why = QStringLiteral("not a regular file");
    else if (st.st_uid != ::geteuid())
        why = QStringLiteral("owned by uid %1").arg(st.st_uid);
    else if (st.st_mode & 077)
        why = QStringLiteral("readable by others (mode %1)").arg(st.st_mode & 07777, 4, 8, QLatin1Char('0'));
    else if (st.st_size > maxSize)
        why = QStringLiteral("%1 bytes, more than %2").arg(st.st_size).arg(maxSize);
    // why must come in empty: any text in it at this point refuses the file.
    if (!why.isEmpty())
        return ReadResult::Refused;

    // Read at most one byte past the limit: a file that grew since fstat is refused too.
    data.resize(static_cast<int>(maxSize) + 1);
    // EINTR is retried. Reading stops at end of file or once maxSize + 1 bytes are in. For
    // example, with maxSize 4096 and a file that grew to 5000 bytes after the fstat, 4097 bytes
    // are read and the file is refused.
    qint64 total = 0;
    while (total < data.size()) {
        const ssize_t n = ::read(fd.get(), data.data() + total, static_cast<size_t>(data.size() - total));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            why = lastError();
            return ReadResult::Refused;
        }
        if (n == 0)
            break;
        total += n;
    }
    if (total > maxSize) {
        why = QStringLiteral("more than %1 bytes").arg(maxSize);
        return ReadResult::Refused;
    }
    // Shrinks the buffer to the bytes actually read, which are at most maxSize here.
    data.resize(static_cast<int>(total));
    return ReadResult::Ok;
}

// With O_CREAT, O_EXCL fails with EEXIST on any existing entry, a dangling link included. The
// umask may have removed bits when the file was created, and the fchmod sets exactly mode.
Fd createExclusive(int dirFd, const QString& name, mode_t mode)
{
    Fd fd(::openat(dirFd, encoded(name).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    // The mode asked for, whatever the umask: a README may be 0644, a key never more than 0600.
    if (fd.valid() && ::fchmod(fd.get(), mode) != 0)
        return Fd();
    return fd;
}

// Returns the first file created. Any error other than EEXIST ends the loop at once, leaving errno
// for lastError(). After kTries collisions the result is an invalid Fd with errno EEXIST.
Fd createTemporary(int dirFd, const QString& prefix, mode_t mode, QString& name)
{
    for (int i = 0; i < kTries; ++i) {
        name = prefix + randomTail();
        Fd fd = createExclusive(dirFd, name, mode);
        if (fd.valid() || errno != EEXIST)
            return fd;
    }
    return Fd();
}

// As createTemporary, but for a directory, and mkdirat fails on an existing entry of any kind.
bool makeTemporaryDirectory(int dirFd, const QString& prefix, QString& name)
{
    for (int i = 0; i < kTries; ++i) {
        name = prefix + randomTail();
        if (::mkdirat(dirFd, encoded(name).constData(), 0700) == 0)
            return true;
        if (errno != EEXIST)
            return false;
    }
    return false;
}

// Without O_EXCL an existing file is appended to and a missing one is created with mode. Unlike
// readPrivateFile, only group or other write bits refuse the file, so a 0644 log is accepted.
Fd openForAppend(int dirFd, const QString& name, mode_t mode, QString& why)
{
    Fd fd(::openat(dirFd, encoded(name).constData(),
                   O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode));
    struct stat st
    {
    };
    if (!fd.valid())
        why = errno == ELOOP ? QStringLiteral("a symbolic link") : lastError();
    else if (::fstat(fd.get(), &st) != 0)
        why = lastError();
    else if (!S_ISREG(st.st_mode))
        why = QStringLiteral("not a regular file");
    else if (st.st_uid != ::geteuid())
        why = QStringLiteral("owned by uid %1").arg(st.st_uid);
    else if (st.st_mode & (S_IWGRP | S_IWOTH))
        why = QStringLiteral("writable by others (mode %1)").arg(st.st_mode & 07777, 4, 8, QLatin1Char('0'));
    else
        return fd;
    return Fd();
}

bool sync(int fd)
{
    return ::fsync(fd) == 0;
}

// O_NONBLOCK keeps a FIFO found under the name from blocking the open.
bool syncFile(int dirFd, const QString& name)
{
    Fd fd(::openat(dirFd, encoded(name).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    return fd.valid() && sync(fd.get());
}

// A write may take fewer bytes than asked for, so it loops. A zero return is taken as failure,
// which keeps the loop from spinning.
bool writeAll(int fd, const QByteArray& data, bool syncToDisk)
{
    qint64 done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + done, static_cast<size_t>(data.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return !syncToDisk || ::fsync(fd) == 0;
}

// AT_SYMLINK_NOFOLLOW looks at the entry itself, not at what a link points to. The owner is
// checked first for every kind. With anyKind any non-directory entry of the user passes, a link
// included; without it only a regular file passes.
bool mayReplace(int dirFd, const QString& name, QString& why, bool anyKind)
{
    struct stat st
    {
    };
    if (::fstatat(dirFd, encoded(name).constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT)
            return true;
        why = lastError();
        return false;
    }
    if (st.st_uid != ::geteuid())
        why = QStringLiteral("an entry of uid %1 is in the way").arg(st.st_uid);
    else if (anyKind && !S_ISDIR(st.st_mode))
        return true;
    else if (S_ISLNK(st.st_mode))
        why = QStringLiteral("a symbolic link is in the way");
    else if (!S_ISREG(st.st_mode))
        why = QStringLiteral("something other than a regular file is in the way");
    else
        return true;
    return false;
}

// The check comes first because renameat replaces whatever is at to, a link included.
bool renameOnto(int fromDirFd, const QString& from, int toDirFd, const QString& to, QString& why, bool anyKind)
{
    if (!mayReplace(toDirFd, to, why, anyKind))
        return false;
    if (::renameat(fromDirFd, encoded(from).constData(), toDirFd, encoded(to).constData()) != 0) {
        why = lastError();
        return false;
    }
    ::fsync(toDirFd);
    return true;
}

// The temporary is ".<name>.<random>" in the same directory, for example ".key.pem.3k9x2", so
// renameat stays within one file system and readers see either the old content or the new.
// fd.close() is checked because a close can report a write error. On failure the temporary is
// removed.
bool replaceFile(int dirFd, const QString& name, const QByteArray& data, mode_t mode, QString& why, bool anyKind)
{
    if (!mayReplace(dirFd, name, why, anyKind))
        return false;
    QString temp;
    Fd fd = createTemporary(dirFd, QLatin1Char('.') + name + QLatin1Char('.'), mode, temp);
    if (!fd.valid()) {
        why = lastError();
        return false;
    }
    if (!writeAll(fd.get(), data) || !fd.close()) {
        why = lastError();
        removeEntry(dirFd, temp);
        return false;
    }
    if (::renameat(dirFd, encoded(temp).constData(), dirFd, encoded(name).constData()) != 0) {
        why = lastError();
        removeEntry(dirFd, temp);
        return false;
    }
    ::fsync(dirFd);
    return true;
}

// linkat never replaces, and fails with EEXIST when newName exists. If the file system refuses
// hard links or the link count is at its limit (EPERM, EOPNOTSUPP, EMLINK), renameat2 with
// RENAME_NOREPLACE moves the file instead, so afterwards only newName remains.
bool addName(int dirFd, const QString& name, const QString& newName, QString& why)
{
    struct stat st
    {
    };
    if (::fstatat(dirFd, encoded(name).constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
        why = QStringLiteral("%1 is no regular file").arg(name);
        errno = EINVAL;
        return false;
    }
    if (::linkat(dirFd, encoded(name).constData(), dirFd, encoded(newName).constData(), 0) == 0) {
        ::fsync(dirFd);
        return true;
    }
    if (errno == EPERM || errno == EOPNOTSUPP || errno == EMLINK) {
        if (::renameat2(dirFd, encoded(name).constData(), dirFd, encoded(newName).constData(), RENAME_NOREPLACE) == 0) {
            ::fsync(dirFd);
            return true;
        }
    }
    why = lastError();
    return false;
}

// errno is saved around lastError() so that callers can still test it for EEXIST or ENOENT. EINVAL
// or ENOSYS means renameat2 or its flag is not available here, and the link fallback below is
// used.
bool renameNoReplace(int fromDirFd, const QString& from, int toDirFd, const QString& to, QString& why)
{
    const QByteArray fromName = encoded(from);
    const QByteArray toName = encoded(to);
    if (::renameat2(fromDirFd, fromName.constData(), toDirFd, toName.constData(), RENAME_NOREPLACE) == 0) {
        ::fsync(toDirFd);
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        const int saved = errno;
        why = lastError();
        errno = saved;
        return false;
    }
    // No such rename here: a second name, made only where none exists, then the first one goes,
    // unless it has come to name another file meanwhile (which then stays where it is).
    if (::linkat(fromDirFd, fromName.constData(), toDirFd, toName.constData(), 0) != 0) {
        const int saved = errno;
        why = lastError();
        errno = saved;
        return false;
    }
    struct stat byFrom
    {
    };
    struct stat byTo
    {
    };
    if (::fstatat(fromDirFd, fromName.constData(), &byFrom, AT_SYMLINK_NOFOLLOW) == 0
        && ::fstatat(toDirFd, toName.constData(), &byTo, AT_SYMLINK_NOFOLLOW) == 0 && byFrom.st_dev == byTo.st_dev
        && byFrom.st_ino == byTo.st_ino)
        ::unlinkat(fromDirFd, fromName.constData(), 0);
    ::fsync(toDirFd);
    if (fromDirFd != toDirFd)
        ::fsync(fromDirFd);
    return true;
}

// unlinkat without AT_REMOVEDIR removes a link itself, and with it removes only an empty
// directory.
bool removeEntry(int dirFd, const QString& name, bool directory)
{
    return ::unlinkat(dirFd, encoded(name).constData(), directory ? AT_REMOVEDIR : 0) == 0;
}

qint64 sizeOf(int fd)
{
    struct stat st
    {
    };
    return ::fstat(fd, &st) == 0 ? static_cast<qint64>(st.st_size) : -1;
}

QByteArray encodeName(const QString& path)
{
    return QFile::encodeName(path);
}

QString decodeName(const QByteArray& path)
{
    return QFile::decodeName(path);
}

// ENOTDIR counts as Missing: in "a/b" with a regular file a, nothing can be at b. Other errors,
// such as EACCES, give Other.
Kind kindOf(const QByteArray& path, bool followLinks)
{
    struct stat st
    {
    };
    if ((followLinks ? ::stat(path.constData(), &st) : ::lstat(path.constData(), &st)) != 0)
        return errno == ENOENT || errno == ENOTDIR ? Kind::Missing : Kind::Other;
    return S_ISDIR(st.st_mode) ? Kind::Directory : S_ISREG(st.st_mode) ? Kind::File : Kind::Other;
}

// Unlike readPrivateFile, owner and mode are not checked. FIFOs, sockets and devices each get
// their own message. O_NONBLOCK keeps the open from waiting on a FIFO.
bool readRegularFile(const QByteArray& path, qint64 maxSize, QByteArray& data, QString& problem)
{
    Fd fd(::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.valid()) {
        problem = errno == ELOOP ? QStringLiteral("a symbolic link, not followed")
                                 : QStringLiteral("cannot be opened: %1").arg(lastError());
        return false;
    }
    struct stat st
    {
    };
    if (::fstat(fd.get(), &st) != 0) {
        problem = QStringLiteral("cannot be read: %1").arg(lastError());
        return false;
    }
    if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) {
        problem = QStringLiteral("a FIFO or socket, not a file");
        return false;
    }
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
        problem = QStringLiteral("a device, not a file");
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        problem = QStringLiteral("not a regular file");
        return false;
    }
    if (st.st_size > maxSize) {
        problem = QStringLiteral("%1 bytes, more than %2").arg(st.st_size).arg(maxSize);
        return false;
    }
    // The size may change while it is read: never more than the bound plus one byte.
    data.resize(static_cast<int>(maxSize) + 1);
    qint64 got = 0;
    while (got < data.size()) {
        const ssize_t n = ::read(fd.get(), data.data() + got, static_cast<size_t>(data.size() - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            problem = QStringLiteral("cannot be read: %1").arg(lastError());
            data.clear();
            return false;
        }
        if (n == 0)
            break;
        got += n;
    }
    // After an oversize read, data still holds the maxSize + 1 bytes read when false is returned;
    // only a read error clears it.
    data.resize(static_cast<int>(got));
    if (got > maxSize) {
        problem = QStringLiteral("more than %1 bytes").arg(maxSize);
        return false;
    }
    return true;
}

// errno is reset before each readdir so that the final null can be told apart from an error. Names
// are appended to what names already held, and the whole list is then sorted by bytes.
bool namesIn(const QByteArray& dir, QList<QByteArray>& names, QString& problem)
{
    DIR* d = ::opendir(dir.constData());
    if (!d) {
        problem = lastError();
        return false;
    }
    errno = 0;
    while (const dirent* entry = ::readdir(d)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names.append(name);
        errno = 0;
    }
    const int err = errno;
    ::closedir(d);
    if (err != 0) {
        problem = QString::fromLocal8Bit(std::strerror(err));
        return false;
    }
    std::sort(names.begin(), names.end());
    return true;
}

} // namespace SafeFile
