// The Windows side of app/Platform.h; Platform_unix.cpp is its POSIX twin.
#include "app/Platform.h"

#include <QDir>
#include <QString>

#include <windows.h>

#include <cstdio>
#include <fcntl.h>
#include <io.h>

namespace Platform {

int readStandardInput(QByteArray& data, qint64 maxBytes, bool (*stop)())
{
    data.clear();
    // The bytes as they are: no CR LF translation, no end at a Ctrl+Z byte.
    _setmode(_fileno(stdin), _O_BINARY);
    char buffer[4096];
    while (data.size() <= maxBytes) {
        if (stop && stop())
            return 1;
        const size_t n = std::fread(buffer, 1, sizeof buffer, stdin);
        data.append(buffer, static_cast<int>(n));
        if (n < sizeof buffer)
            return std::ferror(stdin) ? -1 : 0;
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
    OutputDebugStringW(reinterpret_cast<const wchar_t*>(QString::fromStdString(line).utf16()));
    // A console program (orvelcert --verbose) also shows it; a windowed one has no standard error.
    const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    if (err != nullptr && err != INVALID_HANDLE_VALUE) {
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
    }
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

bool displayNamed()
{
    return true;
}

} // namespace Platform
