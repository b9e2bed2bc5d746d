#pragma once

#include <QByteArray>
#include <QString>

// Text from outside (names, arguments, a certificate's subject) before it goes into a request,
// onto a terminal or into the log.
namespace SafeText {

// Whether c may not be part of a merchant's text: a control character (C0, DEL, C1), a line or
// paragraph separator, or a mark that changes the text's direction (U+200E, U+200F,
// U+202A-U+202E, U+2066-U+2069). Such a name would go into the request's subject and onto
// terminals as it is.
bool isUnsafeCharacter(QChar c);
bool hasUnsafeCharacter(const QString& text);

// The text for showing on a terminal or in the log: each character that isUnsafeCharacter refuses
// becomes \xNN (control characters) or \uNNNN (the others).
QString escaped(const QString& text);

// Bytes that should be UTF-8 (a file name, say) for showing: the valid UTF-8 as escaped() shows
// it, each byte that is not part of valid UTF-8 as \xNN.
QString escapedBytes(const QByteArray& bytes);

// Whether bytes are valid UTF-8 (no overlong forms, no surrogates).
bool isValidUtf8(const QByteArray& bytes);

} // namespace SafeText
