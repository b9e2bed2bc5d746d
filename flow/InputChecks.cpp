/*
 * Checks a merchant ID, a merchant name and a certificate directory. Each returns 0, or the code
 * of the first rule that fails in the order the code tests them.
 */
#include "flow/InputChecks.h"

#include "app/SafeText.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>

namespace InputChecks {
namespace {
constexpr int kIdMin = 8;
constexpr int kIdMax = 10;
constexpr int kNameMax = 64;
} // namespace

int merchantIdProblem(const QString& trimmedId, bool strict)
{
    const int n = trimmedId.length();
    if (n == 0)
        return 18;
    static const QRegularExpression digits(QStringLiteral("\\A[0-9]*\\z"));
    // For example, "1234567" has seven digits: it passes when not strict and gives 19 when strict.
    // "12a45678" fails the digit pattern.
    if (n > kIdMax || (strict && n < kIdMin) || !digits.match(trimmedId).hasMatch())
        return 19;
    return 0;
}

int merchantNameProblem(const QString& trimmedName)
{
    const int n = trimmedName.length();
    if (n == 0)
        return 22;
    // Unsafe characters are tested before length, so a 70-character name with such a character
    // gives 23, not 24.
    if (SafeText::hasUnsafeCharacter(trimmedName))
        return 23;
    if (n > kNameMax)
        return 24;
    return 0;
}

int certDirProblem(const QString& dir)
{
    if (dir.isEmpty())
        return 10007;
    const QFileInfo info(dir);
    if (!info.exists() || !info.isDir() || !info.isReadable() || !info.isWritable())
        return 10007;
    return 0;
}

} // namespace InputChecks
