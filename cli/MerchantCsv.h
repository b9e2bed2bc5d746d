#pragma once

#include <QList>
#include <QString>

// The merchant list of a batch: one merchant a line, "mch_id,mch_name", UTF-8. A name may be in
// double quotes on its line (then it may hold commas, and "" stands for one quote); blanks around
// a field are dropped; empty lines are skipped; a first line "mch_id,mch_name" is a header.
class MerchantCsv
{
public:
    struct Entry
    {
        int line = 0; // 1-based
        QString mchId;
        QString mchName;
        QString problem; // why the line is unusable; empty when it is a merchant
    };

    // Files larger than this are refused whole (the list is read into memory).
    static constexpr qint64 kMaxBytes = 16 * 1024 * 1024;

    // Reads the file ("-": standard input). False with error set when it cannot be read at all; otherwise every
    // line that is not empty (or the header) gives one entry, good or bad.
    static bool read(const QString& path, QList<Entry>& entries, QString& error);
    static QList<Entry> parse(const QByteArray& data);
};
