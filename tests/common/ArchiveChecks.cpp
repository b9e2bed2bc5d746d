/*
 * Checks certificate archives for the tests, and makes a certificate request for a key that
 * belongs to no one. checkBundle finds the single file in a directory, checks its name with
 * isArchiveName and hands its path to checkArchive. checkArchive reads every zip entry into a map
 * by name, then parses the PKCS#12 and both PEM files from those bytes through memory BIOs and
 * compares them. A failed QtTest check returns from the function it is in.
 */
#include "common/ArchiveChecks.h"

#include "cert/OsslPtr.h"

#include <QDate>
#include <QDir>
#include <QMap>
#include <QRegularExpression>
#include <QtTest>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <quazip/quazip.h>
#include <quazip/quazipfile.h>

namespace ArchiveChecks {
namespace {

BioPtr memBio(const QByteArray& data)
{
    // The BIO reads the bytes of data in place, without a copy, so they must stay alive while it
    // is used.
    return BioPtr(BIO_new_mem_buf(data.constData(), data.size()));
}

} // namespace

bool isArchiveName(const QString& name, const QString& mchId)
{
    // \A and \z anchor the whole name, and mchId is escaped so that it matches literally; the
    // eight digits are captured for the date check.
    const QRegularExpressionMatch m
        = QRegularExpression(QStringLiteral("\\A%1_([0-9]{8})_cert\\.zip\\z").arg(QRegularExpression::escape(mchId)))
              .match(name);
    // A well-formed but impossible date fails here: "x_20260230_cert.zip" with mchId "x" matches
    // the pattern, but 20260230 is not a valid date.
    return m.hasMatch() && QDate::fromString(m.captured(1), QStringLiteral("yyyyMMdd")).isValid();
}

void checkArchive(const QString& zipPath, const QString& mchId)
{
    QuaZip zip(zipPath);
    QVERIFY2(zip.open(QuaZip::mdUnzip), qPrintable(zipPath));
    QMap<QString, QByteArray> entries;
    for (bool more = zip.goToFirstFile(); more; more = zip.goToNextFile()) {
        QuaZipFile entry(&zip);
        QVERIFY(entry.open(QIODevice::ReadOnly));
        entries.insert(entry.getActualFileName(), entry.readAll());
        entry.close();
        // Checked after close, where minizip reports a CRC mismatch in the entry just read.
        QCOMPARE(entry.getZipError(), UNZ_OK);
    }
    // QMap keys come sorted by UTF-16 code unit, so uppercase README.txt comes first; any extra or
    // missing entry fails the comparison.
    QCOMPARE(entries.keys(),
             (QStringList {QStringLiteral("README.txt"), QStringLiteral("apiclient_cert.p12"),
                           QStringLiteral("apiclient_cert.pem"), QStringLiteral("apiclient_key.pem")}));
    QVERIFY(!entries.value(QStringLiteral("README.txt")).isEmpty());

    // The PKCS#12 is made with the algorithms of the older tools (RC2-40 for the certificate bag),
    // which OpenSSL 3 reads only with its legacy provider.
    static OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
    // Once any provider is loaded explicitly, OpenSSL no longer loads the default one on its own,
    // so both are loaded here, once per process.
    static OSSL_PROVIDER* standard = OSSL_PROVIDER_load(nullptr, "default");
    QVERIFY(legacy && standard);
    BioPtr p12Bio = memBio(entries.value(QStringLiteral("apiclient_cert.p12")));
    Pkcs12Ptr p12(d2i_PKCS12_bio(p12Bio.get(), nullptr));
    QVERIFY(p12);
    QVERIFY(!PKCS12_verify_mac(p12.get(), "wrong", -1));
    EVP_PKEY* rawKey = nullptr;
    X509* rawCert = nullptr;
    // The password is the merchant ID in Latin-1. PKCS12_parse hands over the key and certificate
    // it returns, and the wrappers below take ownership of them.
    QVERIFY(PKCS12_parse(p12.get(), mchId.toLatin1().constData(), &rawKey, &rawCert, nullptr) == 1);
    PKeyPtr p12Key(rawKey);
    X509Ptr p12Cert(rawCert);
    QVERIFY(X509_check_private_key(p12Cert.get(), p12Key.get()) == 1);

    BioPtr certBio = memBio(entries.value(QStringLiteral("apiclient_cert.pem")));
    X509Ptr pemCert(PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr));
    BioPtr keyBio = memBio(entries.value(QStringLiteral("apiclient_key.pem")));
    PKeyPtr pemKey(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr));
    QVERIFY(pemCert && pemKey);
    QCOMPARE(X509_cmp(pemCert.get(), p12Cert.get()), 0);
    QCOMPARE(EVP_PKEY_eq(pemKey.get(), p12Key.get()), 1);
}

void checkBundle(const QString& dir, const QString& mchId)
{
    const QStringList files = QDir(dir).entryList(QDir::Files | QDir::NoDotAndDotDot);
    QCOMPARE(files.size(), 1);
    QVERIFY2(isArchiveName(files.first(), mchId), qPrintable(files.first()));
    checkArchive(dir + QLatin1Char('/') + files.first(), mchId);
}

QByteArray foreignRequest()
{
    PKeyPtr key(EVP_RSA_gen(2048));
    X509ReqPtr request(X509_REQ_new());
    // Empty when key generation or allocation fails.
    if (!key || !request)
        return QByteArray();
    X509_NAME* subject = X509_REQ_get_subject_name(request.get());
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("someone else"), -1,
                               -1, 0);
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (X509_REQ_set_pubkey(request.get(), key.get()) != 1 || X509_REQ_sign(request.get(), key.get(), EVP_sha256()) <= 0
        || PEM_write_bio_X509_REQ(bio.get(), request.get()) != 1)
        return QByteArray();
    char* data = nullptr;
    const long len = BIO_get_mem_data(bio.get(), &data);
    // The memory BIO's data has no terminating zero, so it is copied by length while the BIO is
    // still alive.
    return QByteArray(data, static_cast<int>(len));
}

} // namespace ArchiveChecks
