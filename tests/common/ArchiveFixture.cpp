/*
 * Writes zip archives of a certificate for the tests, either as the tool writes them or altered as
 * an ArchiveFixture asks. writeArchive builds a certificate for fixture.certKey that the
 * simulator's CA signs or a TestCa issues, then wraps certificate and key in a PKCS#12 whose
 * password is the merchant ID. It can then rewrite the iteration counts the PKCS#12 states, and
 * zips it with the certificate PEM, the PEM of fixture.keyInside and the README entries. Both CAs
 * are function statics, built on the first call and shared by later ones.
 */
#include "common/ArchiveFixture.h"

#include "cert/OsslPtr.h"
#include "cert/TestCa.h"

#include <QFile>
#include <QRandomGenerator>
#include <quazip/quazip.h>
#include <quazip/quazipfile.h>

#include <cstdio>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

namespace {

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QByteArray pemOf(X509* cert)
{
    BioPtr bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_X509(bio.get(), cert);
    char* data = nullptr;
    const long len = BIO_get_mem_data(bio.get(), &data);
    return QByteArray(data, static_cast<int>(len));
}

// The build's platform CA (the simulator's), which the program trusts.
struct SimulatorCa
{
    // A file that is missing or unreadable leaves cert or key null.
    explicit SimulatorCa(const QString& stateDir)
    {
        const QByteArray certPem = readFile(stateDir + "/ca.pem");
        const QByteArray keyPem = readFile(stateDir + "/ca-key.pem");
        BioPtr certBio(BIO_new_mem_buf(certPem.constData(), certPem.size()));
        BioPtr keyBio(BIO_new_mem_buf(keyPem.constData(), keyPem.size()));
        cert.reset(PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr));
        key.reset(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr));
    }
    X509Ptr cert;
    PKeyPtr key;
};

void freePkcs7Stack(STACK_OF(PKCS7) * s)
{
    sk_PKCS7_pop_free(s, PKCS7_free);
}

void freeBagStack(STACK_OF(PKCS12_SAFEBAG) * s)
{
    sk_PKCS12_SAFEBAG_pop_free(s, PKCS12_SAFEBAG_free);
}

// The PKCS#12's shrouded key bags set to ask for 2^31-1 iterations, and its MAC made anew (one
// iteration): encrypting the key with that count would take minutes.
bool withHugeKeyIterations(PKCS12* p12, const QByteArray& password)
{
    std::unique_ptr<STACK_OF(PKCS7), OsslFree<freePkcs7Stack>> safes(PKCS12_unpack_authsafes(p12));
    if (!safes)
        return false;
    bool changed = false;
    for (int i = 0; i < sk_PKCS7_num(safes.get()); ++i) {
        PKCS7* p7 = sk_PKCS7_value(safes.get(), i);
        // Only plain data safes are opened, since they need no password; PKCS12_create puts the
        // shrouded key bag in one of them.
        if (OBJ_obj2nid(p7->type) != NID_pkcs7_data)
            continue;
        std::unique_ptr<STACK_OF(PKCS12_SAFEBAG), OsslFree<freeBagStack>> bags(PKCS12_unpack_p7data(p7));
        for (int j = 0; bags && j < sk_PKCS12_SAFEBAG_num(bags.get()); ++j) {
            PKCS12_SAFEBAG* bag = sk_PKCS12_SAFEBAG_value(bags.get(), j);
            if (PKCS12_SAFEBAG_get_nid(bag) != NID_pkcs8ShroudedKeyBag)
                continue;
            X509_ALGOR* alg = nullptr;
            // alg is the bag's encryption algorithm, reached through a mutable pointer so that its
            // parameters can be replaced in place.
            X509_SIG_getm(const_cast<X509_SIG*>(PKCS12_SAFEBAG_get0_pkcs8(bag)), &alg, nullptr);
            PBEPARAM* pbe = static_cast<PBEPARAM*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBEPARAM), alg->parameter));
            // Only the stated count changes: the encrypted key bytes stay the ones made with the
            // original count.
            const bool set = pbe && ASN1_INTEGER_set(pbe->iter, 0x7fffffff) == 1
                && ASN1_TYPE_pack_sequence(ASN1_ITEM_rptr(PBEPARAM), pbe, &alg->parameter);
            PBEPARAM_free(pbe);
            if (!set)
                return false;
            changed = true;
        }
        // The bags are a decoded copy, so the edit reaches the PKCS#12 only once they are packed
        // into a new data safe that replaces the old one.
        PKCS7* packed = bags ? PKCS12_pack_p7data(bags.get()) : nullptr;
        if (!packed)
            return false;
        PKCS7_free(p7);
        sk_PKCS7_set(safes.get(), i, packed);
    }
    // A PKCS#12 without any shrouded key bag counts as a failure. The MAC is made again because
    // the contents changed, with one iteration to stay fast.
    return changed && PKCS12_pack_authsafes(p12, safes.get()) == 1
        && PKCS12_set_mac(p12, password.constData(), -1, nullptr, 0, 1, nullptr) == 1;
}

} // namespace

