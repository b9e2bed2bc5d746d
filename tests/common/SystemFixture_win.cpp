// Windows twin of SystemFixture.cpp: permission bits become access lists, read back through the
// trust decision of the store; FIFOs, symbolic links (a privilege an ordinary account lacks),
// devices, files of other accounts, signals, resource limits and terminals are not made.
#include "common/SystemFixture.h"
#include "store/WinSecurity.h"

#include <QFile>
#include <QFileInfo>

#include <windows.h>

#include <aclapi.h>
#include <psapi.h>
#include <sddl.h>

namespace {

const char* const kPosixOnly = "Windows has no FIFOs, devices, signals or resource limits, and symbolic links "
                               "need a privilege that an ordinary account lacks";

std::wstring wide(const QString& path)
{
    return QFileInfo(path).absoluteFilePath().replace(QLatin1Char('/'), QLatin1Char('\\')).toStdWString();
}

// The access list text for mode: what a private object gets for the owner's bits, and the Users
// for any bit of the group or others.
QString sddlFor(int mode, bool directory)
{
    const QString user = WinSecurity::currentUserSid();
    QString sddl
        = (mode & 0700) ? WinSecurity::privateDescriptorSddl(user, directory) : QStringLiteral("O:%1D:P").arg(user);
    const QString inherit = directory ? QStringLiteral("OICI") : QString();
    if (mode & 0022)
        sddl += QStringLiteral("(A;%1;FA;;;BU)").arg(inherit);
    else if (mode & 0044)
        sddl += QStringLiteral("(A;%1;FR;;;BU)").arg(inherit);
    return sddl;
}

} // namespace

namespace SystemFixture {

const char* posixOnlyMissing()
{
    return kPosixOnly;
}

const char* rawNamesMissing()
{
    return "Windows file names are UTF-16 text without control characters";
}

const char* otherUserMissing()
{
    return "a file of another account needs that account (tried on security descriptors in test_store_winsecurity)";
}

bool makeFifo(const QString&)
{
    return false;
}

bool makeLink(const QString&, const QString&)
{
    return false;
}

bool giveToOtherUser(const QString&)
{
    return false;
}

bool takeBack(const QString&)
{
    return true;
}

bool setMode(const QString& path, int mode)
{
    PSECURITY_DESCRIPTOR sd = nullptr;
    const QString sddl = sddlFor(mode, QFileInfo(path).isDir());
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(reinterpret_cast<const wchar_t*>(sddl.utf16()),
                                                              SDDL_REVISION_1, &sd, nullptr))
        return false;
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    PSID owner = nullptr;
    bool ok = GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted)
        && GetSecurityDescriptorOwner(sd, &owner, &defaulted);
    if (ok) {
        std::wstring name = wide(path);
        ok = SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT,
                                   OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION
                                       | PROTECTED_DACL_SECURITY_INFORMATION,
                                   owner, nullptr, dacl, nullptr)
            == ERROR_SUCCESS;
    }
    LocalFree(sd);
    return ok;
}

int modeOf(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return -1;
    const bool directory = info.isDir();
    std::wstring name = wide(path);
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (GetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, nullptr, nullptr, &sd)
        != ERROR_SUCCESS)
        return -1;
    const bool own
        = WinSecurity::untrustedReason(sd, WinSecurity::currentUserSid(),
                                       directory ? WinSecurity::Kind::PrivateDirectory : WinSecurity::Kind::PrivateFile)
              .isEmpty();
    LocalFree(sd);
    const int owner = directory ? 0700 : 0600;
    return own ? owner : owner | 0077;
}

Kind kindOf(const QString& path)
{
    const DWORD attributes = GetFileAttributesW(wide(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return Kind::Missing;
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return Kind::Link;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return Kind::Directory;
    return (attributes & FILE_ATTRIBUTE_DEVICE) ? Kind::Other : Kind::File;
}

bool writePrivateFile(const QString& path, const QByteArray& content)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(content) != content.size())
        return false;
    f.close();
    return setMode(path, 0600);
}

bool limitFileSize(qint64)
{
    return false;
}

bool restoreFileSize()
{
    return false;
}

long peakMemoryKiB()
{
    PROCESS_MEMORY_COUNTERS counters {};
    counters.cb = sizeof counters;
    return GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)
        ? long(counters.PeakWorkingSetSize / 1024)
        : 0;
}

bool childrenUsage(ChildrenUsage&)
{
    return false;
}

bool sendSignal(qint64, const char*)
{
    return false;
}

bool catchesSignal(qint64, const char*)
{
    return false;
}

QByteArray limitsOf(qint64)
{
    return QByteArray();
}

TerminalRun runOnTerminal(const std::function<bool()>&)
{
    TerminalRun run;
    run.available = false;
    run.shown = "no pseudo-terminal on Windows: a console's password prompt is not tried here";
    return run;
}

} // namespace SystemFixture
