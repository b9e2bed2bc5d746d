#pragma once

#include <memory>
#include <openssl/types.h>

// Every OpenSSL object gets an owner the moment it exists.
template <auto Free> struct OsslFree
{
    template <class T> void operator()(T* p) const noexcept { Free(p); }
};

void osslFreePKey(EVP_PKEY* key) noexcept;
void osslFreeX509(X509* cert) noexcept;
void osslFreeX509Req(X509_REQ* req) noexcept;
void osslFreeBio(BIO* bio) noexcept;
void osslFreePkcs12(PKCS12* p12) noexcept;

using PKeyPtr = std::unique_ptr<EVP_PKEY, OsslFree<osslFreePKey>>;
using X509Ptr = std::unique_ptr<X509, OsslFree<osslFreeX509>>;
using X509ReqPtr = std::unique_ptr<X509_REQ, OsslFree<osslFreeX509Req>>;
using BioPtr = std::unique_ptr<BIO, OsslFree<osslFreeBio>>;
using Pkcs12Ptr = std::unique_ptr<PKCS12, OsslFree<osslFreePkcs12>>;