QString writeArchive(const QString& dir, const ArchiveFixture& fixture, const QString& simStateDir)
{
    // Static, so the CA is read on the first call only: the simStateDir of a later call is never
    // read.
    static const SimulatorCa simCa(simStateDir);
    static const TestCa foreign;
    X509Ptr cert(X509_new());
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), QRandomGenerator::global()->bounded(1000, 1 << 30));
    X509_NAME* name = X509_get_subject_name(cert.get());
    const QByteArray cn = fixture.cnOverride.isEmpty() ? fixture.id.toUtf8() : fixture.cnOverride;
    if (!fixture.ou.isEmpty())
        X509_NAME_add_entry_by_txt(name, "OU", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(fixture.ou.constData()), -1, -1, 0);
    // The CN is the id unless cnOverride is set, and extraCn follows as a second CN; an empty
    // value adds no entry. A set OU comes before the CNs.
    for (const QByteArray& value : {cn, fixture.extraCn}) {
        if (!value.isEmpty())
            X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                       reinterpret_cast<const unsigned char*>(value.constData()), -1, -1, 0);
    }
    X509_set_issuer_name(cert.get(), X509_get_subject_name(fixture.foreignCa ? foreign.cert() : simCa.cert.get()));
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), fixture.startSeconds);
    // The certificate ends days days plus one hour from now: days = 365 gives 31,539,600 seconds,
    // and days = -1 gives -82,800, so it ended 23 hours ago.
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), fixture.days * 24 * 3600L + 3600L);
    X509_set_pubkey(cert.get(), fixture.certKey);
    if (fixture.foreignCa) {
        // With a foreign CA, the certificate built above is replaced by what the TestCa issues for
        // certKey and the id.
        cert = foreign.issueForKey(fixture.certKey, fixture.id.toUtf8().constData());
    } else if (X509_sign(cert.get(), simCa.key.get(), EVP_sha256()) <= 0) {
        return QString();
    }
    // The key goes in encrypted with SHA-1/3DES PBE and the certificate with the library's default
    // scheme (nid 0), under the friendly name "t" and with no CA chain.
    const QByteArray password = fixture.id.toUtf8();
    // The PKCS#12 of certificate and its key: a key of another certificate goes into the PEM only.
    Pkcs12Ptr p12(PKCS12_create(password.constData(), "t", fixture.certKey, cert.get(), nullptr,
                                NID_pbe_WithSHA1And3_Key_TripleDES_CBC, 0, fixture.p12Iterations, fixture.p12Iterations,
                                0));
    if (!p12)
        return QString();
    if (fixture.hugeKeyIterations && !withHugeKeyIterations(p12.get(), password))
        return QString();
    if (fixture.hugeMacIterations) {
        // Set after the MAC was computed: making one with that count would take minutes.
        const ASN1_INTEGER* iter = nullptr;
        // The stored iteration count is edited in place, so the MAC value stays the one computed
        // with the original count.
        PKCS12_get0_mac(nullptr, nullptr, nullptr, &iter, p12.get());
        if (!iter || ASN1_INTEGER_set(const_cast<ASN1_INTEGER*>(iter), 0x7fffffff) != 1)
            return QString();
    }
    BioPtr p12Bio(BIO_new(BIO_s_mem()));
    i2d_PKCS12_bio(p12Bio.get(), p12.get());
    char* p12Data = nullptr;
    // p12Data points into p12Bio, which lives to the end of the function, so the entry below still
    // copies valid bytes.
    const long p12Len = BIO_get_mem_data(p12Bio.get(), &p12Data);

    const QByteArray fileName = fixture.name.isEmpty() ? (fixture.id + "_20261201_cert.zip").toUtf8() : fixture.name;
    // encodeName turns dir into local 8-bit bytes, while the bytes of fileName are used as they
    // are.
    const QByteArray path = QFile::encodeName(dir) + '/' + fileName;
    // QuaZip takes a QString path, which cannot hold a name that is not UTF-8: written through a
    // file opened by its bytes.
    QFile file;
    FILE* stream = std::fopen(path.constData(), "wb");
    // AutoCloseHandle makes file close the stream when it is closed or destroyed.
    if (!stream || !file.open(stream, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle))
        return QString();
    QuaZip zip(&file);
    if (!zip.open(QuaZip::mdCreate))
        return QString();
    QList<QPair<QString, QByteArray>> entries {
        {"apiclient_cert.p12", QByteArray(p12Data, static_cast<int>(p12Len))},
        {"apiclient_cert.pem", pemOf(cert.get())},
        {"apiclient_key.pem", QByteArray::fromStdString(TestCa::toPem(fixture.keyInside))}};
    // A non-empty replaceReadme replaces the default README.txt with its "readme\n" content.
    // Entries are written in list order, so the README entries come last.
    entries += fixture.replaceReadme.isEmpty() ? QList<QPair<QString, QByteArray>> {{"README.txt", "readme\n"}}
                                               : fixture.replaceReadme;
    for (const auto& entry : entries) {
        QuaZipFile out(&zip);
        if (!out.open(QIODevice::WriteOnly, QuaZipNewInfo(entry.first))
            || out.write(entry.second) != entry.second.size())
            return QString();
        out.close();
    }
    zip.close();
    // The error is read after close, which writes the zip's central directory; the byte path is
    // decoded back into a QString.
    return zip.getZipError() == 0 ? QFile::decodeName(path) : QString();
}
