// Windows twin of SafeFile.cpp. An Fd is a C runtime descriptor over a Win32 handle. A directory
// stays open without delete sharing, so it can be neither moved nor removed while it is used: the
// names below it are reached through the path the open handle has (there is no openat). Private
// files and directories get a protected access list of their own (the user, SYSTEM and the
// Administrators: the equivalent of mode 0600/0700); "owned by the user, nobody else may read or
// write" is decided on their security descriptors (store/WinSecurity.h). Links (symbolic links,
// junctions) are opened as themselves and refused where POSIX refuses a symbolic link.
#include "store/SafeFile.h"

#include "store/WinSecurity.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <windows.h>

#include <aclapi.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <memory>
#include <sddl.h>
#include <string>
#include <sys/stat.h>

namespace {

// How many random names createTemporary and makeTemporaryDirectory try; only EEXIST leads to
// another try.
constexpr int kTries = 100;

// 48 random bits in base 36, at most 10 characters; none of them is a separator that pathIn would
// refuse.
QString randomTail()
{
    return QString::number(QRandomGenerator::system()->generate64() & 0xffffffffffffULL, 36);
}

// errno for a Win32 error, so that callers tell "exists" and "missing" apart as on POSIX.
void setError(DWORD error)
{
    // Only the codes listed here map to specific values, and every other error becomes EIO. Both
    // "exists" codes give EEXIST, so the retry loops and renameNoReplace callers test one value.
    // Sharing and lock violations count as EACCES, like a denied access.
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
        errno = ENOENT;
        break;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        errno = EEXIST;
        break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_PRIVILEGE_NOT_HELD:
        errno = EACCES;
        break;
    case ERROR_DIRECTORY:
        errno = ENOTDIR;
        break;
    case ERROR_DIR_NOT_EMPTY:
        errno = ENOTEMPTY;
        break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        errno = ENOSPC;
        break;
    case ERROR_NOT_SAME_DEVICE:
        errno = EXDEV;
        break;
    case ERROR_TOO_MANY_LINKS:
        errno = EMLINK;
        break;
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_PARAMETER:
        errno = EINVAL;
        break;
    default:
        errno = EIO;
        break;
    }
}

// Must follow the failing Win32 call directly, because later calls overwrite GetLastError.
void setLastError()
{
    setError(GetLastError());
}

// The handle stays owned by the CRT descriptor and is closed by its _close; -1 maps to
// INVALID_HANDLE_VALUE.
HANDLE handleOf(int fd)
{
    return fd < 0 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

// A descriptor owning handle (closed when none can be made).
SafeFile::Fd adopt(HANDLE handle, int flags)
{
    // An invalid handle means the CreateFileW that produced it failed, and its error is turned
    // into errno while it is still current. Once _open_osfhandle succeeds, the descriptor owns the
    // handle. If it fails, the handle is closed here and errno is set to EMFILE. _O_BINARY keeps
    // the runtime from translating text.
    if (handle == INVALID_HANDLE_VALUE) {
        setLastError();
        return SafeFile::Fd();
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), flags | _O_BINARY);
    if (fd < 0) {
        CloseHandle(handle);
        errno = EMFILE;
    }
    return SafeFile::Fd(fd);
}

