/*
 * Writes the text to the stream as UTF-8 bytes and flushes it straight away.
 */
#include "cli/ConsoleOutput.h"

namespace ConsoleOutput {

void write(std::FILE* stream, const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    std::fflush(stream);
}

} // namespace ConsoleOutput
