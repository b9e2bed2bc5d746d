#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <sys/types.h>

// Files that hold private material: created 0600 exclusively and never through a link, written
// whole (fsync, then rename onto the name), read only when they are the current user's own regular
// files; directories that hold them are checked for type, owner and mode before use. Names are
// taken relative to an open directory, so a directory checked once stays the one used.
namespace SafeFile {

// An owned file descriptor, closed when it goes.
class Fd
{
public:
    Fd() = default;
    explicit Fd(int fd)
        : fd(fd)
    {
    }
    ~Fd();
    Fd(Fd&& other) noexcept;
    Fd& operator=(Fd&& other) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    int get() const { return fd; }
    bool valid() const { return fd >= 0; }
    // Closes now; false when the close reports an error.
    bool close();

private:
    int fd = -1;
};

// The text of the last system error, for log lines.
QString lastError();

// Creates dir with all missing parents; each directory made here gets mode 0700.
bool makeDirectories(const QString& dir);

// Opens a directory (following links, as the user named it). why tells a refusal.
Fd openDirectory(const QString& dir, QString& why);

// Opens a directory that holds private files: a real directory (not a link) owned by the current
// user without group or other write permission. why tells a refusal.
Fd openPrivateDirectory(const QString& dir, QString& why);

// A path by which an open directory is reached, for code that only takes paths: the process's
// own name for the descriptor where the system has one (it stays the opened directory even when
// its name is moved or replaced), else fallback.
QString pathOf(int dirFd, const QString& fallback);

enum class ReadResult
{
    Ok,
    Missing,
    Refused
};

// Reads name in dir when it is a regular file (no link followed, opened without blocking), owned
// by the current user, with no group or other permission bits and at most maxSize bytes.
ReadResult readPrivateFile(int dirFd, const QString& name, qint64 maxSize, QByteArray& data, QString& why);

// Creates name in dir exclusively with mode; an existing entry of any kind (a link included) fails.
Fd createExclusive(int dirFd, const QString& name, mode_t mode);

// A new file "<prefix><random>" in dir, created as createExclusive does; name receives its name.
Fd createTemporary(int dirFd, const QString& prefix, mode_t mode, QString& name);

// A new directory "<prefix><random>" in dir with mode 0700; name receives its name.
bool makeTemporaryDirectory(int dirFd, const QString& prefix, QString& name);

// Opens name in dir for appending, creating it with mode when missing: only a regular file (no
// link followed, opened without blocking) of the current user that neither group nor others may
// write. why tells a refusal.
Fd openForAppend(int dirFd, const QString& name, mode_t mode, QString& why);

// Syncs a file's data to the disk.
bool sync(int fd);

// Syncs name in dir (not followed through a link) to the disk.
bool syncFile(int dirFd, const QString& name);

// Writes all of data and, unless told otherwise, syncs it to the disk.
bool writeAll(int fd, const QByteArray& data, bool syncToDisk = true);

// Whether name in dir may be replaced by a rename: absent, or a regular file of the current user
// (with anyKind, any entry of the current user's but a directory).
bool mayReplace(int dirFd, const QString& name, QString& why, bool anyKind = false);

// Renames from in fromDir onto to in toDir after mayReplace (with anyKind), then syncs toDir.
bool renameOnto(int fromDirFd, const QString& from, int toDirFd, const QString& to, QString& why, bool anyKind = false);

// Writes data to a new file in dir and renames it onto name (see mayReplace); the new file is
// gone again when anything fails.
bool replaceFile(int dirFd, const QString& name, const QByteArray& data, mode_t mode, QString& why,
                 bool anyKind = false);

// Gives the regular file name in dir a second name, newName, which must not exist yet (nothing is
// ever replaced); where the file system has no hard links, the file is renamed instead. False with
// why when name is no regular file or newName exists.
bool addName(int dirFd, const QString& name, const QString& newName, QString& why);

// Moves from in fromDir to to in toDir without ever replacing what is at to: false with errno
// EEXIST when to is taken (ENOENT when from is gone). Where the file system cannot rename without
// replacing, from gets the new name as a hard link and loses its old one only while both still
// name the same file. Syncs toDir.
bool renameNoReplace(int fromDirFd, const QString& from, int toDirFd, const QString& to, QString& why);

// Deletes name in dir (a link itself, never what it points to).
bool removeEntry(int dirFd, const QString& name, bool directory = false);

// The size of an open file; -1 when it cannot be read.
qint64 sizeOf(int fd);

// Paths as the functions below take them: the file system's own bytes (UTF-8 on Windows, whose
// names are UTF-16), so that a name that is no valid text in the locale is still reached.
QByteArray encodeName(const QString& path);
QString decodeName(const QByteArray& path);

enum class Kind
{
    Missing,
    Directory,
    File, // a regular file
    Other // a link (when not followed), a FIFO, a device, a socket; or what cannot be looked at
};

// What is at path; a link is followed only with followLinks. Missing when nothing can be there
// (a component of the path is missing or no directory).
Kind kindOf(const QByteArray& path, bool followLinks);

// Reads path when it is a regular file of at most maxSize bytes: a link is not followed, a FIFO
// or device is never waited on (opened without blocking, judged on what was opened). problem
// tells a refusal or a read error in words.
bool readRegularFile(const QByteArray& path, qint64 maxSize, QByteArray& data, QString& problem);

// Every name in the directory dir but "." and "..", sorted by their bytes (names that are not
// valid text are kept as they are). problem tells why it cannot be listed.
bool namesIn(const QByteArray& dir, QList<QByteArray>& names, QString& problem);

} // namespace SafeFile
