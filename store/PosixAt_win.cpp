#include "store/PosixAt_win.h"

#include "store/SafeFile.h"

#include <QDir>
#include <QFile>

#include <windows.h>

#include <cerrno>
#include <io.h>

namespace {

int statPath(const QString& path, struct stat* st)
{
    WIN32_FILE_ATTRIBUTE_DATA data {};
    if (!GetFileAttributesExW(reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(path).utf16()),
                              GetFileExInfoStandard, &data)) {
        const DWORD error = GetLastError();
        // Only "file not found" and "path not found" become ENOENT, which callers test for; any
        // other failure reads as EACCES.
        errno = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? ENOENT : EACCES;
        return -1;
    }
    *st = {};
    st->st_mode = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? _S_IFDIR : _S_IFREG;
    st->st_size = static_cast<decltype(st->st_size)>(data.nFileSizeLow);
    return 0;
}

} // namespace

int lstat(const char* path, struct stat* st)
{
    return statPath(QFile::decodeName(path), st);
}

int fstatat(int dirFd, const char* name, struct stat* st, int /*flags*/)
{
    const QString dir = SafeFile::pathOf(dirFd, QString());
    // A descriptor whose path SafeFile cannot give fails as EBADF; the flags argument is never
    // read.
    if (dir.isEmpty()) {
        errno = EBADF;
        return -1;
    }
    return statPath(dir + QLatin1Char('/') + QFile::decodeName(name), st);
}
