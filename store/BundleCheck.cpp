#include "store/BundleCheck.h"

#include "cert/OsslPtr.h"

#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <quazip/quazip.h>
#include <quazip/quazipfile.h>

#include <ctime>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/x509.h>

namespace BundleCheck {
namespace {

const char* const kP12 = "apiclient_cert.p12";
const char* const kCertPem = "apiclient_cert.pem";
const char* const kKeyPem = "apiclient_key.pem";
const char* const kReadme = "README.txt";

int noPassword(char*, int, int, void*)
{
    return -1;
}

X509Ptr readCert(const QByteArray& pem)
{
    BioPtr bio(BIO_new_mem_buf(pem.constData(), pem.size()));
    return X509Ptr(bio ? PEM_read_bio_X509(bio.get(), nullptr, noPassword, nullptr) : nullptr);
}

QString commonName(X509* cert)
{
    X509_NAME* name = X509_get_subject_name(cert);
    const int index = X509_NAME_get_index_by_NID(name, NID_commonName, -1);
    if (index < 0)
        return QString();
    unsigned char* utf8 = nullptr;
    const int len = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index)));
    if (len < 0)
        return QString();
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(utf8), len);
    OPENSSL_free(utf8);
    return text;
}

QDateTime endOf(X509* cert)
{
    std::tm tm {};
    if (ASN1_TIME_to_tm(X509_get0_notAfter(cert), &tm) != 1)
        return QDateTime();
    return QDateTime(QDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday), QTime(tm.tm_hour, tm.tm_min, tm.tm_sec),
                     Qt::UTC);
}

// The PKCS#12 files of the tool encrypt the certificate with RC2 where the system has it, which
// OpenSSL 3 keeps in its legacy provider: loaded once, beside the default one.
void loadPkcs12Providers()
{
    static const ProviderPtr deflt(OSSL_PROVIDER_load(nullptr, "default"));
    static const ProviderPtr legacy(OSSL_PROVIDER_load(nullptr, "legacy"));
    ERR_clear_error(); // a system without the legacy provider still opens the 3DES form
}

// Reads every entry (each whole, its CRC checked); false with problem.
bool readEntries(const QString& zipPath, QMap<QString, QByteArray>& entries, QString& problem)
{
    QuaZip zip(zipPath);
    if (!zip.open(QuaZip::mdUnzip)) {
        problem = QStringLiteral("not a readable zip archive");
        return false;
    }
    for (bool more = zip.goToFirstFile(); more; more = zip.goToNextFile()) {
        QuaZipFileInfo64 info;
        if (!zip.getCurrentFileInfo(&info)) {
            problem = QStringLiteral("a damaged entry");
            return false;
        }
        if (entries.contains(info.name)) {
            problem = QStringLiteral("%1 twice").arg(info.name);
            return false;
        }
        if (info.uncompressedSize > static_cast<quint64>(kMaxEntryBytes)) {
            problem = QStringLiteral("%1 is far too large").arg(info.name);
            return false;
        }
        QuaZipFile entry(&zip);
        if (!entry.open(QIODevice::ReadOnly)) {
            problem = QStringLiteral("%1 cannot be read").arg(info.name);
            return false;
        }
        const QByteArray data = entry.read(kMaxEntryBytes + 1);
        entry.close();
        if (entry.getZipError() != UNZ_OK || data.size() != static_cast<int>(info.uncompressedSize)) {
            problem = QStringLiteral("%1 is damaged").arg(info.name);
            return false;
        }
        entries.insert(info.name, data);
    }
    if (zip.getZipError() != UNZ_OK) {
        problem = QStringLiteral("a damaged zip archive");
        return false;
    }
    return true;
}

} // namespace

bool isArchiveName(const QString& fileName, QString* mchId)
{
    static const QRegularExpression pattern(QStringLiteral("\\A([0-9]{8,10})_[0-9]{8}_cert[^/]*\\.zip\\z"));
    const QRegularExpressionMatch m = pattern.match(fileName);
    if (m.hasMatch() && mchId)
        *mchId = m.captured(1);
    return m.hasMatch();
}

