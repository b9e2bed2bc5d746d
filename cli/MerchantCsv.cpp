#include "cli/MerchantCsv.h"

#include "app/Platform.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QStringList>

#include <algorithm>

namespace {

// Splits one CSV record into fields; false with the problem when the quotes do not close. One
// pass over the text: every character is looked at once and copied at most twice.
bool splitRecord(const QString& text, QStringList& fields, QString& problem)
{
    fields.clear();
    QString field;
    bool quoted = false; // inside quotes
    bool wasQuoted = false; // this field had quotes; only blanks may follow them
    bool blank = true; // the field so far is blanks only (a quote may still open it)
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (quoted) {
            if (c == QLatin1Char('"')) {
                if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('"')) {
                    field.append(c);
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                field.append(c);
            }
        } else if (c == QLatin1Char(',')) {
            fields.append(wasQuoted ? field : field.trimmed());
            field.clear();
            wasQuoted = false;
            blank = true;
        } else if (c == QLatin1Char('"') && blank && !wasQuoted) {
            field.clear();
            quoted = true;
            wasQuoted = true;
        } else if (wasQuoted) {
            if (!c.isSpace()) {
                problem = QStringLiteral("text after a closing quote");
                return false;
            }
        } else {
            field.append(c);
            if (!c.isSpace())
                blank = false;
        }
    }
    if (quoted) {
        problem = QStringLiteral("a quote is not closed");
        return false;
    }
    fields.append(wasQuoted ? field : field.trimmed());
    return true;
}

// One JSON Lines record into entry; false when it is the summary of a batch's output (no merchant).
bool parseJsonRecord(const QByteArray& raw, MerchantCsv::Entry& entry)
{
    QJsonParseError error {};
    const QJsonDocument doc = QJsonDocument::fromJson(raw, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        entry.problem = error.error != QJsonParseError::NoError
            ? QStringLiteral("not a JSON object (%1 at byte %2)").arg(error.errorString()).arg(error.offset)
            : QStringLiteral("not a JSON object");
        return true;
    }
    const QJsonObject o = doc.object();
    if (o.size() == 1 && o.contains(QStringLiteral("summary")))
        return false;
    const QJsonValue id = o.value(QStringLiteral("mch_id"));
    const QJsonValue name = o.value(QStringLiteral("mch_name"));
    if (id.isString())
        entry.mchId = id.toString().trimmed();
    if (!id.isString())
        entry.problem = id.isUndefined() ? QStringLiteral("no \"mch_id\" in the object")
                                         : QStringLiteral("\"mch_id\" must be a string");
    else if (!name.isString())
        entry.problem = name.isUndefined() ? QStringLiteral("no \"mch_name\" in the object")
                                           : QStringLiteral("\"mch_name\" must be a string");
    else
        entry.mchName = name.toString().trimmed();
    return true;
}

MerchantCsv::ReadResult readStandardInput(QByteArray& data, QString& error, bool (*stop)())
{
    const int read = Platform::readStandardInput(data, MerchantCsv::kMaxBytes, stop);
    if (read > 0)
        return MerchantCsv::kStopped;
    if (read < 0) {
        error = QStringLiteral("standard input cannot be read");
        return MerchantCsv::kUnreadable;
    }
    if (data.size() > MerchantCsv::kMaxBytes) {
        error = QStringLiteral("standard input: more than %1 bytes").arg(MerchantCsv::kMaxBytes);
        return MerchantCsv::kUnreadable;
    }
    return MerchantCsv::kRead;
}

} // namespace

MerchantCsv::ReadResult MerchantCsv::read(const QString& path, QList<Entry>& entries, QString& error, bool (*stop)())
{
    QByteArray data;
    if (path == QLatin1String("-")) {
        const ReadResult result = readStandardInput(data, error, stop);
        if (result != kRead)
            return result;
        entries = parse(data);
        return kRead;
    }
    const QFileInfo info(path);
    if (!info.exists()) {
        error = QStringLiteral("%1: no such file").arg(path);
        return kUnreadable;
    }
    if (!info.isFile()) {
        error = QStringLiteral("%1: not a regular file").arg(path);
        return kUnreadable;
    }
    if (info.size() > kMaxBytes) {
        error = QStringLiteral("%1: larger than %2 bytes").arg(path).arg(kMaxBytes);
        return kUnreadable;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("%1: cannot be read (%2)").arg(path, file.errorString());
        return kUnreadable;
    }
    data = file.read(kMaxBytes + 1);
    if (file.error() != QFileDevice::NoError || data.size() > kMaxBytes) {
        error = QStringLiteral("%1: cannot be read whole").arg(path);
        return kUnreadable;
    }
    entries = parse(data);
    return kRead;
}

QList<MerchantCsv::Entry> MerchantCsv::parse(const QByteArray& data)
{
    QList<Entry> entries;
    int at = data.startsWith("\xEF\xBB\xBF") ? 3 : 0;

    // One record a line: a merchant name never holds a line break, and a quote left open
    // spoils its own line only.
    bool first = true;
    for (int lineNumber = 1; at <= data.size(); ++lineNumber) {
        int end = data.indexOf('\n', at);
        if (end < 0)
            end = data.size();
        QByteArray raw = data.mid(at, end - at);
        at = end + 1;
        if (raw.endsWith('\r'))
            raw.chop(1);
        Entry entry;
        entry.line = lineNumber;
        const QString text = QString::fromUtf8(raw);
        const QString trimmed = text.trimmed();
        if (trimmed.isEmpty())
            continue;
        const bool isFirst = first;
        first = false;
        // Valid UTF-8 comes back the same; a broken sequence (one cut at the end of the line
        // too) does not.
        if (text.toUtf8() != raw || text.contains(QChar(0))) {
            // The ID is digits in any of the usual encodings: name it when it can be read.
            const QByteArray id = raw.left(raw.indexOf(',')).trimmed();
            if (!id.isEmpty() && id.size() <= 16
                && std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; }))
                entry.mchId = QString::fromLatin1(id);
            entry.problem = QStringLiteral("not UTF-8 text; convert the file first, for example with "
                                           "iconv -f GBK -t UTF-8 (from a Chinese Windows spreadsheet)");
            entries.append(entry);
            continue;
        }
        if (trimmed.startsWith(QLatin1Char('{'))) {
            if (parseJsonRecord(raw, entry))
                entries.append(entry);
            continue;
        }
        QStringList fields;
        if (!splitRecord(text, fields, entry.problem)) {
            entries.append(entry);
            continue;
        }
        if (isFirst && fields.size() == 2 && fields.at(0).compare(QLatin1String("mch_id"), Qt::CaseInsensitive) == 0
            && fields.at(1).compare(QLatin1String("mch_name"), Qt::CaseInsensitive) == 0)
            continue;
        if (fields.size() != 2) {
            entry.mchId = fields.value(0);
            entry.problem = QStringLiteral("expected two fields, mch_id,mch_name; found %1").arg(fields.size());
            entries.append(entry);
            continue;
        }
        entry.mchId = fields.at(0);
        entry.mchName = fields.at(1).trimmed();
        entries.append(entry);
    }
    return entries;
}
