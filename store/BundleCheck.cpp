/*
 * Judges a merchant's certificate archive from its bytes and its file name. inspect reads the file
 * under a size bound and readEntries unpacks the zip. inspectData then checks, in turn, the entry
 * names, the certificate and its single common name against the name's merchant ID, the issuer,
 * the PEM key against the certificate, and the PKCS#12, which is opened with the merchant ID and
 * must hold the same pair. The PKCS#12's iteration counts are bounded before any costly key
 * derivation. archiveAge and olderThan order archives by the date and suffix in their names.
 */
#include "store/BundleCheck.h"

#include "cert/CertManager.h"
#include "cert/OsslPtr.h"
#include "net/PlatformTrust.h"
#include "store/SafeFile.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMap>
#include <QRegularExpression>
#include <quazip/quazip.h>
#include <quazip/quazipfile.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/pkcs7.h>
#include <openssl/provider.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

namespace BundleCheck {
namespace {

// Every archive must hold entries by these four names.
const char* const kP12 = "apiclient_cert.p12";
const char* const kCertPem = "apiclient_cert.pem";
const char* const kKeyPem = "apiclient_key.pem";
const char* const kReadme = "README.txt";

// Nested safe contents deeper than this are not walked (the tool writes none).
constexpr int kMaxBagDepth = 2;

// Pop-and-free releases each PKCS7 on the stack as well as the stack itself, so the smart pointers
// below also own their elements.
void freePkcs7Stack(STACK_OF(PKCS7) * s) noexcept
{
    sk_PKCS7_pop_free(s, PKCS7_free);
}

void freeBagStack(STACK_OF(PKCS12_SAFEBAG) * s) noexcept
{
    sk_PKCS12_SAFEBAG_pop_free(s, PKCS12_SAFEBAG_free);
}

using Pkcs7StackPtr = std::unique_ptr<STACK_OF(PKCS7), OsslFree<freePkcs7Stack>>;
using BagStackPtr = std::unique_ptr<STACK_OF(PKCS12_SAFEBAG), OsslFree<freeBagStack>>;
using StorePtr = std::unique_ptr<X509_STORE, OsslFree<X509_STORE_free>>;
using StoreCtxPtr = std::unique_ptr<X509_STORE_CTX, OsslFree<X509_STORE_CTX_free>>;
using PbeParamPtr = std::unique_ptr<PBEPARAM, OsslFree<PBEPARAM_free>>;
using Pbe2ParamPtr = std::unique_ptr<PBE2PARAM, OsslFree<PBE2PARAM_free>>;
using Pbkdf2ParamPtr = std::unique_ptr<PBKDF2PARAM, OsslFree<PBKDF2PARAM_free>>;

// Refuses any passphrase request, so an encrypted PEM fails to read instead of prompting for
// input.
int noPassword(char*, int, int, void*)
{
    return -1;
}

X509Ptr readCert(const QByteArray& pem)
{
    // The BIO reads the QByteArray's memory in place and lives until the read is done. An empty or
    // non-PEM input gives a null certificate.
    BioPtr bio(BIO_new_mem_buf(pem.constData(), pem.size()));
    return X509Ptr(bio ? PEM_read_bio_X509(bio.get(), nullptr, noPassword, nullptr) : nullptr);
}

QDateTime timeOf(const ASN1_TIME* t)
{
    std::tm tm {};
    // tm counts years from 1900 and months from 0, hence the offsets. A time that does not convert
    // gives a null QDateTime.
    if (ASN1_TIME_to_tm(t, &tm) != 1)
        return QDateTime();
    return QDateTime(QDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday), QTime(tm.tm_hour, tm.tm_min, tm.tm_sec),
                     Qt::UTC);
}

// The PKCS#12 files of the tool encrypt the certificate with RC2 where the system has it, which
// OpenSSL 3 keeps in its legacy provider: loaded once, beside the default one.
void loadPkcs12Providers()
{
    // Once any provider is loaded explicitly, OpenSSL 3 no longer loads the default one by itself,
    // so it is loaded here too. The statics keep both loaded for the life of the process.
    static const ProviderPtr deflt(OSSL_PROVIDER_load(nullptr, "default"));
    static const ProviderPtr legacy(OSSL_PROVIDER_load(nullptr, "legacy"));
    ERR_clear_error(); // a system without the legacy provider still opens the 3DES form
}

// The entries of a zip archive: first every central directory record (at most kMaxEntries, each
// named once and within kMaxEntryBytes), and only then the data, each entry inflated up to its
// recorded size and its CRC checked. False with problem.
bool readEntries(const QByteArray& zipData, QMap<QString, QByteArray>& entries, QString& problem)
{
    QBuffer buffer;
    buffer.setData(zipData);
    QuaZip zip(&buffer);
    if (!zip.open(QuaZip::mdUnzip)) {
        problem = QStringLiteral("not a readable zip archive");
        return false;
    }
    const int declared = zip.getEntriesCount();
    // The count from the end record is a cheap first check, but it can differ from the real
    // records, which the loop below counts itself.
    if (declared < 0 || declared > kMaxEntries) {
        problem = QStringLiteral("%1 entries, more than the four of an archive of the tool").arg(declared);
        return false;
    }
    QList<QString> names;
    QHash<QString, quint64> sizes;
    // The records themselves, whatever the count at the end says.
    for (bool more = zip.goToFirstFile(); more; more = zip.goToNextFile()) {
        if (names.size() == kMaxEntries) {
            problem = QStringLiteral("more than the four entries of an archive of the tool");
            return false;
        }
        QuaZipFileInfo64 info;
        if (!zip.getCurrentFileInfo(&info)) {
            problem = QStringLiteral("a damaged entry");
            return false;
        }
        // A name seen twice is refused: entries is keyed by name and could keep only one of the
        // two.
        if (sizes.contains(info.name)) {
            problem = QStringLiteral("%1 twice").arg(info.name);
            return false;
        }
        if (info.uncompressedSize > static_cast<quint64>(kMaxEntryBytes)) {
            problem = QStringLiteral("%1 is far too large").arg(info.name);
            return false;
        }
        names.append(info.name);
        sizes.insert(info.name, info.uncompressedSize);
    }
    // A walk that ended on an error, rather than at the last record, leaves an error here.
    if (zip.getZipError() != UNZ_OK) {
        problem = QStringLiteral("a damaged zip archive");
        return false;
    }
    for (const QString& name : qAsConst(names)) {
        const int size = static_cast<int>(sizes.value(name));
        QuaZipFile entry(&zip);
        if (!zip.setCurrentFile(name, QuaZip::csSensitive) || !entry.open(QIODevice::ReadOnly)) {
            problem = QStringLiteral("%1 cannot be read").arg(name);
            return false;
        }
        // One byte more than recorded: an entry that inflates to more is damaged, never read on.
        const QByteArray data = entry.read(size + 1);
        entry.close(); // checks the CRC once the recorded size was read
        // Example: a record of 100 bytes whose data inflates further reads as 101 bytes and is
        // refused; one that yields only 90 is refused too.
        if (entry.getZipError() != UNZ_OK || data.size() != size) {
            problem = QStringLiteral("%1 is damaged").arg(name);
            return false;
        }
        entries.insert(name, data);
    }
    return true;
}

// An iteration count within the bound; an absent one means 1.
bool iterationsWithin(const ASN1_INTEGER* iter)
{
    if (!iter)
        return true;
    int64_t n = 0;
    // Refuses a count that does not fit in int64, a zero or negative count, and any count above
    // kMaxIterations.
    return ASN1_INTEGER_get_int64(&n, iter) == 1 && n >= 1 && n <= kMaxIterations;
}

// A password-based encryption whose key derivation is known and iterates within the bound:
// PKCS#12 / PKCS#5 v1 (PBEPARAM) or PKCS#5 v2 with PBKDF2.
bool encryptionWithin(const X509_ALGOR* alg)
{
    if (!alg)
        return false;
    const ASN1_OBJECT* oid = nullptr;
    X509_ALGOR_get0(&oid, nullptr, nullptr, alg);
    const int nid = OBJ_obj2nid(oid);
    // PBES2 names its key derivation inside its own parameters. Only PBKDF2 is accepted, because
    // only its count can be checked here.
    if (nid == NID_pbes2) {
        const Pbe2ParamPtr pbe2(
            static_cast<PBE2PARAM*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBE2PARAM), alg->parameter)));
        if (!pbe2 || !pbe2->keyfunc || OBJ_obj2nid(pbe2->keyfunc->algorithm) != NID_id_pbkdf2)
            return false;
        const Pbkdf2ParamPtr kdf(static_cast<PBKDF2PARAM*>(
            ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBKDF2PARAM), pbe2->keyfunc->parameter)));
        return kdf && iterationsWithin(kdf->iter);
    }
    // Any other OID must be a password-based cipher that OpenSSL knows as an outer PBE; its
    // parameters are then a salt and an iteration count.
    if (nid == NID_undef || EVP_PBE_find(EVP_PBE_TYPE_OUTER, nid, nullptr, nullptr, nullptr) != 1)
        return false;
    const PbeParamPtr pbe(static_cast<PBEPARAM*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBEPARAM), alg->parameter)));
    return pbe && iterationsWithin(pbe->iter);
}

