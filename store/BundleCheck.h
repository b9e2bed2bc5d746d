#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

// Reads a certificate archive as the bundle output writes it, without changing anything: the
// four entries whole, the key matching the certificate, the PKCS#12 opening with the merchant ID,
// and the merchant and end date of the certificate. For orvelcert check and import.
namespace BundleCheck {

struct Report
{
    bool whole = false;
    QString problem; // why it is not whole (the first problem found); empty when whole
    QString mchId; // from the archive's name, else from the certificate
    QDateTime notAfter; // the certificate's end (UTC); invalid when no certificate was read
    QByteArray certPem; // the apiclient_cert.pem entry as stored
};

// Entries larger than this are not read (an archive of the tool holds a few kilobytes).
constexpr qint64 kMaxEntryBytes = 1024 * 1024;

Report inspect(const QString& zipPath);

// Whether fileName is an archive name of the tool, "<mch_id>_<yyyyMMdd>_cert...zip"; mchId gets
// the merchant ID.
bool isArchiveName(const QString& fileName, QString* mchId = nullptr);

// Whether two PEM texts hold the same certificate (same DER), whatever their line breaks.
bool sameCertificate(const QByteArray& a, const QByteArray& b);

} // namespace BundleCheck
