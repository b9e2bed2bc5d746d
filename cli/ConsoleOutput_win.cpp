#include "cli/ConsoleOutput.h"

#include <windows.h>

#include <io.h>

namespace {

// The console behind the stream, or nullptr when it is a pipe, a file or nothing.
HANDLE consoleOf(std::FILE* stream)
{
    const int fd = _fileno(stream);
    if (fd < 0)
        return nullptr;
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    DWORD mode = 0;
    if (handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode))
        return nullptr;
    return handle;
}

} // namespace

namespace ConsoleOutput {

void write(std::FILE* stream, const QString& text)
{
    HANDLE console = consoleOf(stream);
    if (!console) {
        const QByteArray bytes = text.toUtf8();
        std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
        std::fflush(stream);
        return;
    }
    // What the stream still holds goes first, so that the order stays.
    std::fflush(stream);
    // In pieces that never split a surrogate pair; a console that has gone (closed meanwhile)
    // takes nothing more.
    constexpr int kPiece = 8192;
    const auto* units = reinterpret_cast<const wchar_t*>(text.utf16());
    int at = 0;
    while (at < text.size()) {
        int n = qMin(kPiece, text.size() - at);
        if (n > 1 && at + n < text.size() && text.at(at + n - 1).isHighSurrogate())
            --n;
        DWORD written = 0;
        if (!WriteConsoleW(console, units + at, static_cast<DWORD>(n), &written, nullptr) || written == 0)
            return;
        at += static_cast<int>(written);
    }
}

} // namespace ConsoleOutput
