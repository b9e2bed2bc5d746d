#pragma once

// Checks of a certificate archive that the wizard and the command line tests share.

#include <QByteArray>
#include <QString>

namespace ArchiveChecks {

// Whether name is "<mchId>_<yyyyMMdd>_cert.zip" with a valid date (a run may cross midnight, so the
// date is not compared with today's).
bool isArchiveName(const QString& name, const QString& mchId);

// The archive holds exactly README.txt and the three certificate files, each reads back whole;
// the PKCS#12 opens with the merchant ID (and not with another password); key and certificate
// match, and are the same in the PEM files and in the PKCS#12. Reports through QVERIFY.
void checkArchive(const QString& zipPath, const QString& mchId);

// The bundle in dir: the only file is <mchId>_<yyyyMMdd>_cert.zip, and it passes checkArchive.
void checkBundle(const QString& dir, const QString& mchId);

// A PEM certificate request for a new key that no merchant record holds,
// so that a certificate issued for it belongs to another key.
QByteArray foreignRequest();

} // namespace ArchiveChecks
