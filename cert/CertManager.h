#pragma once

#include "cert/OsslPtr.h"

#include <QString>
#include <string>

// The certificate engine: the merchant being served, its RSA key pair, and every
// cryptographic step (key pair, request, signature, certificate import, PKCS#12).
// All operations return 0 or an error code (see ErrorUtil); none throws.
class CertManager
{
public:
    static CertManager* instance();

    void setProperty(std::string mchId, std::string mchName);
    int getCSR(std::string& csrOut);
    int generateKeyPair();
    int createCSR(std::string& csrOut);
    int keyToPem(EVP_PKEY* key, std::string& out, bool publicOnly);
    void logCryptoError();

    int importP12Cert(std::string certText, std::string p12Path);
    int importP12Cert(std::string certText);
    int readCertFromString(std::string text, X509** cert);
    static void replaceAll(std::string& s, const std::string& from, const std::string& to);

    std::string sign(const std::string& text);

    QString certDir;
    std::string mchId;
    std::string mchName;
    std::string csr;
    bool autoDownload = true;
    PKeyPtr keyPair;

private:
    CertManager();
};
