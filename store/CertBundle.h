#pragma once

#include <QString>
#include <QStringList>

class QDate;

// The merchant's certificate bundle: certificate, key and PKCS#12 written into the certificate
// directory, the user instruction file beside them, all four packed into one dated archive.

// "<mchId>_<yyyyMMdd>_cert.zip" for the merchant held by the certificate manager and a day
// (today when none is given).
QString bundleZipName(const QDate& day);
QString bundleZipName();

// Whether the archive holds exactly the given files, each under its bare name, with the same
// size and CRC-32 as on disk, and every entry reads back whole.
bool bundleArchiveIsWhole(const QString& zipPath, const QStringList& files);

// Turns a certificate text into the bundle in the certificate manager's directory, for its
// merchant and key pair, dated with the day given (today, taken once, when none is given).
// Success: 0, archivePath is the archive's absolute path, the operation record is deleted, and the
// directory has gained that archive and nothing else. An older archive of the same name (an earlier
// run of the same day: the only copy of a key already issued) is kept under the next free
// numbered name, "<mchId>_<yyyyMMdd>_cert-1.zip", "-2", ...; keptOlder, when given, gets its
// absolute path (empty when there was none). No name is ever replaced: an archive that another
// run puts in place meanwhile is moved to a numbered name too, and each one moved is logged.
// Failure: 10009, the engine's codes (10026, 10103-10108, ...) or 50001; no file of the user's is
// changed, the record stays, and the log names where the files written so far are kept.
int writeCertBundleFiles(const QString& certText, QString& archivePath);
int writeCertBundleFiles(const QString& certText, QString& archivePath, const QDate& day, QString* keptOlder = nullptr);

// Tests only: called with the archive's path between packing and the read-back check.
using ArchiveHook = void (*)(const QString& zipPath);
void setArchiveHookForTests(ArchiveHook hook);

// Tests only: called with the archive name's path after the name was found free (an older
// archive moved away) and before the new archive takes it: another run may come in between.
using PlacingHook = void (*)(const QString& zipPath);
void setPlacingHookForTests(PlacingHook hook);