// Every shrouded key bag, also in nested safe contents, encrypted within the bound.
bool bagsWithin(const STACK_OF(PKCS12_SAFEBAG) * bags, int depth)
{
    for (int i = 0; i < sk_PKCS12_SAFEBAG_num(bags); ++i) {
        const PKCS12_SAFEBAG* bag = sk_PKCS12_SAFEBAG_value(bags, i);
        switch (PKCS12_SAFEBAG_get_nid(bag)) {
        case NID_pkcs8ShroudedKeyBag: {
            const X509_SIG* shrouded = PKCS12_SAFEBAG_get0_pkcs8(bag);
            const X509_ALGOR* alg = nullptr;
            // A shrouded bag without its X509_SIG leaves alg null, which encryptionWithin refuses.
            if (shrouded)
                X509_SIG_get0(shrouded, &alg, nullptr);
            if (!encryptionWithin(alg))
                return false;
            break;
        }
        case NID_safeContentsBag:
            // The top list is walked at depth 0, a nested list at 1 and one inside that at 2. Any
            // list deeper than that fails the whole check.
            if (depth >= kMaxBagDepth || !bagsWithin(PKCS12_SAFEBAG_get0_safes(bag), depth + 1))
                return false;
            break;
        // Certificate bags, unencrypted key bags and other kinds derive no key and are not
        // checked.
        default:
            break;
        }
    }
    return true;
}

