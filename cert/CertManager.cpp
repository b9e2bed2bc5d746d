/*
 * Holds the merchant's RSA key pair and the OpenSSL steps that use it. getCSR drives the main
 * path: it recovers the key from the record store when a record exists for mchId and mchName,
 * otherwise it generates a new pair, builds a signed request in PEM from that key, and then saves
 * the key back to the record store. setProperty must run before getCSR, because the same two
 * strings select the record and fill the request's subject. keyPair is the state the steps share:
 * createCSR and sign return a code or an empty string while it is null. Failures come back as
 * numeric codes, and library errors are logged through logCryptoError.
 */
#include "cert/CertManager.h"

#include "app/FunctionTracer.h"
#include "app/Logger.h"
#include "cert/Base64.h"
#include "store/RecordStore.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <vector>

namespace {

// Modulus size in bits for generated keys only; a key recovered from the record store keeps
// whatever size it has.
constexpr int kKeyBits = 2048;
constexpr unsigned long kPublicExponent = 65537;
// Buffer for one error line; ERR_error_string_n cuts longer text to fit and always ends it with a
// NUL.
constexpr size_t kErrorTextSize = 128;

// The subject of every request: fixed entries first, then the merchant's name and ID.
constexpr const char* kCountry = "CN";
constexpr const char* kProvince = "GuangDong";
constexpr const char* kLocality = "ShenZhen";
// This value holds non-ASCII text, which is why addNameEntry passes every value as MBSTRING_UTF8.
constexpr const char* kOrganisation = "Lumora商户系统";

// Appends the entry as a new last RDN (-1, 0). Passing the explicit length takes the value whole,
// embedded bytes included. The result is true only when the library reports 1.
bool addNameEntry(X509_NAME* name, const char* field, const std::string& value)
{
    return X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(value.data()),
                                      static_cast<int>(value.size()), -1, 0)
        == 1;
}

// The whole content of a memory BIO as text; empty if nothing was written.
std::string bioText(BIO* bio)
{
    char* data = nullptr;
    // The pointer refers into the BIO's own buffer, which has no terminating NUL and is freed with
    // the BIO, so the text is copied with an explicit length.
    const long len = BIO_get_mem_data(bio, &data);
    if (len <= 0 || !data)
        return {};
    return std::string(data, static_cast<size_t>(len));
}

} // namespace

CertManager* CertManager::instance()
{
    // Created on the first call only and never deleted, so the same object serves the whole
    // process.
    static CertManager* manager = new CertManager();
    return manager;
}

// OpenSSL 3 loads its error texts and algorithms by itself on first use.
CertManager::CertManager() = default;

void CertManager::setProperty(std::string id, std::string name)
{
    FunctionTracer tracer("CertManager::setProperty");
    mchId = std::move(id);
    mchName = std::move(name);
}

void CertManager::logCryptoError()
{
    char text[kErrorTextSize] = {};
    // ERR_get_error removes the oldest entry. With an empty queue it returns 0, and the text is
    // the library's generic one for that code.
    ERR_error_string_n(ERR_get_error(), text, sizeof text);
    Logger::instance()->log("error. %s", text);
    // Whatever else is queued belongs to the same failure; a stale entry would make the
    // next failure report the wrong reason.
    ERR_clear_error();
}

int CertManager::generateKeyPair()
{
    // A null library context selects the process default, unlike the separate context used for the
    // PKCS#12 export.
    PKeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    BigNumPtr exponent(BN_new());
    if (!ctx || !exponent || EVP_PKEY_keygen_init(ctx.get()) <= 0
        || EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), kKeyBits) <= 0 || !BN_set_word(exponent.get(), kPublicExponent)
        || EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx.get(), exponent.get()) <= 0) {
        logCryptoError();
        // 10001 covers every setup step; 10002 covers only the generation itself.
        return 10001;
    }
    EVP_PKEY* generated = nullptr;
    if (EVP_PKEY_keygen(ctx.get(), &generated) <= 0 || !generated) {
        // Freed here because keyPair has not taken ownership yet. On success, reset releases
        // whatever key keyPair held before.
        EVP_PKEY_free(generated);
        logCryptoError();
        return 10002;
    }
    keyPair.reset(generated);
    return 0;
}

