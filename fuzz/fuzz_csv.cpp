// The batch's merchant list reader (CSV and JSON Lines) on any input, against what can be told
// of each line on its own: lines that are not UTF-8 are the ones Qt's decoder cannot take back.
#include "FuzzSupport.h"
#include "cli/MerchantCsv.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdlib>

// Qt's JSON parser runs here. Leak stacks are recorded with full unwinding, so that the
// suppression of its known leak (tests/lsan.supp) sees Qt's frames and nothing else is hidden.
extern "C" const char* __asan_default_options()
{
    return "fast_unwind_on_malloc=0";
}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    quietFuzzerLog(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 64 * 1024)
        return 0;
    const QByteArray input(reinterpret_cast<const char*>(data), static_cast<int>(size));
    const MerchantCsv::Entries entries = MerchantCsv::parse(input);

    QList<QByteArray> lines = (input.startsWith("\xEF\xBB\xBF") ? input.mid(3) : input).split('\n');
    int previous = 0;
    for (const MerchantCsv::Entry& entry : entries) {
        // One entry per line at most, in order, for a line that is there and not blank.
        if (entry.line <= previous || entry.line > lines.size())
            std::abort();
        previous = entry.line;
        QByteArray line = lines.at(entry.line - 1);
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.trimmed().isEmpty())
            std::abort();
        // Qt's decoder drops a byte order mark at the start (one within the file is text too).
        const QString text = QString::fromUtf8(line);
        const QByteArray body = line.startsWith("\xEF\xBB\xBF") ? line.mid(3) : line;
        const bool utf8 = text.toUtf8() == body && !text.contains(QChar(0));
        if (utf8 == entry.problem.startsWith(QLatin1String("not UTF-8")))
            std::abort();
        // A merchant has both fields, read from its own line; a problem names none of the name.
        if (entry.problem.isEmpty()) {
            if (entry.mchId.isEmpty() && entry.mchName.isEmpty() && !text.contains(QLatin1Char(',')))
                std::abort();
        } else if (!entry.mchName.isEmpty()) {
            std::abort();
        }
        if (entry.mchId.size() > line.size() || entry.mchName.size() > line.size())
            std::abort();
    }
    return 0;
}
