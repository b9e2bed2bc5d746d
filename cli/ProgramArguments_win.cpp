#include "cli/ProgramArguments.h"

#include <windows.h>

#include <shellapi.h>

namespace {

// UTF-16 to UTF-8, code unit by code unit where a surrogate stands alone: such a unit becomes its
// three-byte form (0xED 0xA0-0xBF ...), which no UTF-8 check lets through.
QByteArray toUtf8(const wchar_t* text)
{
    QByteArray out;
    for (const wchar_t* p = text; *p; ++p) {
        uint32_t c = static_cast<uint16_t>(*p);
        if (c >= 0xD800 && c <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<uint16_t>(p[1]) - 0xDC00);
            ++p;
        }
        if (c < 0x80) {
            out.append(static_cast<char>(c));
        } else if (c < 0x800) {
            out.append(static_cast<char>(0xC0 | (c >> 6)));
            out.append(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.append(static_cast<char>(0xE0 | (c >> 12)));
            out.append(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.append(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.append(static_cast<char>(0xF0 | (c >> 18)));
            out.append(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.append(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.append(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

} // namespace

namespace ProgramArguments {

QList<QByteArray> utf8(int argc, char** argv)
{
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide) {
        // Out of memory at start: argv is all there is.
        QList<QByteArray> arguments;
        for (int i = 0; i < argc; ++i)
            arguments.append(QByteArray(argv[i]));
        return arguments;
    }
    QList<QByteArray> arguments;
    for (int i = 0; i < count; ++i)
        arguments.append(toUtf8(wide[i]));
    LocalFree(wide);
    return arguments;
}

} // namespace ProgramArguments
