#pragma once

#include <QString>

// Windows: who may use a file or directory, read from its security descriptor. The trust decision
// of the private files and directories (store/SafeFile_win.cpp) is made here, on a descriptor
// alone, so that it can be tried on descriptors built from SDDL text.
namespace WinSecurity {

enum class Kind
{
    PrivateFile, // a key, a record: nobody but the user (and the system's own accounts) may use it
    PrivateDirectory, // holds private files: nobody but the user (and the system's) may write to it
    UserFile // the user's own file that others may read but not change (the log)
};

// Why the object with this security descriptor (self-relative or absolute, with owner and DACL)
// is not the user's own private object; empty when it is. userSid is the current user's SID as
// SDDL text ("S-1-5-21-..."). The system's accounts are SYSTEM and the Administrators group: they
// may do anything on the machine anyway. An ACE that is only inherited by children is ignored;
// a missing DACL (everyone may do anything) is refused.
QString untrustedReason(const void* securityDescriptor, const QString& userSid, Kind kind);

// The current process's user SID as SDDL text; empty when it cannot be read.
QString currentUserSid();

// The SDDL text of the security descriptor a new private object gets: owned by the user, a
// protected DACL (nothing inherited) that grants full access to the user, SYSTEM and the
// Administrators, which a directory passes on to what is made in it.
QString privateDescriptorSddl(const QString& userSid, bool directory);

} // namespace WinSecurity
