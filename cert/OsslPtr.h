#pragma once

#include <memory>
#include <openssl/types.h>

// Declared by x509.h and pkcs12.h, which this header does not pull in.
typedef struct X509_req_st X509_REQ;
typedef struct PKCS12_st PKCS12;

// Every OpenSSL object gets an owner the moment it exists.
template <auto Free> struct OsslFree
{
    template <class T> void operator()(T* p) const noexcept { Free(p); }
};

void osslFreePKey(EVP_PKEY* key) noexcept;
void osslFreePKeyCtx(EVP_PKEY_CTX* ctx) noexcept;
void osslFreeX509(X509* cert) noexcept;
void osslFreeX509Req(X509_REQ* req) noexcept;
void osslFreeBio(BIO* bio) noexcept;
void osslFreePkcs12(PKCS12* p12) noexcept;
void osslFreeBigNum(BIGNUM* bn) noexcept;
void osslFreeMdCtx(EVP_MD_CTX* ctx) noexcept;
void osslFreeCipherCtx(EVP_CIPHER_CTX* ctx) noexcept;
void osslFreeLibCtx(OSSL_LIB_CTX* ctx) noexcept;
void osslUnloadProvider(OSSL_PROVIDER* provider) noexcept;

using PKeyPtr = std::unique_ptr<EVP_PKEY, OsslFree<osslFreePKey>>;
using PKeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, OsslFree<osslFreePKeyCtx>>;
using X509Ptr = std::unique_ptr<X509, OsslFree<osslFreeX509>>;
using X509ReqPtr = std::unique_ptr<X509_REQ, OsslFree<osslFreeX509Req>>;
using BioPtr = std::unique_ptr<BIO, OsslFree<osslFreeBio>>;
using Pkcs12Ptr = std::unique_ptr<PKCS12, OsslFree<osslFreePkcs12>>;
using BigNumPtr = std::unique_ptr<BIGNUM, OsslFree<osslFreeBigNum>>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, OsslFree<osslFreeMdCtx>>;
using CipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, OsslFree<osslFreeCipherCtx>>;
// A library context; its providers are unloaded with it.
using LibCtxPtr = std::unique_ptr<OSSL_LIB_CTX, OsslFree<osslFreeLibCtx>>;
using ProviderPtr = std::unique_ptr<OSSL_PROVIDER, OsslFree<osslUnloadProvider>>;
