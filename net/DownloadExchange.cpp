/*
 * Builds the URL-encoded form body of a certificate download and reads the platform's JSON reply.
 * certificateFromReply pulls the PEM text out of data.mch_cert, and replyProblem, given the same
 * body, explains why that came back empty. Each parses the body on its own, and replyProblem
 * repeats the same checks in the same order so its message names the case that failed.
 */
#include "net/DownloadExchange.h"

#include "net/CertPattern.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

namespace DownloadExchange {
namespace {

bool isUnreserved(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
        || c == '_' || c == '~';
}

// Debug lines show at most this much of a reply; a reply may be megabytes of anything.
constexpr int kDebugTextLimit = 4096;

} // namespace

// Example: "a b" becomes "a%20b", and byte 0xE4 becomes "%E4" via hex[14] and hex[4]; reserving
// three bytes per input byte covers the case where every byte is encoded.
QByteArray percentEncode(const QByteArray& bytes)
{
    static const char hex[] = "0123456789ABCDEF";
    QByteArray out;
    out.reserve(bytes.size() * 3);
    for (const char ch : bytes) {
        // Unsigned, so bytes of 0x80 and above shift and mask to indexes 8..15 and 0..15 instead
        // of going negative.
        const auto c = static_cast<unsigned char>(ch);
        if (isUnreserved(c)) {
            out.append(ch);
        } else {
            out.append('%');
            out.append(hex[c >> 4]);
            out.append(hex[c & 0x0F]);
        }
    }
    return out;
}

QByteArray buildBody(const std::string& mchId, const std::string& csr, const std::string& sign)
{
    QByteArray body("mch_id=");
    // The id goes in unencoded: an id holding '&' or '=' would split the form differently.
    body.append(mchId.data(), static_cast<int>(mchId.size()));
    body.append("&csr=");
    body.append(percentEncode(QByteArray::fromStdString(csr)));
    body.append("&sign=");
    body.append(percentEncode(QByteArray::fromStdString(sign)));
    return body;
}

QString certificateFromReply(const QByteArray& body)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    // A parse failure is only logged, cut to kDebugTextLimit bytes; the null document then yields
    // an empty object, so the result is empty.
    if (error.error != QJsonParseError::NoError) {
        const bool cut = body.size() > kDebugTextLimit;
        qDebug().noquote() << "===> please check the string " + QString::fromUtf8(body.left(kDebugTextLimit))
                + (cut ? QStringLiteral(" ...") : QString());
    }
    const QJsonObject top = doc.object();
    QString cert;
    const QJsonValue data = top.value(QLatin1String("data"));
    if (data.isObject()) {
        const QJsonValue value = data.toObject().value(QLatin1String("mch_cert"));
        if (value.isString())
            cert = value.toString();
    }
    // Trimmed before the anchored match, which would reject leading or trailing whitespace.
    cert = cert.trimmed();
    if (cert.isEmpty() || !matchesCertPattern(cert))
        return QString();
    return cert;
}

QString replyProblem(const QByteArray& body)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return QStringLiteral("the reply is not a JSON object");
    const QJsonObject top = doc.object();
    const QJsonValue data = top.value(QLatin1String("data"));
    const QJsonValue cert = data.isObject() ? data.toObject().value(QLatin1String("mch_cert")) : QJsonValue();
    // A non-blank string here means certificateFromReply rejected it by the pattern alone.
    if (cert.isString() && !cert.toString().trimmed().isEmpty())
        return QStringLiteral("data.mch_cert is not one PEM certificate");
    // The platform's refusal: code and msg beside the missing data.
    const QJsonValue code = top.value(QLatin1String("code"));
    QString msg = top.value(QLatin1String("msg")).toString().left(200);
    for (QChar& c : msg) {
        if (!c.isPrint())
            c = QLatin1Char('?'); // the platform's text goes to a terminal
    }
    // A code of 0 or a non-number falls through to the missing-certificate message.
    if (code.isDouble() && code.toInt() != 0)
        return QStringLiteral("the platform answered code %1%2")
            .arg(code.toInt())
            .arg(msg.isEmpty() ? QString() : QStringLiteral(": ") + msg);
    return QStringLiteral("the reply has no certificate at data.mch_cert");
}

} // namespace DownloadExchange
