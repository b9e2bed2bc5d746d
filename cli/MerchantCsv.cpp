#include "cli/MerchantCsv.h"

#include "app/Platform.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QStringList>

#include <algorithm>
#include <cstring>

namespace {

// Splits one CSV record into fields, keeping the first two and counting all; false with the
// problem when the quotes do not close. One pass over the text: every character is looked at
// once and copied at most twice.
bool splitRecord(const QString& text, QStringList& fields, int& count, QString& problem)
{
    fields.clear();
    count = 0;
    const auto add = [&](const QString& field) {
        if (++count <= 2)
            fields.append(field);
    };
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
            add(wasQuoted ? field : field.trimmed());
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
    add(wasQuoted ? field : field.trimmed());
    return true;
}

bool isAsciiBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// Whether the bytes are well-formed UTF-8 (no overlong form, surrogate or code point above
// U+10FFFF) without a NUL.
bool isUtf8Text(const char* text, int size)
{
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    for (int i = 0; i < size;) {
        const unsigned char c = s[i];
        if (c >= 0x01 && c < 0x80) {
            ++i;
            continue;
        }
        int more = 0;
        unsigned char low = 0x80, high = 0xBF; // the second byte's range
        if (c >= 0xC2 && c <= 0xDF) {
            more = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            more = 2;
            if (c == 0xE0)
                low = 0xA0;
            else if (c == 0xED)
                high = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            more = 3;
            if (c == 0xF0)
                low = 0x90;
            else if (c == 0xF4)
                high = 0x8F;
        } else {
            return false; // NUL, a continuation byte, C0, C1 or F5..FF
        }
        if (i + more >= size)
            return false; // cut short
        if (s[i + 1] < low || s[i + 1] > high)
            return false;
        for (int k = 2; k <= more; ++k) {
            if ((s[i + k] & 0xC0) != 0x80)
                return false;
        }
        i += more + 1;
    }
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
    // A stop during the read may also end the read itself (a console's read ends at Ctrl+C).
    if (read > 0 || (stop && stop()))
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

MerchantCsv::ReadResult MerchantCsv::parseWhole(const QByteArray& data, const QString& name, Entries& entries,
                                                QString& error)
{
    // Counted on the bytes first: a list that is too long costs no entries.
    int lines = 0;
    bool blank = true;
    for (const char c : data) {
        if (c == '\n') {
            lines += blank ? 0 : 1;
            blank = true;
        } else if (!isAsciiBlank(c)) {
            blank = false;
        }
    }
    lines += blank ? 0 : 1;
    if (lines <= kMaxLines)
        entries = parse(data);
    if (lines > kMaxLines || entries.size() > size_t(kMaxLines)) {
        entries.clear();
        error = QStringLiteral("%1: more than %2 lines; split the list").arg(name).arg(kMaxLines);
        return kUnreadable;
    }
    return kRead;
}

MerchantCsv::ReadResult MerchantCsv::read(const QString& path, Entries& entries, QString& error, bool (*stop)())
{
    QByteArray data;
    if (path == QLatin1String("-")) {
        const ReadResult result = readStandardInput(data, error, stop);
        if (result != kRead)
            return result;
        return parseWhole(data, QStringLiteral("standard input"), entries, error);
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
    return parseWhole(data, path, entries, error);
}

MerchantCsv::Entries MerchantCsv::parse(const QByteArray& data)
{
    Entries entries;
    const char* const bytes = data.constData();
    const int size = data.size();
    int at = data.startsWith("\xEF\xBB\xBF") ? 3 : 0;

    // One record a line: a merchant name never holds a line break, and a quote left open
    // spoils its own line only.
    bool first = true;
    for (int lineNumber = 1; at <= size && entries.size() <= size_t(kMaxLines); ++lineNumber) {
        const char* const lineStart = bytes + at;
        const char* end = static_cast<const char*>(std::memchr(lineStart, '\n', static_cast<size_t>(size - at)));
        if (!end)
            end = bytes + size;
        at = static_cast<int>(end - bytes) + 1;
        int length = static_cast<int>(end - lineStart);
        if (length > 0 && lineStart[length - 1] == '\r')
            --length;
        // The first character that is not blank tells the line's form; blank lines are skipped.
        int lead = 0;
        while (lead < length && isAsciiBlank(lineStart[lead]))
            ++lead;
        if (lead == length)
            continue;
        const QByteArray raw = QByteArray::fromRawData(lineStart, length);
        Entry entry;
        entry.line = lineNumber;
        if (!isUtf8Text(lineStart + lead, length - lead)) {
            first = false;
            // The ID is digits in any of the usual encodings: name it when it can be read.
            const QByteArray id = raw.left(raw.indexOf(',')).trimmed();
            if (!id.isEmpty() && id.size() <= 16
                && std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; }))
                entry.mchId = QString::fromLatin1(id);
            entry.problem = QStringLiteral("not UTF-8 text; convert the file first, for example with "
                                           "iconv -f GBK -t UTF-8 (from a Chinese Windows spreadsheet)");
            entries.push_back(std::move(entry));
            continue;
        }
        const QString text = QString::fromUtf8(lineStart, length);
        // Blanks other than ASCII ones (a no-break space, an ideographic space) count as blank too.
        if (static_cast<unsigned char>(lineStart[lead]) >= 0x80 && text.trimmed().isEmpty())
            continue;
        const bool isFirst = first;
        first = false;
        if (lineStart[lead] == '{') {
            if (parseJsonRecord(raw, entry))
                entries.push_back(std::move(entry));
            continue;
        }
        QStringList fields;
        int count = 0;
        if (!splitRecord(text, fields, count, entry.problem)) {
            entries.push_back(std::move(entry));
            continue;
        }
        if (isFirst && count == 2 && fields.at(0).compare(QLatin1String("mch_id"), Qt::CaseInsensitive) == 0
            && fields.at(1).compare(QLatin1String("mch_name"), Qt::CaseInsensitive) == 0)
            continue;
        if (count != 2) {
            entry.mchId = fields.value(0);
            entry.problem = count == 1 ? QStringLiteral("expected two fields, mch_id,mch_name; found 1")
                                       : QStringLiteral("expected two fields, mch_id,mch_name; found %1").arg(count);
            entries.push_back(std::move(entry));
            continue;
        }
        entry.mchId = fields.at(0);
        entry.mchName = fields.at(1).trimmed();
        entries.push_back(std::move(entry));
    }
    return entries;
}
