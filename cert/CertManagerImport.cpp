// Certificate import, validation against the key pair, and the PKCS#12 / PEM files.
#include "cert/CertManager.h"

#include "app/FunctionTracer.h"
#include "app/Logger.h"
#include "app/Platform.h"
#include "app/SafeText.h"
#include "cert/Providers.h"
#include "store/SafeFile.h"

#include <QFile>
#include <cerrno>
#include <ctime>
#include <vector>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/x509.h>

namespace {

constexpr const char* kFriendlyName = "Halvex Certificate";
constexpr int kPbeIterations = 2048;
constexpr int kMacIterations = 1;

// Never ask for a password: a PEM block that wants one is simply not readable here.
int noPassword(char*, int, int, void*)
{
    return -1;
}

// Every certificate of a PEM text, in order (text before, between and after them is skipped).
std::vector<X509Ptr> readCertificates(const std::string& text)
{
    std::vector<X509Ptr> certs;
    BioPtr bio(BIO_new_mem_buf(text.c_str(), -1));
    if (!bio)
        return certs;
    while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, noPassword, nullptr))
        certs.emplace_back(cert);
    return certs;
}

} // namespace

bool CertManager::singleCommonName(X509* cert, std::string& cn)
{
    const X509_NAME* subject = X509_get_subject_name(cert);
    const int at = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
    if (at < 0 || X509_NAME_get_index_by_NID(subject, NID_commonName, at) >= 0)
        return false;
    unsigned char* utf8 = nullptr;
    const int n = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, at)));
    if (n < 0)
        return false;
    cn.assign(reinterpret_cast<const char*>(utf8), static_cast<size_t>(n));
    OPENSSL_free(utf8);
    return true;
}

int CertManager::checkIssuedCertificate(X509* cert)
{
    std::string cn;
    if (!singleCommonName(cert, cn) || cn != mchId) {
        Logger::instance()->log("error. the certificate is not issued to merchant %s (common name %s)", mchId.c_str(),
                                cn.empty() ? "missing" : qUtf8Printable(SafeText::escaped(QString::fromStdString(cn))));
        return 10151;
    }
    time_t latest = time(nullptr) + kNotBeforeSkewSeconds;
    if (X509_cmp_time(X509_get0_notBefore(cert), &latest) > 0) {
        Logger::instance()->log("error. the certificate is not valid yet");
        return 10151;
    }
    if (X509_cmp_current_time(X509_get0_notAfter(cert)) <= 0) {
        Logger::instance()->log("error. the certificate has expired");
        return 10151;
    }
    return 0;
}

void CertManager::replaceAll(std::string& s, const std::string& from, const std::string& to)
{
    if (from.empty())
        return;
    size_t pos = 0;
    while ((pos = s.find(from, pos)) != std::string::npos) {
        s.replace(pos, from.size(), to);
        pos += to.size();
    }
}

int CertManager::readCertFromString(std::string text, X509** cert)
{
    if (!cert)
        return 10151;
    *cert = nullptr;
    if (text.empty())
        return 10150;
    // The text ends at its first NUL, as the library reads a C string.
    BioPtr bio(BIO_new_mem_buf(text.c_str(), -1));
    if (!bio)
        return 10151;
    *cert = PEM_read_bio_X509(bio.get(), nullptr, noPassword, nullptr);
    return *cert ? 0 : 10151;
}

void CertManager::setLegacyProviderBlockedForTests(bool blocked)
{
    legacyBlockedForTests = blocked;
    p12Legacy.reset();
    p12Default.reset();
    p12Ctx.reset();
    p12CtxTried = false;
}

