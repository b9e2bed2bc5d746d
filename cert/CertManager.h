#pragma once

#include "cert/OsslPtr.h"

#include <QString>
#include <string>

// The certificate engine: the merchant being served, its RSA key pair, and every
// cryptographic step (key pair, request, signature, certificate import, PKCS#12).
// All operations return 0 or an error code (see ErrorUtil); none throws.
// One thread at a time: the merchant info page runs getCSR on a thread of its own while the
// GUI thread only shows the waiting box; nothing else touches the manager meanwhile. (The log
// takes lines from both threads.)
class CertManager
{
public:
    static CertManager* instance();

    void setProperty(std::string mchId, std::string mchName);
    int getCSR(std::string& csrOut);
    int generateKeyPair();
    int createCSR(std::string& csrOut);
    int keyToPem(EVP_PKEY* key, std::string& out, bool publicOnly);
    // Logs the oldest pending library error as "error. <text>" and empties the error queue.
    void logCryptoError();

    // A certificate checked against the key pair, with the PKCS#12 made from it.
    struct ImportedCert
    {
        X509Ptr cert;
        Pkcs12Ptr p12;
    };
    // How the three files of an import are written: Durable files are synced to the disk and
    // renamed onto their names; Scratch files (made in a fresh private directory and deleted once
    // packed) are created there exclusively and not synced.
    enum class FileMode
    {
        Durable,
        Scratch
    };

    int importP12Cert(std::string certText, std::string p12Path);
    int importP12Cert(std::string certText);
    // Checks the certificate and builds its PKCS#12 once; writeImportedFiles then writes both.
    int importP12Cert(const std::string& certText, ImportedCert& imported);
    int writeImportedFiles(const ImportedCert& imported, std::string p12Path, FileMode mode);
    int readCertFromString(std::string text, X509** cert);
    // Whether an issued certificate is this merchant's and valid now: its one subject common name
    // is mchId, and now lies between its start (less a few minutes of clock skew) and its end.
    // 0, or 10151 with the reason in the log.
    int checkIssuedCertificate(X509* cert);
    // The single common name of a certificate's subject, as UTF-8; false when it has none or more
    // than one.
    static bool singleCommonName(X509* cert, std::string& cn);
    // Clock skew allowed at the start of a certificate's validity.
    static constexpr int kNotBeforeSkewSeconds = 5 * 60;
    static void replaceAll(std::string& s, const std::string& from, const std::string& to);

    std::string sign(const std::string& text);

    // Tests only: behave as if the "legacy" provider (RC2) could not be loaded, so the
    // certificate bag falls back to 3DES. Takes effect with the next PKCS#12 bundle.
    void setLegacyProviderBlockedForTests(bool blocked);

    QString certDir;
    std::string mchId;
    std::string mchName;
    std::string csr;
    bool autoDownload = true;
    // The record store's code from the last getCSR that made a request: 0 when the key is kept in
    // the merchant's record. Otherwise only the online download can still use the key: a
    // certificate issued for the request by hand could never be imported.
    int recordSaveCode = 0;
    PKeyPtr keyPair;

private:
    CertManager();

    // The library context of the PKCS#12 export: "default" plus "legacy" for RC2, kept
    // apart from the rest of the process. Null if not even "default" could be loaded.
    OSSL_LIB_CTX* pkcs12Context();
    Pkcs12Ptr createPkcs12(X509* cert);
    int checkAndBuild(const std::string& certText, ImportedCert& imported);

    LibCtxPtr p12Ctx;
    ProviderPtr p12Default;
    ProviderPtr p12Legacy;
    bool p12CtxTried = false;
    bool legacyBlockedForTests = false;
};
