// The Windows side of app/Platform.h; Platform_unix.cpp is its POSIX twin.
#include "app/Platform.h"

#include <QDir>
#include <QString>

#include <windows.h>

#include <cstdio>
#include <string>

namespace Platform {

namespace {

// A stop request (Ctrl+C, a closed console) ends a console read early; its flag is raised by the
// handler's thread a moment later.
bool stopFollows(bool (*stop)())
{
    for (int i = 0; i < 20; ++i) {
        if (stop && stop())
            return true;
        Sleep(10);
    }
    return false;
}

} // namespace

int readStandardInput(QByteArray& data, qint64 maxBytes, bool (*stop)())
{
    data.clear();
    // The bytes as they are, read from the handle in short waits, so that a stop request ends the
    // wait: a pipe is asked how much it holds, a console waited on, a file read straight.
    constexpr DWORD kStepMs = 100;
    const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    if (in == nullptr || in == INVALID_HANDLE_VALUE)
        return 0; // no standard input: nothing to read
    const DWORD type = GetFileType(in);
    bool peek = type == FILE_TYPE_PIPE;
    char buffer[4096];
    while (data.size() <= maxBytes) {
        if (stop && stop())
            return 1;
        DWORD wanted = sizeof buffer;
        DWORD available = 0;
        if (peek && !PeekNamedPipe(in, nullptr, 0, nullptr, &available, nullptr)) {
            if (GetLastError() == ERROR_BROKEN_PIPE)
                return 0;
            peek = false; // a pipe that cannot be asked (Wine's of a POSIX pipe): read it as it comes
        } else if (peek) {
            if (available == 0) {
                Sleep(kStepMs);
                continue;
            }
            wanted = qMin<DWORD>(available, sizeof buffer);
        } else if (type == FILE_TYPE_CHAR) {
            const DWORD waited = WaitForSingleObject(in, kStepMs);
            if (waited == WAIT_TIMEOUT)
                continue;
            if (waited != WAIT_OBJECT_0)
                return -1;
        }
        DWORD n = 0;
        if (!ReadFile(in, buffer, wanted, &n, nullptr)) {
            const DWORD error = GetLastError();
            if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF)
                return 0;
            if (error == ERROR_OPERATION_ABORTED && stopFollows(stop))
                return 1;
            return -1;
        }
        if (n == 0)
            return type == FILE_TYPE_CHAR && stopFollows(stop) ? 1 : 0;
        data.append(buffer, static_cast<int>(n));
    }
    return 0;
}

void makeNonDumpable()
{
    // No crash dialog and no Windows Error Reporting dump of a process that holds a key.
    SetErrorMode(GetErrorMode() | SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
}

uint32_t currentProcessId()
{
    return static_cast<uint32_t>(GetCurrentProcessId());
}

std::tm localTime(std::time_t t)
{
    std::tm local {};
    localtime_s(&local, &t);
    return local;
}

QString stateDirectory()
{
    const QString xdg = qEnvironmentVariable("XDG_STATE_HOME");
    const QString base = QDir::isAbsolutePath(xdg) && !xdg.isEmpty()
        ? xdg
        : QDir::fromNativeSeparators(qEnvironmentVariable("LOCALAPPDATA"));
    return base + QStringLiteral("/Marvane/OrvelCertUtil");
}

std::string logFilePath(const std::string& fileName)
{
    // Below the working directory: the Start-menu shortcut starts the program in its install
    // directory, which a per-user installation lets the user write to.
    return "OrvelCertUtil\\log\\" + fileName;
}

QByteArray logFileBytes(const std::string& line)
{
    QString text = QString::fromStdString(line);
    text.replace(QLatin1String("\n"), QLatin1String("\r\n"));
    const auto* wide = reinterpret_cast<const wchar_t*>(text.utf16());
    constexpr UINT kGbk = 936;
    const int size = WideCharToMultiByte(kGbk, 0, wide, text.size(), nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        return QByteArray::fromStdString(line);
    QByteArray out(size, '\0');
    WideCharToMultiByte(kGbk, 0, wide, text.size(), out.data(), size, nullptr, nullptr);
    return out;
}

void debugOutput(const std::string& line)
{
    const QString text = QString::fromStdString(line);
    OutputDebugStringW(reinterpret_cast<const wchar_t*>(text.utf16()));
    // A console program (orvelcert --verbose) also shows it, in UTF-16 to a console (shown whatever
    // its code page), as UTF-8 to a pipe or file; a windowed one has no standard error.
    const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    if (err == nullptr || err == INVALID_HANDLE_VALUE)
        return;
    DWORD mode = 0;
    if (GetConsoleMode(err, &mode)) {
        std::fflush(stderr);
        DWORD written = 0;
        WriteConsoleW(err, text.utf16(), static_cast<DWORD>(text.size()), &written, nullptr);
        return;
    }
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

bool waitUntilNoThreadNamed(const QByteArray& name, int msec)
{
    // Threads are not listed by name here; a finished thread's clean-up runs before it is joined.
    Q_UNUSED(name)
    Q_UNUSED(msec)
    return true;
}

QString recordDirectory()
{
    // Fixed, so that the records of every installation and version are found.
    return QStringLiteral("C:\\Marvane\\OrvelCertUtil\\opts");
}

std::string certFilePath(const std::string& path)
{
    std::string out;
    out.reserve(path.size());
    for (char c : path) {
        if (c == '/')
            out.append("\\\\");
        else
            out.push_back(c);
    }
    return out;
}

QByteArray shippedOpenSslModules()
{
    // The program's own folder, from the system (no application object is needed for it).
    std::wstring path(MAX_PATH, L'\0');
    DWORD n = 0;
    while ((n = GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()))) == path.size())
        path.resize(path.size() * 2);
    path.resize(n);
    path = path.substr(0, path.rfind(L'\\') + 1) + L"ossl-modules";
    // What the ANSI code page lacks becomes '?', which no file name holds.
    const int size = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, path.c_str(), static_cast<int>(path.size()),
                                         nullptr, 0, nullptr, nullptr);
    QByteArray out(qMax(size, 1), '?');
    if (size > 0)
        WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, path.c_str(), static_cast<int>(path.size()), out.data(), size,
                            nullptr, nullptr);
    return out;
}

bool displayNamed()
{
    return true;
}

} // namespace Platform