OSSL_LIB_CTX* CertManager::pkcs12Context()
{
    if (p12CtxTried)
        return p12Ctx.get();
    p12CtxTried = true;
    LibCtxPtr ctx(OSSL_LIB_CTX_new());
    ProviderPtr deflt(ctx ? Providers::load(ctx.get(), "default") : nullptr);
    if (!deflt) {
        logCryptoError();
        return nullptr;
    }
    ProviderPtr legacy(legacyBlockedForTests ? nullptr : Providers::load(ctx.get(), "legacy"));
    if (!legacy) {
        ERR_clear_error();
        Logger::instance()->log("legacy provider not available, certificate bag encrypted with 3DES instead of RC2");
    }
    p12Ctx = std::move(ctx);
    p12Default = std::move(deflt);
    p12Legacy = std::move(legacy);
    return p12Ctx.get();
}

Pkcs12Ptr CertManager::createPkcs12(X509* cert)
{
    OSSL_LIB_CTX* ctx = pkcs12Context();
    if (!ctx)
        return nullptr;
    // The algorithms that older key stores (Windows before 10 1709, older Java, macOS
    // Keychain) still open, requested explicitly: OpenSSL 3's defaults are AES/PBKDF2.
    const int certNid = p12Legacy ? NID_pbe_WithSHA1And40BitRC2_CBC : NID_pbe_WithSHA1And3_Key_TripleDES_CBC;
    // No MAC here: PKCS12_create would choose HMAC-SHA256 whatever it is asked; the SHA-1
    // MAC with one iteration is set afterwards.
    Pkcs12Ptr p12(PKCS12_create_ex(mchId.c_str(), kFriendlyName, keyPair.get(), cert, nullptr,
                                   NID_pbe_WithSHA1And3_Key_TripleDES_CBC, certNid, kPbeIterations, -1, 0, ctx,
                                   nullptr));
    if (!p12)
        return nullptr;
    if (PKCS12_set_mac(p12.get(), mchId.c_str(), -1, nullptr, 0, kMacIterations, EVP_sha1()) != 1)
        return nullptr;
    return p12;
}

int CertManager::importP12Cert(std::string certText)
{
    FunctionTracer tracer("CertManager::importP12Cert");
    ImportedCert imported;
    return checkAndBuild(certText, imported);
}

int CertManager::importP12Cert(std::string certText, std::string p12Path)
{
    FunctionTracer tracer("CertManager::importP12Cert");
    ImportedCert imported;
    const int code = checkAndBuild(certText, imported);
    if (code != 0 || p12Path.empty())
        return code;
    return writeImportedFiles(imported, std::move(p12Path), FileMode::Durable);
}

int CertManager::importP12Cert(const std::string& certText, ImportedCert& imported)
{
    FunctionTracer tracer("CertManager::importP12Cert");
    return checkAndBuild(certText, imported);
}

int CertManager::checkAndBuild(const std::string& certText, ImportedCert& imported)
{
    imported = ImportedCert();
    if (certText.empty())
        return 10100;

    // A text with more than one certificate (a chain, say) yields the one issued for the key;
    // the others are not used.
    std::vector<X509Ptr> certs = readCertificates(certText);
    if (certs.empty()) {
        logCryptoError();
        return 10151;
    }
    ERR_clear_error(); // the end of the text, after the last certificate
    if (!keyPair) {
        Logger::instance()->log("no key pair to check the certificate against");
        return 10003;
    }
    X509Ptr cert;
    for (X509Ptr& candidate : certs) {
        if (X509_check_private_key(candidate.get(), keyPair.get()) == 1) {
            cert = std::move(candidate);
            break;
        }
    }
    if (!cert) {
        logCryptoError();
        return 10026;
    }
    ERR_clear_error(); // from the certificates before it that did not match
    if (certs.size() > 1)
        Logger::instance()->log("the certificate text holds %d certificates; the one for the key is used",
                                static_cast<int>(certs.size()));
    if (const int code = checkIssuedCertificate(cert.get()))
        return code;
    Pkcs12Ptr p12 = createPkcs12(cert.get());
    if (!p12) {
        logCryptoError();
        return 10102;
    }
    imported.cert = std::move(cert);
    imported.p12 = std::move(p12);
    return 0;
}

