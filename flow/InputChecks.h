#pragma once

#include <QString>

// The checks of what a merchant enters, shared by the wizard pages and the command line.
namespace InputChecks {

// A merchant ID (trimmed): 0 when it is acceptable, else the UI text id of the problem:
// 18 "Cannot be empty" or 19 "Invalid format". It must be ASCII digits, at most 10 of them;
// strict (Next, a pasted info line, the command line) also wants at least 8.
int merchantIdProblem(const QString& trimmedId, bool strict);

// A merchant name (trimmed): 0 when it is acceptable, 22 "Cannot be empty", 23 "Invalid format"
// (it holds a character that hasUnsafeCharacter refuses) or 24 "Merchant name is too long. Enter a
// short name." (more than 64 characters, counted in UTF-16 units as the page does).
int merchantNameProblem(const QString& trimmedName);

// Whether c may not be part of a merchant's text: a control character (C0, DEL, C1), a line or
// paragraph separator, or a mark that changes the text's direction (U+200E, U+200F,
// U+202A-U+202E, U+2066-U+2069). Such a name would go into the request's subject and onto
// terminals as it is.
bool isUnsafeCharacter(QChar c);
bool hasUnsafeCharacter(const QString& text);

// The text for showing on a terminal or in the log: each character that isUnsafeCharacter refuses
// becomes \xNN (control characters) or \uNNNN (the others).
QString escaped(const QString& text);

// Whether bytes are valid UTF-8 (no overlong forms, no surrogates).
bool isValidUtf8(const QByteArray& bytes);

// The certificate directory: 0 when it exists, is a directory and is readable and writable;
// else 10007 ("Invalid directory to save certificate,modify the path").
int certDirProblem(const QString& dir);

} // namespace InputChecks
