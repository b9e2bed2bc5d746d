// Reply bodies from the network are anything at all: the certificate extraction must never
// crash and may only ever hand out a trimmed text of certificate form.
#include "net/CertPattern.h"
#include "net/DownloadExchange.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <cstdint>
#include <cstdlib>

// Qt's JSON parser runs here. Leak stacks are recorded with full unwinding, so that the
// suppression of its known leak (tests/lsan.supp) sees Qt's frames and nothing else is hidden.
extern "C" const char* __asan_default_options()
{
    return "fast_unwind_on_malloc=0";
}

namespace {
void dropMessages(QtMsgType, const QMessageLogContext&, const QString&) { }
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = (qInstallMessageHandler(dropMessages), true);
    (void)quiet;
    const QByteArray body(reinterpret_cast<const char*>(data), static_cast<int>(size));
    const QString cert = DownloadExchange::certificateFromReply(body);
    if (!cert.isEmpty() && (!matchesCertPattern(cert) || cert != cert.trimmed()))
        std::abort();
    return 0;
}
