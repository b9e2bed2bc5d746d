// keygen-floor: the yardstick of tools/bench-batch.sh. Generates N RSA-2048 key pairs in this one
// process with the plain library call and nothing else (no request, no record, no output), which
// is the least any batch that makes N new keys has to spend.
//
//   keygen-floor [N]    (default 40)
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

template <auto Free> struct OsslFree
{
    template <class T> void operator()(T* p) const noexcept { Free(p); }
};
using PKeyPtr = std::unique_ptr<EVP_PKEY, OsslFree<EVP_PKEY_free>>;

} // namespace

int main(int argc, char** argv)
{
    long count = 40;
    if (argc > 1) {
        char* end = nullptr;
        count = std::strtol(argv[1], &end, 10);
        if (argc > 2 || !end || *end != '\0' || count < 1 || count > 100000) {
            std::fprintf(stderr, "usage: keygen-floor [N]   (1-100000 RSA-2048 keys, default 40)\n");
            return 2;
        }
    }
    for (long i = 0; i < count; ++i) {
        // The same key as the certificate engine makes: 2048 bits, public exponent 65537.
        PKeyPtr key(EVP_RSA_gen(2048));
        if (!key) {
            std::fprintf(stderr, "keygen-floor: key %ld: ", i + 1);
            ERR_print_errors_fp(stderr);
            return 1;
        }
    }
    return 0;
}