// Whether every key derivation the PKCS#12 asks for (its MAC, its encrypted contents and its
// shrouded keys) is of a known kind and iterates within the bound, judged before the costly
// derivation is done. The encrypted contents are decrypted (their count checked first) to see
// the bags inside.
bool iterationsBounded(PKCS12* p12, const QByteArray& password, QString& problem)
{
    // Without a MAC there is no MAC count to bound; such files are refused outright.
    if (!PKCS12_mac_present(p12)) {
        problem = QStringLiteral("%1 has no MAC").arg(QLatin1String(kP12));
        return false;
    }
    const ASN1_INTEGER* macIter = nullptr;
    PKCS12_get0_mac(nullptr, nullptr, nullptr, &macIter, p12);
    if (!iterationsWithin(macIter)) {
        problem = QStringLiteral("%1 asks for an iteration count beyond %2 for its MAC")
                      .arg(QLatin1String(kP12))
                      .arg(kMaxIterations);
        return false;
    }
    const QString beyond = QStringLiteral("%1 asks for an unknown encryption or an iteration count beyond %2")
                               .arg(QLatin1String(kP12))
                               .arg(kMaxIterations);
    const Pkcs7StackPtr safes(PKCS12_unpack_authsafes(p12));
    if (!safes) {
        problem = QStringLiteral("%1 is damaged").arg(QLatin1String(kP12));
        return false;
    }
    for (int i = 0; i < sk_PKCS7_num(safes.get()); ++i) {
        PKCS7* p7 = sk_PKCS7_value(safes.get(), i);
        BagStackPtr bags;
        const int type = OBJ_obj2nid(p7->type);
        // Plain data needs no password. Encrypted data has its own derivation bounded before it is
        // decrypted with the password.
        if (type == NID_pkcs7_data) {
            bags.reset(PKCS12_unpack_p7data(p7));
        } else if (type == NID_pkcs7_encrypted) {
            if (!p7->d.encrypted || !p7->d.encrypted->enc_data
                || !encryptionWithin(p7->d.encrypted->enc_data->algorithm)) {
                problem = beyond;
                return false;
            }
            bags.reset(PKCS12_unpack_p7encdata(p7, password.constData(), password.size()));
        }
        // Also reached for a content type other than data or encrypted, which leaves bags null.
        if (!bags) {
            problem = QStringLiteral("%1 does not open with the merchant ID").arg(QLatin1String(kP12));
            return false;
        }
        if (!bagsWithin(bags.get(), 0)) {
            problem = beyond;
            return false;
        }
    }
    return true;
}

