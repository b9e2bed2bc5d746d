/*
 * Out-of-line deleters for the smart pointer types of OsslPtr.h: the header's OsslFree template
 * calls one of these from a unique_ptr, and each hands the object to the matching OpenSSL release
 * function.
 */
#include "cert/OsslPtr.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/x509.h>

void osslFreePKey(EVP_PKEY* key) noexcept
{
    EVP_PKEY_free(key);
}

void osslFreePKeyCtx(EVP_PKEY_CTX* ctx) noexcept
{
    EVP_PKEY_CTX_free(ctx);
}

void osslFreeX509(X509* cert) noexcept
{
    X509_free(cert);
}

void osslFreeX509Req(X509_REQ* req) noexcept
{
    X509_REQ_free(req);
}

void osslFreeBio(BIO* bio) noexcept
{
    // BIO_free_all releases the whole chain of BIOs pushed onto this one, not just the first.
    BIO_free_all(bio);
}

void osslFreePkcs12(PKCS12* p12) noexcept
{
    PKCS12_free(p12);
}

void osslFreeBigNum(BIGNUM* bn) noexcept
{
    BN_free(bn);
}

void osslFreeMdCtx(EVP_MD_CTX* ctx) noexcept
{
    EVP_MD_CTX_free(ctx);
}

void osslFreeCipherCtx(EVP_CIPHER_CTX* ctx) noexcept
{
    EVP_CIPHER_CTX_free(ctx);
}

void osslFreeLibCtx(OSSL_LIB_CTX* ctx) noexcept
{
    OSSL_LIB_CTX_free(ctx);
}

void osslUnloadProvider(OSSL_PROVIDER* provider) noexcept
{
    // A unique_ptr never calls its deleter with null, so this check matters only for direct calls.
    if (provider)
        OSSL_PROVIDER_unload(provider);
}
