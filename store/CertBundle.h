#pragma once

#include <QString>
#include <QStringList>

// The merchant's certificate bundle: certificate, key and PKCS#12 written into the certificate
// directory, the user instruction file beside them, all four packed into one dated archive.

// "<mchId>_<yyyyMMdd>_cert.zip" for the merchant held by the certificate manager and today.
QString bundleZipName();

// Copies the user instruction file into the certificate directory as README.txt; an existing
// README.txt stays as it is (the failure is logged).
void copyReadme();

// Deletes <certificate directory>/<name> when it exists.
void removeBundleFile(const QString& name);

// Whether the archive holds exactly the given files, each under its bare name, with the same
// size and CRC-32 as on disk, and every entry reads back whole.
bool bundleArchiveIsWhole(const QString& zipPath, const QStringList& files);

// Turns a certificate text into the bundle in the certificate manager's directory, for its
// merchant and key pair. 0 with the archive's absolute path in archivePath, the loose files and
// the operation record deleted; otherwise the error code (10009, the engine's codes, 50001).
int writeCertBundleFiles(const QString& certText, QString& archivePath);