// Opens the PKCS#12 with the password once its iteration counts proved bounded; false with problem.
bool openPkcs12(const QByteArray& der, const QByteArray& password, PKeyPtr& key, X509Ptr& cert, QString& problem)
{
    loadPkcs12Providers();
    const auto* bytes = reinterpret_cast<const unsigned char*>(der.constData());
    const Pkcs12Ptr p12(d2i_PKCS12(nullptr, &bytes, der.size()));
    if (!p12) {
        // Each failure clears OpenSSL's per-thread error queue, so stale errors do not reach later
        // callers.
        ERR_clear_error();
        problem = QStringLiteral("%1 is damaged").arg(QLatin1String(kP12));
        return false;
    }
    // Bounding comes first because PKCS12_parse verifies the MAC and decrypts everything, running
    // each derivation at whatever count the file asks for.
    if (!iterationsBounded(p12.get(), password, problem)) {
        ERR_clear_error();
        return false;
    }
    EVP_PKEY* rawKey = nullptr;
    X509* rawCert = nullptr;
    // No extra CA chain is requested. Key and certificate go to the smart pointers even when
    // parsing fails, so anything allocated is freed.
    const bool opened = PKCS12_parse(p12.get(), password.constData(), &rawKey, &rawCert, nullptr) == 1;
    key.reset(rawKey);
    cert.reset(rawCert);
    ERR_clear_error();
    if (!opened)
        problem = QStringLiteral("%1 does not open with the merchant ID").arg(QLatin1String(kP12));
    return opened;
}

// Whether the certificate was issued by the CA this build trusts for the platform (the validity
// dates are judged apart). A build without a CA of its own has none to compare with.
bool issuedByPlatform(X509* cert)
{
    const QList<QSslCertificate> cas = PlatformTrust::builtInCaCertificates();
    if (cas.isEmpty())
        return true;
    StorePtr store(X509_STORE_new());
    if (!store)
        return false;
    for (const QSslCertificate& ca : cas) {
        // Each CA passes from Qt's form to OpenSSL's through its DER bytes. The store takes its
        // own reference, so x may be freed at the end of the loop body.
        const QByteArray der = ca.toDer();
        const auto* p = reinterpret_cast<const unsigned char*>(der.constData());
        const X509Ptr x(d2i_X509(nullptr, &p, der.size()));
        // One unreadable CA fails the whole check rather than narrowing the set of CAs.
        if (!x || X509_STORE_add_cert(store.get(), x.get()) != 1)
            return false;
    }
    StoreCtxPtr ctx(X509_STORE_CTX_new());
    // No untrusted intermediates are given, so the chain must be built from the stored CAs alone.
    if (!ctx || X509_STORE_CTX_init(ctx.get(), store.get(), cert, nullptr) != 1)
        return false;
    // Time is not checked, so an expired but genuine certificate still counts as issued by the
    // platform.
    X509_STORE_CTX_set_flags(ctx.get(), X509_V_FLAG_NO_CHECK_TIME);
    return X509_verify_cert(ctx.get()) == 1;
}

} // namespace

bool isArchiveName(const QString& fileName, QString* mchId)
{
    // Anchored at both ends: 8 to 10 digits of merchant ID, an underscore, 8 digits, "_cert", any
    // suffix without a slash, then ".zip".
    static const QRegularExpression pattern(QStringLiteral("\\A([0-9]{8,10})_[0-9]{8}_cert[^/]*\\.zip\\z"));
    const QRegularExpressionMatch m = pattern.match(fileName);
    if (m.hasMatch() && mchId)
        *mchId = m.captured(1);
    return m.hasMatch();
}

bool pkcs12Opens(const QByteArray& der, const QString& password, QString* problem)
{
    PKeyPtr key;
    X509Ptr cert;
    QString why;
    const bool opened = openPkcs12(der, password.toUtf8(), key, cert, why);
    if (problem)
        *problem = why;
    return opened;
}

bool sameCertificate(const QByteArray& a, const QByteArray& b)
{
    const X509Ptr x = readCert(a);
    const X509Ptr y = readCert(b);
    // Errors from a failed read are cleared. If either side is unreadable the result is false,
    // never a match.
    ERR_clear_error();
    return x && y && X509_cmp(x.get(), y.get()) == 0;
}

Report inspect(const QString& zipPath)
{
    QString nameId;
    // nameId stays empty when the file name is not an archive name; the certificate's common name
    // then stands in for it.
    isArchiveName(QFileInfo(zipPath).fileName(), &nameId);
    return inspectNative(SafeFile::encodeName(zipPath), nameId);
}

Report inspectNative(const QByteArray& nativePath, const QString& nameId)
{
    QByteArray data;
    QString problem;
    // When SafeFile refuses or fails the read, the report holds only the name's ID and the reason.
    if (!SafeFile::readRegularFile(nativePath, kMaxArchiveBytes, data, problem)) {
        Report report;
        report.mchId = nameId;
        report.problem = problem;
        return report;
    }
    return inspectData(data, nameId);
}

