// Windows: the trust decision on the security descriptors of private files and of the directories
// that hold them, on descriptors built from SDDL text (Wine keeps access lists but does not enforce
// them between accounts, so these are the cases a second account would make).
#include "store/WinSecurity.h"

#include <QtTest>

#include <windows.h>

#include <sddl.h>

namespace {

// Two account SIDs in one domain that differ only in their last part, so a row can tell the
// account under test from a second account.
const QString kUser = QStringLiteral("S-1-5-21-1111-2222-3333-1001");
const QString kOther = QStringLiteral("S-1-5-21-1111-2222-3333-1002");

// Builds a descriptor from SDDL text and returns untrustedReason for it, which is empty when it is
// trusted. The conversion allocates the descriptor with LocalAlloc, so it is freed with LocalFree
// after the check. Text the system cannot parse yields the sentinel "bad SDDL" instead of a
// reason.
QString reasonFor(const QString& sddl, WinSecurity::Kind kind, const QString& user = kUser)
{
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(reinterpret_cast<const wchar_t*>(sddl.utf16()),
                                                              SDDL_REVISION_1, &sd, nullptr))
        return QStringLiteral("bad SDDL");
    const QString reason = WinSecurity::untrustedReason(sd, user, kind);
    LocalFree(sd);
    return reason;
}

} // namespace

class TestWinSecurity : public QObject
{
    Q_OBJECT

private slots:
    void decision_data();
    void decision();
    void nullAccessList();
    void currentUser();
};

void TestWinSecurity::decision_data()
{
    QTest::addColumn<QString>("sddl");
    QTest::addColumn<bool>("directory");
    QTest::addColumn<QString>("refusal"); // empty: trusted

    const QString u = kUser;
    const QString o = kOther;
    // The descriptors the program itself writes for a new file and a new directory must both pass.
    QTest::newRow("new private file") << WinSecurity::privateDescriptorSddl(u, false) << false << QString();
    QTest::newRow("new private directory") << WinSecurity::privateDescriptorSddl(u, true) << true << QString();
    // O:BA makes the built-in Administrators group the owner, which is accepted in place of the
    // user.
    QTest::newRow("owned by the Administrators") << "O:BAD:P(A;;FA;;;" + u + ")" << false << QString();
    QTest::newRow("file owned by another account") << "O:" + o + "D:P(A;;FA;;;" + u + ")" << false << "owned by";
    QTest::newRow("directory owned by another account")
        << "O:" + o + "D:P(A;OICI;FA;;;" + u + ")" << true << "owned by";
    // A file readable by the built-in Users is refused. The same list on a directory, two rows
    // down, is trusted, because for a directory only the right to write or add entries counts.
    QTest::newRow("file readable by Users") << "O:" + u + "D:P(A;;FA;;;" + u + ")(A;;FR;;;BU)" << false << "open to";
    // Everyone gets only synchronize and read attributes here, which leaves the contents closed,
    // so the file stays trusted.
    QTest::newRow("file: others see its attributes only")
        << "O:" + u + "D:P(A;;FA;;;" + u + ")(A;;0x100080;;;WD)" << false << QString();
    QTest::newRow("directory readable by Users")
        << "O:" + u + "D:P(A;;FA;;;" + u + ")(A;;FR;;;BU)" << true << QString();
    QTest::newRow("directory: Users may add files")
        << "O:" + u + "D:P(A;;FA;;;" + u + ")(A;;0x2;;;BU)" << true << "writable by";
    QTest::newRow("directory writable by another account")
        << "O:" + u + "D:P(A;;FA;;;" + u + ")(A;;FW;;;" + o + ")" << true << "writable by";
    // Without the P flag the list keeps inherited entries, and an ID entry that gives Users full
    // access counts like an explicit one.
    QTest::newRow("inherited write for Users")
        << "O:" + u + "D:(A;;FA;;;" + u + ")(A;OICIID;FA;;;BU)" << true << "writable by";
    // An IO entry applies only to objects created inside, not to the directory itself, so the
    // directory is trusted.
    QTest::newRow("write for Users on what is made inside only")
        << "O:" + u + "D:P(A;;FA;;;" + u + ")(A;OICIIO;FA;;;BU)" << true << QString();
    // A deny entry for Users placed before the user's allow entry does not make the file
    // untrusted.
    QTest::newRow("Users denied, user allowed")
        << "O:" + u + "D:P(D;;FA;;;BU)(A;;FA;;;" + u + ")" << false << QString();
    // With no D: part the descriptor has no DACL at all, and it is refused. nullAccessList covers
    // the case of a DACL that is present but null.
    QTest::newRow("no access list") << "O:" + u << false << "no access list";
    QTest::newRow("no owner") << "D:P(A;;FA;;;" + u + ")" << false << "owner";
}

void TestWinSecurity::decision()
{
    QFETCH(QString, sddl);
    QFETCH(bool, directory);
    QFETCH(QString, refusal);
    const QString reason
        = reasonFor(sddl, directory ? WinSecurity::Kind::PrivateDirectory : WinSecurity::Kind::PrivateFile);
    // Stops a parse failure from being read as a result: on a refusal row, "bad SDDL" would only
    // fail the contains check, without showing which text was wrong.
    QVERIFY2(reason != QLatin1String("bad SDDL"), qPrintable(sddl));
    // Refusals are matched by a fragment of the reason, so the rest of its wording may change.
    if (refusal.isEmpty())
        QVERIFY2(reason.isEmpty(), qPrintable(reason));
    else
        QVERIFY2(reason.contains(refusal), qPrintable(sddl + QStringLiteral(" -> ") + reason));
}

void TestWinSecurity::nullAccessList()
{
    // A DACL that is present but null lets everyone do anything (built by hand: Wine reads the
    // SDDL "D:NO_ACCESS_CONTROL" as an empty list instead).
    SECURITY_DESCRIPTOR sd;
    QVERIFY(InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION));
    PSID user = nullptr;
    QVERIFY(ConvertStringSidToSidW(reinterpret_cast<const wchar_t*>(kUser.utf16()), &user));
    QVERIFY(SetSecurityDescriptorOwner(&sd, user, FALSE));
    // A present DACL given as nullptr is a null DACL, unlike the absent one in the "no access
    // list" row. Both must be refused with the same wording.
    QVERIFY(SetSecurityDescriptorDacl(&sd, TRUE, nullptr, FALSE));
    const QString reason = WinSecurity::untrustedReason(&sd, kUser, WinSecurity::Kind::PrivateDirectory);
    // The descriptor only points to the owner SID that ConvertStringSidToSidW allocated, so the
    // SID is freed after the check and not before.
    LocalFree(user);
    QVERIFY2(reason.contains(QLatin1String("no access list")), qPrintable(reason));
}

void TestWinSecurity::currentUser()
{
    // What a new private file of this process gets is trusted by this process.
    const QString sid = WinSecurity::currentUserSid();
    QVERIFY2(sid.startsWith(QLatin1String("S-1-")), qPrintable(sid));
    // The real SID is also passed as the user, so the owner and the allow entry both name this
    // account.
    QCOMPARE(reasonFor(WinSecurity::privateDescriptorSddl(sid, false), WinSecurity::Kind::PrivateFile, sid), QString());
}

QTEST_GUILESS_MAIN(TestWinSecurity)
#include "TestWinSecurity.moc"
