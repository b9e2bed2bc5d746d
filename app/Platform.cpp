#include "app/Platform.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QProcess>
#include <QUrl>
#include <cstdio>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace Platform {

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

std::string logDirPrefix()
{
#ifdef Q_OS_WIN
    return "OrvelCertUtil\\log\\";
#else
    return "OrvelCertUtil/log/";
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

QString recordDirectory()
{
#ifdef Q_OS_WIN
    return QStringLiteral("C:\\Marvane\\OrvelCertUtil\\opts");
#else
    return QStringLiteral("/var/tmp/Marvane/OrvelCertUtil/opts");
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

bool openFolder(const QString& dir)
{
#ifdef Q_OS_WIN
    // One quoted argument, so a directory with blanks reaches the explorer whole.
    return QProcess::startDetached(QStringLiteral("explorer \"") + QDir::toNativeSeparators(dir) + QStringLiteral("\""));
#else
    return QDesktopServices::openUrl(QUrl::fromLocalFile(dir));
#endif
}

QString userInstructionFile()
{
#ifdef Q_OS_WIN
    return QCoreApplication::applicationDirPath() + QStringLiteral("\\CA\\README.txt");
#else
    return QCoreApplication::applicationDirPath() + QStringLiteral("/CA/README.txt");
#endif
}

} // namespace Platform
