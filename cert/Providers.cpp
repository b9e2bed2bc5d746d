/*
 * Where the program ships its own OpenSSL modules, init() keeps OpenSSL from reading its
 * configuration, and load() points the context's provider search path at those modules.
 */
#include "cert/Providers.h"

#include "app/Platform.h"

#include <openssl/crypto.h>

namespace Providers {

void init()
{
    if (!Platform::shippedOpenSslModules().isEmpty())
        OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr);
}

OSSL_PROVIDER* load(OSSL_LIB_CTX* ctx, const char* name)
{
    const QByteArray modules = Platform::shippedOpenSslModules();
    // If the path cannot be set, no provider is loaded at all, rather than one from the built-in
    // path.
    if (!modules.isEmpty() && OSSL_PROVIDER_set_default_search_path(ctx, modules.constData()) != 1)
        return nullptr;
    return OSSL_PROVIDER_load(ctx, name);
}

} // namespace Providers