bool sameCertificate(const QByteArray& a, const QByteArray& b)
{
    const X509Ptr x = readCert(a);
    const X509Ptr y = readCert(b);
    ERR_clear_error();
    return x && y && X509_cmp(x.get(), y.get()) == 0;
}

Report inspect(const QString& zipPath)
{
    Report report;
    QString nameId;
    isArchiveName(QFileInfo(zipPath).fileName(), &nameId);
    report.mchId = nameId;

    QMap<QString, QByteArray> entries;
    if (!readEntries(zipPath, entries, report.problem))
        return report;
    report.certPem = entries.value(QLatin1String(kCertPem));

    // What can be told from the certificate is told even when something else is wrong.
    const X509Ptr cert = readCert(report.certPem);
    QString cn;
    if (cert) {
        report.notAfter = endOf(cert.get());
        cn = commonName(cert.get());
        if (report.mchId.isEmpty())
            report.mchId = cn;
    }
    ERR_clear_error();

    const QSet<QString> expected {QLatin1String(kP12), QLatin1String(kCertPem), QLatin1String(kKeyPem),
                                  QLatin1String(kReadme)};
    for (const QString& name : expected) {
        if (!entries.contains(name)) {
            report.problem = QStringLiteral("%1 is missing").arg(name);
            return report;
        }
    }
    if (entries.size() != expected.size()) {
        report.problem = QStringLiteral("%1 entries instead of the four").arg(entries.size());
        return report;
    }
    if (!cert) {
        report.problem = QStringLiteral("%1 holds no readable certificate").arg(QLatin1String(kCertPem));
        return report;
    }
    if (!nameId.isEmpty() && cn != nameId) {
        report.problem = QStringLiteral("the archive's name says merchant %1, its certificate %2").arg(nameId, cn);
        return report;
    }
    const QByteArray keyPem = entries.value(QLatin1String(kKeyPem));
    BioPtr keyBio(BIO_new_mem_buf(keyPem.constData(), keyPem.size()));
    const PKeyPtr key(keyBio ? PEM_read_bio_PrivateKey(keyBio.get(), nullptr, noPassword, nullptr) : nullptr);
    ERR_clear_error();
    if (!key) {
        report.problem = QStringLiteral("%1 holds no readable private key").arg(QLatin1String(kKeyPem));
        return report;
    }
    if (EVP_PKEY_eq(X509_get0_pubkey(cert.get()), key.get()) != 1) {
        ERR_clear_error();
        report.problem = QStringLiteral("the key does not match the certificate");
        return report;
    }

    loadPkcs12Providers();
    const QByteArray p12Data = entries.value(QLatin1String(kP12));
    BioPtr p12Bio(BIO_new_mem_buf(p12Data.constData(), p12Data.size()));
    const Pkcs12Ptr p12(p12Bio ? d2i_PKCS12_bio(p12Bio.get(), nullptr) : nullptr);
    EVP_PKEY* rawKey = nullptr;
    X509* rawCert = nullptr;
    const QByteArray password = report.mchId.toUtf8();
    const bool opened = p12 && PKCS12_parse(p12.get(), password.constData(), &rawKey, &rawCert, nullptr) == 1;
    const PKeyPtr p12Key(rawKey);
    const X509Ptr p12Cert(rawCert);
    ERR_clear_error();
    if (!opened) {
        report.problem = QStringLiteral("%1 does not open with the merchant ID").arg(QLatin1String(kP12));
        return report;
    }
    if (!p12Cert || !p12Key || X509_cmp(p12Cert.get(), cert.get()) != 0 || EVP_PKEY_eq(p12Key.get(), key.get()) != 1) {
        ERR_clear_error();
        report.problem = QStringLiteral("%1 holds another certificate or key").arg(QLatin1String(kP12));
        return report;
    }
    report.whole = true;
    return report;
}

} // namespace BundleCheck
