// Bytes from a client of the platform simulator are anything at all: its request parser and form
// check must never crash, keep to their bounds, and show nothing unescaped.
#include "tools/platform-sim/PlatformSimulator.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <cstdlib>

namespace {

bool printableOnly(const QString& text)
{
    for (const QChar c : text) {
        if (c.unicode() <= 0x20 || c.unicode() >= 0x7f)
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray buffer(reinterpret_cast<const char*>(data), static_cast<int>(size));
    PlatformSimulator::RecordedRequest request;
    const int result = PlatformSimulator::parseRequest(buffer, request);
    if (result != 0 && result != 1 && result != 400 && result != 413)
        std::abort();
    if (result != 1)
        return 0;
    if (request.body.size() > 1024 * 1024 || !request.target.startsWith('/')
        || request.path + (request.target.contains('?') ? "?" + request.query : QByteArray()) != request.target)
        std::abort();
    if (!printableOnly(PlatformSimulator::printable(request.method))
        || !printableOnly(PlatformSimulator::printable(request.target)))
        std::abort();
    QByteArray mchId;
    QByteArray csr;
    QByteArray sign;
    const char* message = "";
    const int refusal = PlatformSimulator::checkDownloadForm(request, mchId, csr, sign, message);
    if (refusal == 0 && sign.size() != 344) // padded Base64 of 256 bytes
        std::abort();
    if (refusal != 0 && (refusal < 1001 || refusal > 1016 || message[0] == '\0'))
        std::abort();
    return 0;
}
