/*
 * Tests the text against one anchored regex built once; dot matches newlines, so the body between
 * the BEGIN and END lines may span lines.
 */
#include "net/CertPattern.h"

#include <QRegularExpression>

bool matchesCertPattern(const QString& text)
{
    if (text.isEmpty())
        return false;
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("-----BEGIN CERTIFICATE-----.*-----END CERTIFICATE-----")),
        QRegularExpression::DotMatchesEverythingOption);
    return pattern.match(text).hasMatch();
}
