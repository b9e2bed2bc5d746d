#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <openssl/evp.h>

// Certificate archives for tests: one as the tool writes it, or one that departs from it in a
// named way (a hostile archive for the reader).
// What an archive of the tests holds, and how it departs from one the tool writes.
struct ArchiveFixture
{
    QString id; // the merchant ID: the name's, the CN's and the PKCS#12's password
    QByteArray name; // the file name; empty: "<id>_20261201_cert.zip"
    int days = 365; // days left (negative: ended)
    long startSeconds = -24 * 3600L; // notBefore from now
    EVP_PKEY* certKey = nullptr;
    EVP_PKEY* keyInside = nullptr;
    bool foreignCa = false; // issued by a CA the program does not trust
    QByteArray extraCn; // a second common name (or the first with a control sequence, see cnOverride)
    QByteArray cnOverride;
    bool hugeMacIterations = false; // the PKCS#12's MAC asks for 2^31-1 iterations
    bool hugeKeyIterations = false; // its key's encryption asks for 2^31-1 iterations
    QList<QPair<QString, QByteArray>> replaceReadme; // entries instead of README.txt
    QByteArray ou; // the subject's OU (the name the certificate was requested under); none when empty
    int p12Iterations = 0; // the PKCS#12's iterations; 0: the library's default, as the tool writes
};

// Writes the archive into dir, issued by the CA of the platform simulator whose state directory is
// simStateDir (the build's platform CA) unless the fixture says otherwise; its path, empty on
// failure.
QString writeArchive(const QString& dir, const ArchiveFixture& fixture, const QString& simStateDir);
