#pragma once

#include <QString>

// The checks of what a merchant enters, shared by the wizard pages and the command line.
namespace InputChecks {

// A merchant ID (trimmed): 0 when it is acceptable, else the UI text id of the problem:
// 18 "Cannot be empty" or 19 "Invalid format". It must be ASCII digits, at most 10 of them;
// strict (Next, a pasted info line, the command line) also wants at least 8.
int merchantIdProblem(const QString& trimmedId, bool strict);

// A merchant name (trimmed): 0 when it is acceptable, 22 "Cannot be empty", 23 "Invalid format"
// (it holds a character that SafeText::hasUnsafeCharacter refuses) or 24 "Merchant name is too long. Enter a
// short name." (more than 64 characters, counted in UTF-16 units as the page does).
int merchantNameProblem(const QString& trimmedName);

// The certificate directory: 0 when it exists, is a directory and is readable and writable;
// else 10007 ("Invalid directory to save certificate,modify the path").
int certDirProblem(const QString& dir);

} // namespace InputChecks
