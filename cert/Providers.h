#pragma once

#include <openssl/provider.h>

// OpenSSL's providers, loaded from where this program may trust them. A program that ships its
// own OpenSSL (Windows) has the build machine's folders compiled into it for the configuration
// file and the provider modules: on Windows such a path names a folder on the current drive that
// any user may make, so a module or configuration planted there would run inside the process
// that holds the keys. Such a program reads no OpenSSL configuration and loads its modules from
// its own folder alone.
namespace Providers {

// First thing in main, before anything uses OpenSSL.
void init();

// OSSL_PROVIDER_load(ctx, name) from the program's own module folder where it ships one.
OSSL_PROVIDER* load(OSSL_LIB_CTX* ctx, const char* name);

} // namespace Providers