int CertManager::createCSR(std::string& csrOut)
{
    // 10003 means there is no key, whether generation was never run or failed.
    if (!keyPair)
        return 10003;

    X509ReqPtr req(X509_REQ_new());
    // 0 is the only version value defined for requests.
    if (!req || !X509_REQ_set_version(req.get(), 0) || !X509_REQ_set_pubkey(req.get(), keyPair.get())) {
        logCryptoError();
        return 10004;
    }
    // A refused entry (an over-long name) is reported instead of silently leaving it out.
    X509_NAME* subject = X509_REQ_get_subject_name(req.get());
    bool named = addNameEntry(subject, "C", kCountry) && addNameEntry(subject, "ST", kProvince)
        && addNameEntry(subject, "L", kLocality) && addNameEntry(subject, "O", kOrganisation);
    // The merchant entries are optional: an empty name or ID leaves out OU or CN, and the request
    // is still signed and returned.
    if (named && !mchName.empty())
        named = addNameEntry(subject, "OU", mchName);
    if (named && !mchId.empty())
        named = addNameEntry(subject, "CN", mchId);
    if (!named || X509_REQ_sign(req.get(), keyPair.get(), EVP_sha256()) <= 0) {
        logCryptoError();
        return 10004;
    }

    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio) {
        logCryptoError();
        return 10006;
    }
    std::string text;
    // csrOut keeps its old contents on every failure path; it is assigned only at the end.
    if (PEM_write_bio_X509_REQ(bio.get(), req.get()) == 1)
        text = bioText(bio.get());
    if (text.empty()) {
        logCryptoError();
        return 10005;
    }
    csrOut = std::move(text);
    return 0;
}

int CertManager::getCSR(std::string& csrOut)
{
    FunctionTracer tracer("CertManager::getCSR");
    Logger* log = Logger::instance();
    if (RecordStore::exists(mchId, mchName)) {
        const int code = RecordStore::recoverKeyPair(mchId, mchName, keyPair);
        if (code != 0) {
            log->log("恢复私钥错误，%d", code);
            return code;
        }
    } else {
        const int code = generateKeyPair();
        if (code != 0) {
            log->log("生成公私钥错误，%d", code);
            return code;
        }
    }

    const int code = createCSR(csrOut);
    if (code != 0) {
        log->log("生成证书请求串错误，%d", code);
        return code;
    }

    // The key is saved even when it was just recovered. A failed save does not fail getCSR,
    // because the request is already in csrOut; the code stays in recordSaveCode for the caller.
    recordSaveCode = RecordStore::save(mchId, mchName, keyPair.get());
    if (recordSaveCode != 0)
        log->log("保存历史操作失败，%d", recordSaveCode);
    return 0;
}

int CertManager::keyToPem(EVP_PKEY* key, std::string& out, bool publicOnly)
{
    if (!key)
        return 30001;
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio) {
        logCryptoError();
        return 30002;
    }
    // The private key goes out in the traditional form ("RSA PRIVATE KEY"), not PKCS#8.
    const int written = publicOnly
        ? PEM_write_bio_PUBKEY(bio.get(), key)
        : PEM_write_bio_PrivateKey_traditional(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
    std::string text;
    if (written == 1)
        text = bioText(bio.get());
    if (text.empty()) {
        logCryptoError();
        return 30003;
    }
    out = std::move(text);
    return 0;
}

std::string CertManager::sign(const std::string& text)
{
    // Every failure gives an empty string, never a code, and only RSA keys are accepted.
    if (!keyPair || EVP_PKEY_get_base_id(keyPair.get()) != EVP_PKEY_RSA)
        return {};

    MdCtxPtr ctx(EVP_MD_CTX_new());
    size_t sigLen = 0;
    // The first EVP_DigestSign call, with a null buffer, only reports the maximum signature length
    // in sigLen. The second call signs and sets sigLen to the length actually written.
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, keyPair.get()) != 1
        || EVP_DigestSign(ctx.get(), nullptr, &sigLen, reinterpret_cast<const unsigned char*>(text.data()), text.size())
            != 1) {
        // The reason is dropped rather than logged, which leaves the queue empty for the next
        // logCryptoError.
        ERR_clear_error();
        return {};
    }
    // The signature is as long as the modulus: 256 bytes for the keys made here.
    std::vector<unsigned char> signature(sigLen, 0);
    if (EVP_DigestSign(ctx.get(), signature.data(), &sigLen, reinterpret_cast<const unsigned char*>(text.data()),
                       text.size())
        != 1) {
        ERR_clear_error();
        return {};
    }
    // Room for the padded text plus the NUL that encode writes: for 256 bytes, (256 + 2) / 3 * 4 +
    // 1 = 345.
    std::vector<char> encoded((sigLen + 2) / 3 * 4 + 1, '\0');
    int encodedLen = 0;
    if (Base64::encode(signature.data(), static_cast<int>(sigLen), encoded.data(), static_cast<int>(encoded.size()),
                       &encodedLen)
        != 0)
        return {};
    return std::string(encoded.data(), static_cast<size_t>(encodedLen));
}
