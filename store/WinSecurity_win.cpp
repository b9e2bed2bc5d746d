/*
 * Decides whether a Windows security descriptor belongs to the user's own private object, and
 * builds the SDDL text for new private objects. untrustedReason first requires the owner to be the
 * given user SID, SYSTEM or Administrators. It then walks the DACL's allow rules: other accounts
 * fail on write rights for directories and the log, and on any right beyond kHarmless for private
 * files. SIDs are compared as the SDDL text sidText makes, and accountText only dresses a refused
 * SID for the message.
 */
#include "store/WinSecurity.h"

#include <windows.h>

#include <aclapi.h>
#include <memory>
#include <sddl.h>

namespace {

// Well-known SIDs of the local SYSTEM account and the built-in Administrators group, compared as
// text with sidText's output.
constexpr const wchar_t* kSystem = L"S-1-5-18";
constexpr const wchar_t* kAdministrators = L"S-1-5-32-544";
// The owner of the object itself, whoever that is: as trusted as the owner (checked first).
constexpr const wchar_t* kOwnerRights = L"S-1-3-4";

// Deleter for strings Windows allocates with LocalAlloc, so they are freed on every return path.
struct LocalFreer
{
    void operator()(void* p) const { LocalFree(p); }
};

QString sidText(PSID sid)
{
    wchar_t* text = nullptr;
    if (!sid || !ConvertSidToStringSidW(sid, &text))
        return QString();
    std::unique_ptr<wchar_t, LocalFreer> owned(text);
    return QString::fromWCharArray(text);
}

// "DOMAIN\name (S-1-...)" where the account is known, else the SID alone.
QString accountText(PSID sid)
{
    const QString text = sidText(sid);
    wchar_t name[256];
    wchar_t domain[256];
    DWORD nameSize = 256;
    DWORD domainSize = 256;
    SID_NAME_USE use;
    if (!LookupAccountSidW(nullptr, sid, name, &nameSize, domain, &domainSize, &use))
        return text;
    // After a successful lookup domainSize holds the domain name's length, so a SID without a
    // domain shows as "name (S-1-...)" with no backslash.
    const QString account = domainSize ? QString::fromWCharArray(domain) + QLatin1Char('\\') : QString();
    return QStringLiteral("%1%2 (%3)").arg(account, QString::fromWCharArray(name), text);
}

bool systemAccount(const QString& sid)
{
    return sid == QString::fromWCharArray(kSystem) || sid == QString::fromWCharArray(kAdministrators);
}

// The rights that change a directory's entries or the directory itself.
constexpr ACCESS_MASK kDirectoryWrite = FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_DELETE_CHILD | FILE_WRITE_EA
    | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL | MAXIMUM_ALLOWED;
// The rights anyone but the owner may hold on a private file: to see that it is there.
constexpr ACCESS_MASK kHarmless = SYNCHRONIZE | FILE_READ_ATTRIBUTES | READ_CONTROL;

} // namespace

namespace WinSecurity {

QString untrustedReason(const void* securityDescriptor, const QString& userSid, Kind kind)
{
    auto sd = const_cast<PSECURITY_DESCRIPTOR>(securityDescriptor);
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    // The owner is checked before the DACL: a rule for OWNER RIGHTS further down is accepted only
    // because the owner has already passed here.
    if (!sd || !GetSecurityDescriptorOwner(sd, &owner, &defaulted) || !owner)
        return QStringLiteral("its owner cannot be read");
    const QString ownerSid = sidText(owner);
    if (ownerSid != userSid && !systemAccount(ownerSid))
        return QStringLiteral("owned by %1").arg(accountText(owner));

    BOOL present = FALSE;
    PACL dacl = nullptr;
    if (!GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted))
        return QStringLiteral("its access list cannot be read");
    if (!present || !dacl)
        return QStringLiteral("no access list: everyone may use it");
    ACL_SIZE_INFORMATION size {};
    if (!GetAclInformation(dacl, &size, sizeof size, AclSizeInformation))
        return QStringLiteral("its access list cannot be read");
    for (DWORD i = 0; i < size.AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(dacl, i, &ace))
            return QStringLiteral("its access list cannot be read");
        // Every ACE begins with ACE_HEADER, so flags and type are read before the body's layout is
        // known.
        const auto* header = static_cast<const ACE_HEADER*>(ace);
        if (header->AceFlags & INHERIT_ONLY_ACE)
            continue; // for what is made inside only
        // A deny rule only takes rights away, so skipping it judges the allow rules as if nothing
        // narrowed them.
        if (header->AceType == ACCESS_DENIED_ACE_TYPE)
            continue;
        // Other types, such as object or callback ACEs, have a different layout from
        // ACCESS_ALLOWED_ACE, so they are refused rather than read.
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE)
            return QStringLiteral("an access rule of a kind not checked here (type %1)").arg(header->AceType);
        const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
        // The SID is stored inline from SidStart onward, so that field's address is the SID.
        PSID sid = const_cast<DWORD*>(&allowed->SidStart);
        const QString who = sidText(sid);
        if (who == userSid || systemAccount(who) || who == QString::fromWCharArray(kOwnerRights))
            continue;
        // FILE_ADD_FILE and FILE_ADD_SUBDIRECTORY share their bits with FILE_WRITE_DATA and
        // FILE_APPEND_DATA, so this mask also catches writing a file's content, while a
        // FILE_GENERIC_READ grant passes.
        if (kind != Kind::PrivateFile && (allowed->Mask & kDirectoryWrite))
            return QStringLiteral("writable by %1").arg(accountText(sid));
        // Example: Everyone with FILE_GENERIC_READ on a PrivateFile carries FILE_READ_DATA, which
        // is outside kHarmless, so the file is reported as open to Everyone.
        if (kind == Kind::PrivateFile && (allowed->Mask & ~kHarmless))
            return QStringLiteral("open to %1").arg(accountText(sid));
    }
    return QString();
}

QString currentUserSid()
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return QString();
    DWORD needed = 0;
    // This call has no buffer and only learns the size: it fails but sets needed, which the second
    // call then fills.
    GetTokenInformation(token, TokenUser, nullptr, 0, &needed);
    QByteArray buffer(static_cast<int>(needed), '\0');
    QString sid;
    if (needed && GetTokenInformation(token, TokenUser, buffer.data(), needed, &needed))
        sid = sidText(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid);
    // The token is closed whether or not the SID could be read.
    CloseHandle(token);
    return sid;
}

QString privateDescriptorSddl(const QString& userSid, bool directory)
{
    const QString inherit = directory ? QStringLiteral("OICI") : QString();
    // %1 fills both the owner and the user's rule. Example, directory true:
    // "O:<sid>D:P(A;OICI;FA;;;<sid>)(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)". P blocks inherited rules,
    // FA is full file access, and OICI passes each rule to files and subdirectories made inside;
    // for a file the flags field stays empty.
    return QStringLiteral("O:%1D:P(A;%2;FA;;;%1)(A;%2;FA;;;SY)(A;%2;FA;;;BA)").arg(userSid, inherit);
}

} // namespace WinSecurity