int CertManager::writeImportedFiles(const ImportedCert& imported, std::string p12Path, FileMode mode)
{
    if (!imported.cert || !imported.p12)
        return 10102;
    X509* cert = imported.cert.get();
    PKCS12* p12 = imported.p12.get();
    // The three names come from the file name alone, in the directory of p12Path.
    const size_t slash = p12Path.rfind('/');
    const std::string dirPath = slash == std::string::npos ? std::string(".") : p12Path.substr(0, slash + 1);
    const std::string prefix = slash == std::string::npos ? std::string() : p12Path.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? p12Path : p12Path.substr(slash + 1);
    const std::string suffix = "_cert.p12";
    if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
        // Any other name would give two of the files the same name.
        Logger::instance()->log("fielPath:%s", Platform::certFilePath(p12Path).c_str());
        Logger::instance()->log("error. %s", "the PKCS#12 file name must end in _cert.p12");
        return 10103;
    }
    QString dirWhy;
    SafeFile::Fd dir = SafeFile::openDirectory(QFile::decodeName(dirPath.c_str()), dirWhy);
    const int dirErrno = errno;

    // Each file is written whole under a temporary name and renamed into place, or reported with
    // its own pair of codes; the key and the PKCS#12 are readable by their owner only. A link, a
    // FIFO or someone else's file at a name is refused, never written through. A file written
    // before a failing one stays on disk.
    auto writeFile = [&](int openCode, int writeCode, auto&& write) {
        // The reason goes into the library's error queue, so it is logged like the library's own.
        auto fail = [&](int code, int err, const QString& why) {
            if (ERR_peek_error() == 0)
                ERR_raise_data(ERR_LIB_SYS, err, "%s: %s", name.c_str(), qUtf8Printable(why));
            logCryptoError();
            return code;
        };
        Logger::instance()->log("fielPath:%s", Platform::certFilePath(prefix + name).c_str());
        if (!dir.valid())
            return fail(openCode, dirErrno, dirWhy);
        const QString target = QFile::decodeName(name.c_str());
        QString why;
        // Scratch: a new name in a directory of the run's own, where there is nothing to replace
        // and nothing to sync. Durable: a temporary file, synced, renamed onto the name.
        const bool durable = mode == FileMode::Durable;
        if (durable && !SafeFile::mayReplace(dir.get(), target, why))
            return fail(openCode, EEXIST, why);
        QString temp;
        SafeFile::Fd fd = durable
            ? SafeFile::createTemporary(dir.get(), QLatin1Char('.') + target + QLatin1Char('.'), 0600, temp)
            : SafeFile::createExclusive(dir.get(), target, 0600);
        if (!fd.valid())
            return fail(openCode, errno, SafeFile::lastError());
        const QString made = durable ? temp : target;
        BioPtr file(BIO_new_fd(fd.get(), BIO_NOCLOSE));
        bool ok
            = file && write(file.get()) == 1 && BIO_flush(file.get()) == 1 && (!durable || SafeFile::sync(fd.get()));
        int err = errno;
        why = SafeFile::lastError();
        if (ok && !fd.close()) {
            ok = false;
            err = errno;
            why = SafeFile::lastError();
        }
        if (ok && durable && !SafeFile::renameOnto(dir.get(), temp, dir.get(), target, why)) {
            ok = false;
            err = errno;
        }
        if (!ok) {
            fd.close();
            SafeFile::removeEntry(dir.get(), made);
            return fail(writeCode, err, why);
        }
        return 0;
    };

    int code = writeFile(10103, 10104, [&](BIO* bio) { return i2d_PKCS12_bio(bio, p12); });
    if (code != 0)
        return code;
    replaceAll(name, ".p12", ".pem");
    code = writeFile(10105, 10106, [&](BIO* bio) { return PEM_write_bio_X509(bio, cert); });
    if (code != 0)
        return code;
    replaceAll(name, "_cert.pem", "_key.pem");
    return writeFile(10107, 10108, [&](BIO* bio) {
        return PEM_write_bio_PrivateKey_traditional(bio, keyPair.get(), nullptr, nullptr, 0, nullptr, nullptr);
    });
}
