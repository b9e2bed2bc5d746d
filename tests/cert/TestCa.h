#pragma once

// A small certificate authority for tests: an EC P-256 key and a self-signed CA certificate,
// made with the OpenSSL API. It issues certificates for a request or a bare public key.

#include "cert/OsslPtr.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <stdexcept>
#include <string>

class TestCa
{
public:
    TestCa()
        : caKey(EVP_EC_gen("P-256"))
    {
        if (!caKey)
            throw std::runtime_error("test CA key");
        caCert = makeCert(caKey.get(), "Test CA", nullptr);
    }

    X509* cert() const { return caCert.get(); }

    // A certificate for the public key of a PEM request (its subject carried over).
    X509Ptr issueForRequest(const std::string& csrPem, long serial = 2) const
    {
        BioPtr bio(BIO_new_mem_buf(csrPem.data(), static_cast<int>(csrPem.size())));
        X509ReqPtr req(bio ? PEM_read_bio_X509_REQ(bio.get(), nullptr, nullptr, nullptr) : nullptr);
        if (!req)
            return nullptr;
        X509Ptr cert = makeCert(X509_REQ_get0_pubkey(req.get()), nullptr, X509_REQ_get_subject_name(req.get()), serial);
        return cert;
    }

    // A certificate for any public key, with the given common name, valid from notBefore to
    // notAfter seconds from now.
    X509Ptr issueForKey(EVP_PKEY* subjectKey, const char* commonName = "1900000109", long serial = 3,
                        long notBefore = -60, long notAfter = 60L * 60 * 24 * 365) const
    {
        return makeCert(subjectKey, commonName, nullptr, serial, notBefore, notAfter);
    }

    static std::string toPem(X509* cert)
    {
        BioPtr bio(BIO_new(BIO_s_mem()));
        if (!bio || !cert || PEM_write_bio_X509(bio.get(), cert) != 1)
            return {};
        char* data = nullptr;
        const long len = BIO_get_mem_data(bio.get(), &data);
        return std::string(data, static_cast<size_t>(len));
    }

    static std::string toPem(EVP_PKEY* key)
    {
        BioPtr bio(BIO_new(BIO_s_mem()));
        if (!bio || !key || PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
            return {};
        char* data = nullptr;
        const long len = BIO_get_mem_data(bio.get(), &data);
        return std::string(data, static_cast<size_t>(len));
    }

private:
    X509Ptr makeCert(EVP_PKEY* subjectKey, const char* commonName, const X509_NAME* subject, long serial = 1,
                     long notBefore = -60, long notAfter = 60L * 60 * 24 * 365) const
    {
        X509Ptr cert(X509_new());
        if (!cert || !X509_set_version(cert.get(), 2) || !ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial)
            || !X509_gmtime_adj(X509_getm_notBefore(cert.get()), notBefore)
            || !X509_gmtime_adj(X509_getm_notAfter(cert.get()), notAfter) || !X509_set_pubkey(cert.get(), subjectKey))
            return nullptr;
        X509_NAME* name = X509_get_subject_name(cert.get());
        if (subject) {
            if (!X509_set_subject_name(cert.get(), subject))
                return nullptr;
        } else if (!X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                               reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0)) {
            return nullptr;
        }
        X509_NAME* issuer = caCert ? X509_get_subject_name(caCert.get()) : X509_get_subject_name(cert.get());
        if (!X509_set_issuer_name(cert.get(), issuer) || X509_sign(cert.get(), caKey.get(), EVP_sha256()) <= 0)
            return nullptr;
        return cert;
    }

    PKeyPtr caKey;
    X509Ptr caCert;
};