// std::unique_ptr calls its deleter for any non-null pointer, and INVALID_HANDLE_VALUE is
// non-null, so the deleter skips it itself. A Handle holding that value is how a failed open is
// recognised through get().
struct HandleCloser
{
    void operator()(HANDLE h) const
    {
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
    }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// Memory from GetSecurityInfo, ConvertStringSecurityDescriptorToSecurityDescriptorW and
// ConvertSidToStringSidW is released with LocalFree.
struct LocalFreer
{
    void operator()(void* p) const { LocalFree(p); }
};

std::wstring wide(const QString& path)
{
    return QDir::toNativeSeparators(path).toStdWString();
}

// The path of an open handle, as the system resolved it ("\\?\C:\dir"); empty when unknown.
QString finalPath(HANDLE handle)
{
    // Starts with MAX_PATH characters. When that is too small, the call returns the size it needs;
    // the buffer grows to that plus one and is tried once more. On success n is the length without
    // the terminator, so n < size. Zero means failure, and an empty text is returned.
    std::wstring buffer(MAX_PATH, L'\0');
    for (int i = 0; i < 2; ++i) {
        const DWORD n = GetFinalPathNameByHandleW(handle, &buffer[0], static_cast<DWORD>(buffer.size()),
                                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (n == 0)
            return QString();
        if (n < buffer.size())
            return QString::fromWCharArray(buffer.data(), static_cast<int>(n));
        buffer.resize(n + 1);
    }
    return QString();
}

// name in the open directory dirFd; empty (errno EINVAL) when name is not one plain name.
std::wstring pathIn(int dirFd, const QString& name)
{
    // Only one path component is accepted. '/', '\\' and ':' (a drive or a stream name) are
    // refused, as are "", "." and "..", so a name cannot reach outside the directory.
    const bool separator = std::any_of(name.begin(), name.end(), [](QChar c) {
        return c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char(':');
    });
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") || separator) {
        errno = EINVAL;
        return std::wstring();
    }
    // The directory's path is read from its open handle on every call, in the "\\?\" form, and
    // name is joined to it with a backslash. An empty path sets errno to EBADF.
    const QString dir = finalPath(handleOf(dirFd));
    if (dir.isEmpty()) {
        errno = EBADF;
        return std::wstring();
    }
    return (dir + QLatin1Char('\\') + name).toStdWString();
}

// Security attributes that give a new object the private access list; none (what the directory
// passes on) for an object that others may read.
class Creation
{
public:
    // Any group or other bit in mode leaves the object empty: ok() stays true, get() returns null,
    // and the new object takes what its directory passes on. For example, 0644 inherits, while
    // 0600 gets the private list. failed is set only when the user SID or the SDDL conversion is
    // missing.
    Creation(mode_t mode, bool directory)
    {
        if (mode & 077)
            return;
        const QString sid = WinSecurity::currentUserSid();
        PSECURITY_DESCRIPTOR sd = nullptr;
        if (sid.isEmpty()
            || !ConvertStringSecurityDescriptorToSecurityDescriptorW(
                reinterpret_cast<const wchar_t*>(WinSecurity::privateDescriptorSddl(sid, directory).utf16()),
                SDDL_REVISION_1, &sd, nullptr)) {
            failed = true;
            return;
        }
        // The descriptor is freed with the Creation, and attributes points into it, so a Creation
        // must outlive the create call that uses get().
        descriptor.reset(sd);
        attributes.nLength = sizeof attributes;
        attributes.lpSecurityDescriptor = sd;
        attributes.bInheritHandle = FALSE;
    }
    bool ok() const { return !failed; }
    SECURITY_ATTRIBUTES* get() { return descriptor ? &attributes : nullptr; }

private:
    bool failed = false;
    std::unique_ptr<void, LocalFreer> descriptor;
    SECURITY_ATTRIBUTES attributes {};
};

// Opens an entry as itself (a link is not followed), for its attributes and security descriptor.
Handle openEntry(const std::wstring& path)
{
    // FILE_FLAG_OPEN_REPARSE_POINT opens a link or junction as itself, and
    // FILE_FLAG_BACKUP_SEMANTICS lets directories be opened. Asking only for attributes and
    // READ_CONTROL with full sharing keeps this open from blocking other users of the entry.
    return Handle(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES | READ_CONTROL,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

bool attributesOf(HANDLE handle, BY_HANDLE_FILE_INFORMATION& info)
{
    if (GetFileInformationByHandle(handle, &info))
        return true;
    setLastError();
    return false;
}

bool isDirectory(const BY_HANDLE_FILE_INFORMATION& info)
{
    return info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
}

// Any reparse point counts, symbolic links and junctions alike.
bool isLink(const BY_HANDLE_FILE_INFORMATION& info)
{
    return info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT;
}

// Why the object behind handle is not the user's own private one; empty when it is.
QString untrusted(HANDLE handle, WinSecurity::Kind kind)
{
    // GetSecurityInfo allocates one descriptor holding owner and DACL, and it is freed by owned.
    // The current user's SID is read once per process through the static. Whether the object is
    // accepted is decided by WinSecurity::untrustedReason.
    PSECURITY_DESCRIPTOR sd = nullptr;
    const DWORD error = GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                        nullptr, nullptr, nullptr, nullptr, &sd);
    if (error != ERROR_SUCCESS) {
        setError(error);
        return QStringLiteral("its security cannot be read: %1").arg(SafeFile::lastError());
    }
    std::unique_ptr<void, LocalFreer> owned(sd);
    static const QString user = WinSecurity::currentUserSid();
    return WinSecurity::untrustedReason(sd, user, kind);
}

// own is true for the current user's SID and for the two fixed SIDs compared here. The SID text is
// returned for mayReplace's message. When the owner cannot be read, the result is "an unknown
// account" with own false.
QString ownerOf(HANDLE handle, bool& own)
{
    PSECURITY_DESCRIPTOR sd = nullptr;
    PSID owner = nullptr;
    own = false;
    if (GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr, &sd)
        != ERROR_SUCCESS)
        return QStringLiteral("an unknown account");
    std::unique_ptr<void, LocalFreer> owned(sd);
    wchar_t* text = nullptr;
    if (!ConvertSidToStringSidW(owner, &text))
        return QStringLiteral("an unknown account");
    std::unique_ptr<wchar_t, LocalFreer> ownedText(text);
    const QString sid = QString::fromWCharArray(text);
    static const QString user = WinSecurity::currentUserSid();
    own = sid == user || sid == QLatin1String("S-1-5-32-544") || sid == QLatin1String("S-1-5-18");
    return sid;
}

// The share mode leaves out FILE_SHARE_DELETE, so while this handle is open the directory can be
// neither renamed nor removed. flags lets openPrivateDirectory add FILE_FLAG_OPEN_REPARSE_POINT.
SafeFile::Fd openDirectoryHandle(const QString& dir, DWORD flags)
{
    HANDLE h = CreateFileW(wide(dir).c_str(), FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | READ_CONTROL,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
    return adopt(h, _O_RDONLY);
}

// WriteFile takes a DWORD count, so data goes in chunks of at most 2^30 bytes; 3 GiB takes three
// writes. written == 0 counts as failure so the loop cannot spin.
bool writeHandle(HANDLE handle, const char* data, qint64 size)
{
    qint64 done = 0;
    while (done < size) {
        const DWORD chunk = static_cast<DWORD>(qMin<qint64>(size - done, 1 << 30));
        DWORD written = 0;
        if (!WriteFile(handle, data + done, chunk, &written, nullptr) || written == 0) {
            setLastError();
            return false;
        }
        done += written;
    }
    return true;
}

bool flush(HANDLE handle)
{
    BY_HANDLE_FILE_INFORMATION info {};
    if (!attributesOf(handle, info))
        return false;
    // A directory's entries are on the disk with the rename (MOVEFILE_WRITE_THROUGH).
    if (isDirectory(info))
        return true;
    if (FlushFileBuffers(handle))
        return true;
    setLastError();
    return false;
}

} // namespace

namespace SafeFile {

Fd::~Fd()
{
    close();
}

Fd::Fd(Fd&& other) noexcept
    : fd(other.fd)
{
    other.fd = -1;
}

Fd& Fd::operator=(Fd&& other) noexcept
{
    if (this != &other) {
        close();
        fd = other.fd;
        other.fd = -1;
    }
    return *this;
}

bool Fd::close()
{
    if (fd < 0)
        return true;
    // _close closes the Win32 handle beneath the descriptor as well.
    const int result = ::_close(fd);
    fd = -1;
    return result == 0;
}

QString lastError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// fromNativeSeparators lets a backslash path split at '/' as well. Each directory made here gets
// the private access list. If that list cannot be built, nothing is created.
bool makeDirectories(const QString& dir)
{
    if (dir.isEmpty())
        return false;
    const QString path = QDir::fromNativeSeparators(dir);
    const DWORD attributes = GetFileAttributesW(wide(path).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES)
        return attributes & FILE_ATTRIBUTE_DIRECTORY;
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash > 0 && !makeDirectories(path.left(slash)))
        return false;
    Creation creation(0700, true);
    if (!creation.ok())
        return false;
    if (CreateDirectoryW(wide(path).c_str(), creation.get()))
        return true;
    setLastError();
    return errno == EEXIST;
}

// Links are followed. The directory check is needed because backup semantics also opens plain
// files.
Fd openDirectory(const QString& dir, QString& why)
{
    Fd fd = openDirectoryHandle(dir, 0);
    BY_HANDLE_FILE_INFORMATION info {};
    if (!fd.valid()) {
        why = lastError();
    } else if (!attributesOf(handleOf(fd.get()), info)) {
        why = lastError();
        return Fd();
    } else if (!isDirectory(info)) {
        why = QStringLiteral("not a directory");
        errno = ENOTDIR;
        return Fd();
    }
    return fd;
}

// Strips the long-path prefix: "\\?\UNC\server\share" becomes "\\server\share", and "\\?\C:\dir"
// becomes "C:\dir", then "C:/dir". The result names the directory's current path, which stays
// valid while the handle, opened without delete sharing, is held.
QString pathOf(int dirFd, const QString& fallback)
{
    QString path = dirFd < 0 ? QString() : finalPath(handleOf(dirFd));
    if (path.isEmpty())
        return fallback;
    if (path.startsWith(QLatin1String("\\\\?\\UNC\\")))
        path = QLatin1String("\\\\") + path.mid(8);
    else if (path.startsWith(QLatin1String("\\\\?\\")))
        path = path.mid(4);
    return QDir::fromNativeSeparators(path);
}

// The reparse point is opened as itself and refused, link or junction alike. Owner and access list
// are judged by untrusted as a private directory, and a refusal sets errno to EACCES.
Fd openPrivateDirectory(const QString& dir, QString& why)
{
    Fd fd = openDirectoryHandle(dir, FILE_FLAG_OPEN_REPARSE_POINT);
    BY_HANDLE_FILE_INFORMATION info {};
    if (!fd.valid()) {
        why = errno == ENOTDIR ? QStringLiteral("not a directory") : lastError();
        return fd;
    }
    if (!attributesOf(handleOf(fd.get()), info)) {
        why = lastError();
    } else if (!isDirectory(info) || isLink(info)) {
        why = QStringLiteral("not a directory");
        errno = ENOTDIR;
    } else {
        why = untrusted(handleOf(fd.get()), WinSecurity::Kind::PrivateDirectory);
        if (why.isEmpty())
            return fd;
        errno = EACCES;
    }
    return Fd();
}

// The file must be of FILE_TYPE_DISK, which refuses pipes and character devices. The checks run in
// the same order as on POSIX, with the security descriptor judged last. ReadFile reports end of
// file with n == 0. The bound is maxSize + 1 as on POSIX: a file that grew after GetFileSizeEx is
// refused.
ReadResult readPrivateFile(int dirFd, const QString& name, qint64 maxSize, QByteArray& data, QString& why)
{
    const std::wstring path = pathIn(dirFd, name);
    if (path.empty()) {
        why = lastError();
        return ReadResult::Refused;
    }
    Handle file(CreateFileW(path.c_str(), GENERIC_READ | READ_CONTROL,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) {
        setLastError();
        if (errno == ENOENT)
            return ReadResult::Missing;
        why = lastError();
        return ReadResult::Refused;
    }
    BY_HANDLE_FILE_INFORMATION info {};
    LARGE_INTEGER size {};
    if (!attributesOf(file.get(), info))
        why = lastError();
    else if (isLink(info))
        why = QStringLiteral("a symbolic link");
    else if (isDirectory(info) || GetFileType(file.get()) != FILE_TYPE_DISK)
        why = QStringLiteral("not a regular file");
    else if (!GetFileSizeEx(file.get(), &size))
        why = QStringLiteral("its size cannot be read");
    else if (size.QuadPart > maxSize)
        why = QStringLiteral("%1 bytes, more than %2").arg(size.QuadPart).arg(maxSize);
    else
        why = untrusted(file.get(), WinSecurity::Kind::PrivateFile);
    if (!why.isEmpty())
        return ReadResult::Refused;

    // Read at most one byte past the limit: a file that grew since its size was read is refused too.
    data.resize(static_cast<int>(maxSize) + 1);
    qint64 total = 0;
    while (total < data.size()) {
        DWORD n = 0;
        if (!ReadFile(file.get(), data.data() + total, static_cast<DWORD>(data.size() - total), &n, nullptr)) {
            setLastError();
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
    data.resize(static_cast<int>(total));
    return ReadResult::Ok;
}

// A failed Creation reports EACCES. creation lives until CreateFileW has returned. The share mode
// leaves out FILE_SHARE_WRITE, so no other writer can open the new file while it is held.
Fd createExclusive(int dirFd, const QString& name, mode_t mode)
{
    const std::wstring path = pathIn(dirFd, name);
    if (path.empty())
        return Fd();
    Creation creation(mode, false);
    if (!creation.ok()) {
        errno = EACCES;
        return Fd();
    }
    // CREATE_NEW fails on any entry of the name, a link included.
    return adopt(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, creation.get(),
                             CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr),
                 _O_WRONLY);
}

// As on POSIX: only EEXIST, mapped from either "exists" code, leads to another name.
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

// One access list is built before the loop and used for every try.
bool makeTemporaryDirectory(int dirFd, const QString& prefix, QString& name)
{
    Creation creation(0700, true);
    if (!creation.ok())
        return false;
    for (int i = 0; i < kTries; ++i) {
        name = prefix + randomTail();
        const std::wstring path = pathIn(dirFd, name);
        if (path.empty())
            return false;
        if (CreateDirectoryW(path.c_str(), creation.get()))
            return true;
        setLastError();
        if (errno != EEXIST)
            return false;
    }
    return false;
}

bool sync(int fd)
{
    return flush(handleOf(fd));
}

// FlushFileBuffers needs a handle with write access, hence GENERIC_WRITE although nothing is
// written.
bool syncFile(int dirFd, const QString& name)
{
    const std::wstring path = pathIn(dirFd, name);
    if (path.empty())
        return false;
    Handle file(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                            nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) {
        setLastError();
        return false;
    }
    return flush(file.get());
}

bool writeAll(int fd, const QByteArray& data, bool syncToDisk)
{
    const HANDLE handle = handleOf(fd);
    return writeHandle(handle, data.constData(), data.size()) && (!syncToDisk || flush(handle));
}

// The owner is read before the attributes and decides first. With anyKind a link of the user
// passes; otherwise links and directories are refused.
bool mayReplace(int dirFd, const QString& name, QString& why, bool anyKind)
{
    const std::wstring path = pathIn(dirFd, name);
    if (path.empty()) {
        why = lastError();
        return false;
    }
    Handle entry = openEntry(path);
    if (entry.get() == INVALID_HANDLE_VALUE) {
        setLastError();
        if (errno == ENOENT)
            return true;
        why = lastError();
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info {};
    bool own = false;
    const QString owner = ownerOf(entry.get(), own);
    if (!attributesOf(entry.get(), info))
        why = lastError();
    else if (!own)
        why = QStringLiteral("an entry of %1 is in the way").arg(owner);
    else if (anyKind && !isDirectory(info))
        return true;
    else if (isLink(info))
        why = QStringLiteral("a symbolic link is in the way");
    else if (isDirectory(info))
        why = QStringLiteral("something other than a regular file is in the way");
    else
        return true;
    return false;
}

// MOVEFILE_REPLACE_EXISTING lets the move replace to. MOVEFILE_WRITE_THROUGH returns only once the
// move is on the disk, which stands in for the directory fsync on POSIX.
bool renameOnto(int fromDirFd, const QString& from, int toDirFd, const QString& to, QString& why, bool anyKind)
{
    if (!mayReplace(toDirFd, to, why, anyKind))
        return false;
    const std::wstring source = pathIn(fromDirFd, from);
    const std::wstring target = pathIn(toDirFd, to);
    if (source.empty() || target.empty()) {
        why = lastError();
        return false;
    }
    if (!MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        setLastError();
        why = lastError();
        return false;
    }
    return true;
}

// Same steps as on POSIX, with a ".<name>.<random>" temporary. No directory flush is needed after
// a move made with MOVEFILE_WRITE_THROUGH.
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
    const std::wstring source = pathIn(dirFd, temp);
    const std::wstring target = pathIn(dirFd, name);
    if (!MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        setLastError();
        why = lastError();
        removeEntry(dirFd, temp);
        return false;
    }
    return true;
}

// An invalid newName is also reported as "no regular file" with EINVAL. The checking handle is
// closed by entry.reset() before the link is made. The fallback move omits
// MOVEFILE_REPLACE_EXISTING, so it fails when newName exists.
bool addName(int dirFd, const QString& name, const QString& newName, QString& why)
{
    const std::wstring existing = pathIn(dirFd, name);
    const std::wstring added = pathIn(dirFd, newName);
    Handle entry = existing.empty() ? Handle(INVALID_HANDLE_VALUE) : openEntry(existing);
    BY_HANDLE_FILE_INFORMATION info {};
    if (added.empty() || entry.get() == INVALID_HANDLE_VALUE || !attributesOf(entry.get(), info) || isLink(info)
        || isDirectory(info)) {
        why = QStringLiteral("%1 is no regular file").arg(name);
        errno = EINVAL;
        return false;
    }
    entry.reset();
    if (CreateHardLinkW(added.c_str(), existing.c_str(), nullptr))
        return true;
    const DWORD error = GetLastError();
    // No hard links on this file system (FAT, some network shares): a rename that never replaces.
    if (error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION || error == ERROR_TOO_MANY_LINKS) {
        if (MoveFileExW(existing.c_str(), added.c_str(), MOVEFILE_WRITE_THROUGH))
            return true;
        setLastError();
    } else {
        setError(error);
    }
    why = lastError();
    return false;
}

// RemoveDirectoryW removes only an empty directory; otherwise ERROR_DIR_NOT_EMPTY gives ENOTEMPTY.
bool removeEntry(int dirFd, const QString& name, bool directory)
{
    const std::wstring path = pathIn(dirFd, name);
    if (path.empty())
        return false;
    if (directory ? RemoveDirectoryW(path.c_str()) : DeleteFileW(path.c_str()))
        return true;
    setLastError();
    return false;
}

// OPEN_ALWAYS opens an existing file or creates it with the access list from Creation.
// FILE_APPEND_DATA without FILE_WRITE_DATA confines writes to the end. The access list is judged
// as a user file. On refusal, file closes the handle; release hands it to adopt.
Fd openForAppend(int dirFd, const QString& name, mode_t mode, QString& why)
{
    const std::wstring path = pathIn(dirFd, name);
    if (path.empty()) {
        why = lastError();
        return Fd();
    }
    Creation creation(mode, false);
    if (!creation.ok()) {
        why = QStringLiteral("its access list cannot be made");
        return Fd();
    }
    // Appending only: every write goes to the end, as O_APPEND does.
    Handle file(CreateFileW(path.c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, creation.get(), OPEN_ALWAYS,
                            FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) {
        setLastError();
        why = lastError();
        return Fd();
    }
    BY_HANDLE_FILE_INFORMATION info {};
    if (!attributesOf(file.get(), info))
        why = lastError();
    else if (isLink(info))
        why = QStringLiteral("a symbolic link");
    else if (isDirectory(info) || GetFileType(file.get()) != FILE_TYPE_DISK)
        why = QStringLiteral("not a regular file");
    else
        why = untrusted(file.get(), WinSecurity::Kind::UserFile);
    if (!why.isEmpty())
        return Fd();
    return adopt(file.release(), _O_WRONLY | _O_APPEND);
}

// A single MoveFileExW is enough here, so no link fallback is needed. errno is saved around
// lastError() so callers can test EEXIST or ENOENT.
bool renameNoReplace(int fromDirFd, const QString& from, int toDirFd, const QString& to, QString& why)
{
    const std::wstring source = pathIn(fromDirFd, from);
    const std::wstring target = pathIn(toDirFd, to);
    if (source.empty() || target.empty()) {
        const int saved = errno;
        why = lastError();
        errno = saved;
        return false;
    }
    // Without MOVEFILE_REPLACE_EXISTING the move fails when the target name is taken.
    if (MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH))
        return true;
    setLastError();
    const int saved = errno;
    why = lastError();
    errno = saved;
    return false;
}

qint64 sizeOf(int fd)
{
    LARGE_INTEGER size {};
    return GetFileSizeEx(handleOf(fd), &size) ? static_cast<qint64>(size.QuadPart) : -1;
}

// UTF-8 with forward slashes; wide() turns the separators back into backslashes for Win32.
QByteArray encodeName(const QString& path)
{
    return QDir::fromNativeSeparators(path).toUtf8();
}

QString decodeName(const QByteArray& path)
{
    return QString::fromUtf8(path);
}

// Without followLinks a reparse point is opened as itself and gives Other. A handle of any type
// other than disk, such as a pipe or console, also gives Other.
Kind kindOf(const QByteArray& path, bool followLinks)
{
    const std::wstring native = wide(decodeName(path));
    Handle entry(CreateFileW(native.c_str(), FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS | (followLinks ? 0 : FILE_FLAG_OPEN_REPARSE_POINT), nullptr));
    BY_HANDLE_FILE_INFORMATION info {};
    if (entry.get() == INVALID_HANDLE_VALUE) {
        setLastError();
        return errno == ENOENT || errno == ENOTDIR ? Kind::Missing : Kind::Other;
    }
    if (!attributesOf(entry.get(), info) || isLink(info))
        return Kind::Other;
    if (isDirectory(info))
        return Kind::Directory;
    return GetFileType(entry.get()) == FILE_TYPE_DISK ? Kind::File : Kind::Other;
}

// The type is tested before anything else so that a pipe or character device gets its own message.
// Owner and access list are not checked.
bool readRegularFile(const QByteArray& path, qint64 maxSize, QByteArray& data, QString& problem)
{
    const std::wstring native = wide(decodeName(path));
    // Not followed if it is a link; a pipe or a device is judged on its type before a byte is read.
    Handle file(CreateFileW(native.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                            nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) {
        setLastError();
        problem = QStringLiteral("cannot be opened: %1").arg(lastError());
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info {};
    LARGE_INTEGER size {};
    const DWORD type = GetFileType(file.get());
    if (type == FILE_TYPE_PIPE) {
        problem = QStringLiteral("a FIFO or socket, not a file");
        return false;
    }
    if (type == FILE_TYPE_CHAR) {
        problem = QStringLiteral("a device, not a file");
        return false;
    }
    if (!attributesOf(file.get(), info)) {
        problem = QStringLiteral("cannot be read: %1").arg(lastError());
        return false;
    }
    if (isLink(info)) {
        problem = QStringLiteral("a symbolic link, not followed");
        return false;
    }
    if (isDirectory(info) || type != FILE_TYPE_DISK) {
        problem = QStringLiteral("not a regular file");
        return false;
    }
    if (!GetFileSizeEx(file.get(), &size)) {
        setLastError();
        problem = QStringLiteral("cannot be read: %1").arg(lastError());
        return false;
    }
    if (size.QuadPart > maxSize) {
        problem = QStringLiteral("%1 bytes, more than %2").arg(size.QuadPart).arg(maxSize);
        return false;
    }
    // The size may change while it is read: never more than the bound plus one byte.
    data.resize(static_cast<int>(maxSize) + 1);
    qint64 got = 0;
    while (got < data.size()) {
        DWORD n = 0;
        if (!ReadFile(file.get(), data.data() + got, static_cast<DWORD>(data.size() - got), &n, nullptr)) {
            setLastError();
            problem = QStringLiteral("cannot be read: %1").arg(lastError());
            data.clear();
            return false;
        }
        if (n == 0)
            break;
        got += n;
    }
    data.resize(static_cast<int>(got));
    if (got > maxSize) {
        problem = QStringLiteral("more than %1 bytes").arg(maxSize);
        return false;
    }
    return true;
}

bool namesIn(const QByteArray& dir, QList<QByteArray>& names, QString& problem)
{
    const std::wstring pattern = wide(decodeName(dir) + QStringLiteral("/*"));
    WIN32_FIND_DATAW found {};
    const HANDLE search = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) {
        setLastError();
        if (errno == ENOENT && kindOf(dir, true) == Kind::Directory)
            return true; // empty
        problem = lastError();
        return false;
    }
    DWORD error = ERROR_SUCCESS;
    for (;;) {
        const QString name = QString::fromWCharArray(found.cFileName);
        if (name != QLatin1String(".") && name != QLatin1String(".."))
            names.append(name.toUtf8());
        if (!FindNextFileW(search, &found)) {
            error = GetLastError();
            break;
        }
    }
    FindClose(search);
    if (error != ERROR_NO_MORE_FILES) {
        setError(error);
        problem = lastError();
        return false;
    }
    std::sort(names.begin(), names.end());
    return true;
}

} // namespace SafeFile