Report inspectData(const QByteArray& zipData, const QString& nameId)
{
    Report report;
    report.mchId = nameId;

    QMap<QString, QByteArray> entries;
    if (!readEntries(zipData, entries, report.problem))
        return report;
    report.certPem = entries.value(QLatin1String(kCertPem));

    // What can be told from the certificate is told even when something else is wrong.
    const X509Ptr cert = readCert(report.certPem);
    std::string cn;
    bool oneCn = false;
    if (cert) {
        report.notBefore = timeOf(X509_get0_notBefore(cert.get()));
        report.notAfter = timeOf(X509_get0_notAfter(cert.get()));
        oneCn = CertManager::singleCommonName(cert.get(), cn);
        // The name's ID wins; the common name is used only when the file name gave none.
        if (report.mchId.isEmpty() && oneCn)
            report.mchId = QString::fromStdString(cn);
    }
    ERR_clear_error();

    for (const char* name : {kP12, kCertPem, kKeyPem, kReadme}) {
        if (!entries.contains(QLatin1String(name))) {
            report.problem = QStringLiteral("%1 is missing").arg(QLatin1String(name));
            return report;
        }
    }
    if (entries.size() != kMaxEntries) {
        report.problem = QStringLiteral("%1 entries instead of the four").arg(entries.size());
        return report;
    }
    if (!cert) {
        report.problem = QStringLiteral("%1 holds no readable certificate").arg(QLatin1String(kCertPem));
        return report;
    }
    if (!oneCn) {
        report.problem = QStringLiteral("the certificate's subject has no single common name");
        return report;
    }
    // After this, mchId equals cn in every case: it was either taken from cn above or checked
    // against it here.
    if (!nameId.isEmpty() && QString::fromStdString(cn) != nameId) {
        report.problem = QStringLiteral("the archive's name says merchant %1, its certificate %2")
                             .arg(nameId, QString::fromStdString(cn));
        return report;
    }
    if (!issuedByPlatform(cert.get())) {
        ERR_clear_error();
        report.problem = QStringLiteral("the certificate is not issued by the platform's CA");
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
    // Compares public parts. A key from another pair gives 0, and keys of a different type give a
    // negative result.
    if (EVP_PKEY_eq(X509_get0_pubkey(cert.get()), key.get()) != 1) {
        ERR_clear_error();
        report.problem = QStringLiteral("the key does not match the certificate");
        return report;
    }

    PKeyPtr p12Key;
    X509Ptr p12Cert;
    // The PKCS#12's password is the merchant ID, which by now is the certificate's common name.
    if (!openPkcs12(entries.value(QLatin1String(kP12)), report.mchId.toUtf8(), p12Key, p12Cert, report.problem))
        return report;
    // The PKCS#12 must carry the very pair already checked: the same certificate by X509_cmp and
    // the same key.
    if (!p12Cert || !p12Key || X509_cmp(p12Cert.get(), cert.get()) != 0 || EVP_PKEY_eq(p12Key.get(), key.get()) != 1) {
        ERR_clear_error();
        report.problem = QStringLiteral("%1 holds another certificate or key").arg(QLatin1String(kP12));
        return report;
    }
    report.whole = true;
    return report;
}

bool archiveAge(const QString& fileName, ArchiveAge& age)
{
    // Group 1 is the merchant ID and group 2 the eight-digit day. After "_cert" comes either "-N",
    // with N from 1 to 999999999 (groups 3 and 4), or anything else (group 5).
    static const QRegularExpression pattern(
        QStringLiteral("\\A([0-9]{8,10})_([0-9]{8})_cert(?:(-([1-9][0-9]{0,8}))|([^/]*))\\.zip\\z"));
    const QRegularExpressionMatch m = pattern.match(fileName);
    if (!m.hasMatch())
        return false;
    age.mchId = m.captured(1);
    // Digits that form no calendar date, such as month 13, give an invalid QDate rather than a
    // failure.
    age.day = QDate::fromString(m.captured(2), QStringLiteral("yyyyMMdd"));
    // Ranks within one day: "_cert.zip" is INT_MAX and so the newest, "_cert-2.zip" is 2, and any
    // other suffix is 0, the oldest. That includes "_cert-0.zip" and "_cert-2x.zip", which fall to
    // group 5.
    if (m.capturedLength(3) > 0)
        age.rank = m.captured(4).toInt();
    else if (m.capturedLength(5) == 0)
        age.rank = INT_MAX; // the plain name
    else
        age.rank = 0;
    return true;
}

bool olderThan(const ArchiveAge& a, const ArchiveAge& b)
{
    // A name whose date is not a date sorts before every real day.
    if (a.day != b.day)
        return !a.day.isValid() || (b.day.isValid() && a.day < b.day);
    return a.rank < b.rank;
}

} // namespace BundleCheck
