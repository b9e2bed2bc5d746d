// Windows twin of SystemFixture.cpp: permission bits become access lists, read back through the
// trust decision of the store; FIFOs, symbolic links (a privilege an ordinary account lacks),
// devices, files of other accounts, signals, resource limits and terminals are not made.
#include "common/SystemFixture.h"
#include "store/WinSecurity.h"

#include <QDir>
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

// The security descriptor text for mode: what a private object gets for the owner's bits, and
// Everyone for any bit of the group or others.
QString sddlFor(int mode, bool directory)
{
    const QString user = WinSecurity::currentUserSid();
    QString sddl
        = (mode & 0700) ? WinSecurity::privateDescriptorSddl(user, directory) : QStringLiteral("O:%1D:P").arg(user);
    const QString inherit = directory ? QStringLiteral("OICI") : QString();
    if (mode & 0022)
        sddl += QStringLiteral("(A;%1;FA;;;WD)").arg(inherit);
    else if (mode & 0044)
        sddl += QStringLiteral("(A;%1;FR;;;WD)").arg(inherit);
    return sddl;
}

// A security descriptor made from SDDL text, freed with the object.
struct Descriptor
{
    explicit Descriptor(const QString& sddl)
    {
        ConvertStringSecurityDescriptorToSecurityDescriptorW(reinterpret_cast<const wchar_t*>(sddl.utf16()),
                                                             SDDL_REVISION_1, &sd, nullptr);
    }
    ~Descriptor() { LocalFree(sd); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    PSECURITY_DESCRIPTOR sd = nullptr;
};

// The SDDL text of the owner and access list path has now.
QString currentSddl(const QString& path)
{
    std::wstring name = wide(path);
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (GetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, nullptr, nullptr, &sd)
        != ERROR_SUCCESS)
        return QString();
    wchar_t* text = nullptr;
    QString out;
    if (ConvertSecurityDescriptorToStringSecurityDescriptorW(
            sd, SDDL_REVISION_1, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &text, nullptr)) {
        out = QString::fromWCharArray(text);
        LocalFree(text);
    }
    LocalFree(sd);
    return out;
}

// Makes path anew with the descriptor: a file with content, or an empty directory. Wine takes an
// access list only when a file is made (it keeps it as the file's mode), so an existing one is
// replaced.
bool makeWith(const QString& path, const Descriptor& descriptor, bool directory, const QByteArray& content)
{
    SECURITY_ATTRIBUTES attributes {sizeof attributes, descriptor.sd, FALSE};
    const std::wstring name = wide(path);
    if (directory)
        return CreateDirectoryW(name.c_str(), &attributes);
    const HANDLE file
        = CreateFileW(name.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    const bool ok = WriteFile(file, content.constData(), DWORD(content.size()), &written, nullptr)
        && written == DWORD(content.size());
    CloseHandle(file);
    return ok;
}

} // namespace

namespace SystemFixture {

const char* posixOnlyMissing()
{
    return kPosixOnly;
}

const char* hostProgramsMissing()
{
    return "a Windows test under Wine does not see this machine's programs end (OpenSSL's checks run on Linux)";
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
    const QFileInfo info(path);
    const bool directory = info.isDir();
    const Descriptor descriptor(sddlFor(mode, directory));
    if (!descriptor.sd)
        return false;
    const QString before = currentSddl(path);
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    PSID owner = nullptr;
    if (!GetSecurityDescriptorDacl(descriptor.sd, &present, &dacl, &defaulted)
        || !GetSecurityDescriptorOwner(descriptor.sd, &owner, &defaulted))
        return false;
    std::wstring name = wide(path);
    if (SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT,
                              OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION
                                  | PROTECTED_DACL_SECURITY_INFORMATION,
                              owner, nullptr, dacl, nullptr)
        != ERROR_SUCCESS)
        return false;
    if (currentSddl(path) != before || mode == modeOf(path))
        return true;
    // Not taken (Wine): made anew, a file with its content, a directory only while empty.
    if (directory) {
        return QDir(path).isEmpty() && RemoveDirectoryW(name.c_str()) && makeWith(path, descriptor, true, {});
    }
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray content = f.readAll();
    f.close();
    return f.remove() && makeWith(path, descriptor, false, content);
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
    if (QFileInfo::exists(path) && !QFile::remove(path))
        return false;
    return makeWith(path, Descriptor(sddlFor(0600, false)), false, content);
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
