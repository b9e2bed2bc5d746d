// The certificate archive reader after the file is read: the zip (entries counted and sized from
// the central directory, then inflated within those sizes), the PEM entries and the PKCS#12
// (iteration counts bounded before the MAC). The first byte chooses what the rest is: even, a
// zip archive; odd, a PKCS#12 file on its own, so that the fuzzer reaches its parser without
// having to build a whole archive around it.
#include "FuzzSupport.h"
#include "store/BundleCheck.h"

#include <openssl/err.h>

#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    quietFuzzerLog(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > static_cast<size_t>(BundleCheck::kMaxArchiveBytes))
        return 0;
    const QByteArray input(reinterpret_cast<const char*>(data + 1), static_cast<int>(size - 1));
    if ((data[0] & 1) == 0) {
        const BundleCheck::Report report = BundleCheck::inspectData(input, QStringLiteral("12345678"));
        if (report.whole != report.problem.isEmpty())
            std::abort();
    } else {
        QString problem;
        if (BundleCheck::pkcs12Opens(input, QStringLiteral("12345678"), &problem) != problem.isEmpty())
            std::abort();
    }
    if (ERR_peek_error() != 0)
        std::abort();
    return 0;
}
