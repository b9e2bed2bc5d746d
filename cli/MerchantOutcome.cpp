/*
 * Builds, serializes and reads back the record of what happened to one merchant. The two factories
 * fill the failed and invalid cases, and callers set the remaining fields by hand. toJson writes
 * the object that --json prints and fromJson accepts that same shape again. describe gives the
 * one-line text form for standard error. ok() is true only for the done status.
 */
#include "cli/MerchantOutcome.h"

#include "app/SafeText.h"
#include "cert/ErrorUtil.h"

#include <QJsonDocument>
#include <QJsonParseError>

const char* const MerchantOutcome::kDone = "done";
const char* const MerchantOutcome::kManual = "manual";
const char* const MerchantOutcome::kFailed = "failed";
const char* const MerchantOutcome::kInvalid = "invalid";
const char* const MerchantOutcome::kSkipped = "skipped";
const char* const MerchantOutcome::kInterrupted = "interrupted";

// The message is the program's text for the code, with any detail added in parentheses; for
// example a detail of "a.pem: cannot be read" gives "<text for code> (a.pem: cannot be read)".
MerchantOutcome MerchantOutcome::failure(const QString& mchId, int code, const QString& detail)
{
    MerchantOutcome o;
    o.mchId = mchId;
    o.status = QLatin1String(kFailed);
    o.code = code;
    o.message = ErrorUtil::errorMessage(code);
    if (!detail.isEmpty())
        o.message += QStringLiteral(" (") + detail + QLatin1Char(')');
    return o;
}

// No code is set, so code stays 0 and describe shows only the message.
MerchantOutcome MerchantOutcome::invalid(const QString& mchId, const QString& message)
{
    MerchantOutcome o;
    o.mchId = mchId;
    o.status = QLatin1String(kInvalid);
    o.message = message;
    return o;
}

bool MerchantOutcome::ok() const
{
    return status == QLatin1String(kDone);
}

QJsonObject MerchantOutcome::toJson() const
{
    QJsonObject o;
    o.insert(QStringLiteral("mch_id"), mchId);
    o.insert(QStringLiteral("status"), status);
    // The four leading members are written even when empty or 0, so a reader can count on them;
    // the members below appear only when they carry something.
    o.insert(QStringLiteral("code"), code);
    o.insert(QStringLiteral("message"), message);
    if (!archive.isEmpty())
        o.insert(QStringLiteral("archive"), archive);
    if (!csr.isEmpty())
        o.insert(QStringLiteral("csr"), csr);
    if (line > 0)
        o.insert(QStringLiteral("line"), line);
    if (!mchName.isEmpty())
        o.insert(QStringLiteral("mch_name"), mchName);
    if (!cause.isEmpty())
        o.insert(QStringLiteral("cause"), cause);
    return o;
}

bool MerchantOutcome::fromJson(const QByteArray& text, MerchantOutcome& out)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return false;
    const QJsonObject o = doc.object();
    // Only status (a string) and code (a number) are required; every other member that is missing
    // reads back as an empty string or 0.
    if (!o.value(QStringLiteral("status")).isString() || !o.value(QStringLiteral("code")).isDouble())
        return false;
    out.mchId = o.value(QStringLiteral("mch_id")).toString();
    out.status = o.value(QStringLiteral("status")).toString();
    out.code = o.value(QStringLiteral("code")).toInt();
    out.message = o.value(QStringLiteral("message")).toString();
    out.archive = o.value(QStringLiteral("archive")).toString();
    out.csr = o.value(QStringLiteral("csr")).toString();
    out.line = o.value(QStringLiteral("line")).toInt();
    out.cause = o.value(QStringLiteral("cause")).toString();
    return true;
}

QString MerchantOutcome::describe() const
{
    QString text = (mchId.isEmpty() ? QStringLiteral("-") : mchId) + QStringLiteral(": ") + status;
    // A done outcome shows its archive path; otherwise a nonzero code takes precedence over a bare
    // message, and an outcome with neither shows just "<id>: <status>".
    if (status == QLatin1String(kDone)) {
        text += QStringLiteral(", ") + archive;
    } else if (code != 0) {
        text += QStringLiteral(", error %1: %2").arg(code).arg(message);
    } else if (!message.isEmpty()) {
        text += QStringLiteral(", ") + message;
    }
    // For a terminal: what came from the input may hold control characters.
    return SafeText::escaped(text);
}
