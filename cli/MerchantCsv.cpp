#include "cli/MerchantCsv.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>

namespace {

// Splits one record into fields; false with the problem when the quotes do not close.
bool splitRecord(const QString& text, QStringList& fields, QString& problem)
{
    fields.clear();
    QString field;
    bool quoted = false; // inside quotes
    bool wasQuoted = false; // this field had quotes; only blanks may follow them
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
        } else if (c == QLatin1Char('"') && field.trimmed().isEmpty() && !wasQuoted) {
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
        }
    }
    if (quoted) {
        problem = QStringLiteral("a quote is not closed");
        return false;
    }
    fields.append(wasQuoted ? field : field.trimmed());
    return true;
}

} // namespace

bool MerchantCsv::read(const QString& path, QList<Entry>& entries, QString& error)
{
    if (path == QLatin1String("-")) {
        QFile in;
        if (!in.open(stdin, QIODevice::ReadOnly)) {
            error = QStringLiteral("standard input cannot be read");
            return false;
        }
        const QByteArray data = in.read(kMaxBytes + 1);
        if (in.error() != QFileDevice::NoError) {
            error = QStringLiteral("standard input cannot be read (%1)").arg(in.errorString());
            return false;
        }
        if (data.size() > kMaxBytes) {
            error = QStringLiteral("standard input: more than %1 bytes").arg(kMaxBytes);
            return false;
        }
        entries = parse(data);
        return true;
    }
    const QFileInfo info(path);
    if (!info.exists()) {
        error = QStringLiteral("%1: no such file").arg(path);
        return false;
    }
    if (!info.isFile()) {
        error = QStringLiteral("%1: not a regular file").arg(path);
        return false;
    }
    if (info.size() > kMaxBytes) {
        error = QStringLiteral("%1: larger than %2 bytes").arg(path).arg(kMaxBytes);
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("%1: cannot be read (%2)").arg(path, file.errorString());
        return false;
    }
    const QByteArray data = file.read(kMaxBytes + 1);
    if (file.error() != QFileDevice::NoError || data.size() > kMaxBytes) {
        error = QStringLiteral("%1: cannot be read whole").arg(path);
        return false;
    }
    entries = parse(data);
    return true;
}

QList<MerchantCsv::Entry> MerchantCsv::parse(const QByteArray& data)
{
    QList<Entry> entries;
    QByteArray bytes = data;
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);

    // One record a line: a merchant name never holds a line break, and a quote left open
    // spoils its own line only.
    const QList<QByteArray> lines = bytes.split('\n');
    bool first = true;
    for (int i = 0; i < lines.size(); ++i) {
        QByteArray raw = lines.at(i);
        if (raw.endsWith('\r'))
            raw.chop(1);
        Entry entry;
        entry.line = i + 1;
        const QString text = QString::fromUtf8(raw);
        if (text.trimmed().isEmpty())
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
