/*
 * Checks text for characters that could disturb a terminal, a log or a request's subject, and
 * rewrites such text for showing. isUnsafeCharacter is the one test, applied per UTF-16 unit by
 * hasUnsafeCharacter and escaped. escapedBytes and isValidUtf8 first walk raw bytes with
 * utf8Length; escapedBytes passes valid runs to escaped and writes each invalid byte as \xNN.
 */
#include "app/SafeText.h"

#include <algorithm>

namespace SafeText {

bool isUnsafeCharacter(QChar c)
{
    const ushort u = c.unicode();
    // Tests one UTF-16 code unit, so a character above U+FFFF arrives as two surrogate halves, and
    // neither half matches.
    return u < 0x20 || (u >= 0x7F && u <= 0x9F) || u == 0x200E || u == 0x200F || u == 0x2028 || u == 0x2029
        || (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069);
}

bool hasUnsafeCharacter(const QString& text)
{
    return std::any_of(text.begin(), text.end(), isUnsafeCharacter);
}

QString escaped(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (!isUnsafeCharacter(c))
            out.append(c);
        else if (c.unicode() <= 0xFF)
            out.append(QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0')));
        else
            out.append(QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0')));
    }
    return out;
}

namespace {

// The length of the valid UTF-8 sequence at p (1 for ASCII), 0 when the bytes there are not one.
int utf8Length(const unsigned char* p, const unsigned char* end)
{
    const unsigned char b = *p;
    int more = 0;
    unsigned int cp = 0;
    unsigned int min = 0;
    if (b < 0x80)
        return 1;
    if ((b & 0xE0) == 0xC0)
        more = 1, cp = b & 0x1F, min = 0x80;
    else if ((b & 0xF0) == 0xE0)
        more = 2, cp = b & 0x0F, min = 0x800;
    else if ((b & 0xF8) == 0xF0)
        more = 3, cp = b & 0x07, min = 0x10000;
    else
        return 0;
    // Rejects a sequence cut short: when E2 82 are the last two bytes, 2 <= 2 holds, so the result
    // is 0.
    if (end - p <= more)
        return 0;
    for (int i = 1; i <= more; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    // Overlong forms fail the minimum (C0 80 decodes to 0, below 0x80), while E2 82 AC decodes to
    // 0x20AC and gives length 3.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return more + 1;
}

} // namespace

QString escapedBytes(const QByteArray& bytes)
{
    const auto* begin = reinterpret_cast<const unsigned char*>(bytes.constData());
    const auto* end = begin + bytes.size();
    QString out;
    const unsigned char* run = begin; // start of the valid text not yet appended
    for (const unsigned char* p = begin; p < end;) {
        const int n = utf8Length(p, end);
        if (n > 0) {
            p += n;
            continue;
        }
        // The pending valid run is written out before the bad byte, so order is kept: "a", FF, "b"
        // becomes a\xffb.
        out += escaped(QString::fromUtf8(reinterpret_cast<const char*>(run), static_cast<int>(p - run)));
        out += QStringLiteral("\\x%1").arg(*p, 2, 16, QLatin1Char('0'));
        run = ++p;
    }
    out += escaped(QString::fromUtf8(reinterpret_cast<const char*>(run), static_cast<int>(end - run)));
    return out;
}

bool isValidUtf8(const QByteArray& bytes)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    const auto* end = p + bytes.size();
    while (p < end) {
        const int n = utf8Length(p, end);
        if (n == 0)
            return false;
        p += n;
    }
    return true;
}

} // namespace SafeText
