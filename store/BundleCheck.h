#pragma once

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>

// Reads a certificate archive as the bundle output writes it, without changing anything: the
// four entries whole, the key matching the certificate, the PKCS#12 opening with the merchant ID,
// the certificate issued by the platform's CA to that merchant, and its validity. For orvelcert
// check and import.
//
// An archive is hostile input: only a regular file is opened (never through a link, never a FIFO
// or a device), it is read whole within a small bound, its entries are counted and sized from
// the central directory before any of them is inflated, and the PKCS#12's iteration counts are
// bounded before its MAC is computed.
namespace BundleCheck {

struct Report
{
    bool whole = false;
    QString problem; // why it is not whole (the first problem found); empty when whole. Raw text:
                     // escape it before it is shown.
    QString mchId; // from the archive's name, else from the certificate
    QDateTime notBefore; // the certificate's start (UTC); invalid when no certificate was read
    QDateTime notAfter; // the certificate's end (UTC); invalid when no certificate was read
    QByteArray certPem; // the apiclient_cert.pem entry as stored
};

// An archive of the tool is a few kilobytes: a file larger than this is not read at all.
constexpr qint64 kMaxArchiveBytes = 1024 * 1024;
// Each entry, uncompressed.
constexpr qint64 kMaxEntryBytes = 64 * 1024;
// The four entries the bundle output writes; an archive with more is refused unread.
constexpr int kMaxEntries = 4;
// PKCS#12 MAC and encryption iteration counts; the tool writes 2048 (and 1 for the MAC).
constexpr qint64 kMaxIterations = 10 * 2048;

// The archive at a path (the last component never followed as a link).
Report inspect(const QString& zipPath);
// The same for a path in the system's encoding, which need not be UTF-8; nameId is the merchant
// ID of its name (empty when the name has none).
Report inspectNative(const QByteArray& nativePath, const QString& nameId);
// The archive's bytes as read from the file (at most kMaxArchiveBytes).
Report inspectData(const QByteArray& zipData, const QString& nameId);

// Whether a PKCS#12 file (DER) opens with the password, its iteration counts within the bound.
bool pkcs12Opens(const QByteArray& der, const QString& password, QString* problem = nullptr);

// Whether fileName is an archive name of the tool, "<mch_id>_<yyyyMMdd>_cert...zip"; mchId gets
// the merchant ID.
bool isArchiveName(const QString& fileName, QString* mchId = nullptr);

// Whether two PEM texts hold the same certificate (same DER), whatever their line breaks.
bool sameCertificate(const QByteArray& a, const QByteArray& b);

// Where an archive stands among those of its merchant, from its name alone. The bundle output
// names the newest archive of a day "<id>_<day>_cert.zip" and moves an earlier one of the same
// day to the next free "-N": so "-1" is the oldest of its day, a higher N is newer, and the
// plain name is the newest.
struct ArchiveAge
{
    QString mchId;
    QDate day;
    int rank = 0; // within the day: 0 another suffix (not written by the tool), N for "-N", max for plain
};
bool archiveAge(const QString& fileName, ArchiveAge& age);
bool olderThan(const ArchiveAge& a, const ArchiveAge& b);

} // namespace BundleCheck
