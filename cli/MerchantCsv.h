#pragma once

#include <QString>

#include <vector>

// The merchant list of a batch: one merchant a line, UTF-8, in either of two forms, told apart
// per line by its first character that is not blank:
// - CSV, "mch_id,mch_name": a name may be in double quotes on its line (then it may hold commas,
//   and "" stands for one quote); blanks around a field are dropped; a first line
//   "mch_id,mch_name" is a header.
// - JSON Lines, a line that starts with '{': one object with the strings "mch_id" and
//   "mch_name" (other members are ignored, so the batch's own --json output can be fed back;
//   its summary object is skipped).
// Empty lines are skipped. The work is linear in the size of the input.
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

    using Entries = std::vector<Entry>;

    enum ReadResult
    {
        kRead, // entries set
        kUnreadable, // error set
        kStopped, // a stop request came while standard input was read
    };

    // Files larger than this are refused whole (the list is read into memory).
    static constexpr qint64 kMaxBytes = 16 * 1024 * 1024;
    // Lists with more lines than this (blank ones not counted) are refused whole too: time and
    // memory stay bounded when the lines are tiny.
    static constexpr int kMaxLines = 1000000;

    // Reads the file ("-": standard input, given up when stop says so). Unless the list cannot
    // be read at all, every line that is not empty (or the header) gives one entry, good or bad.
    static ReadResult read(const QString& path, Entries& entries, QString& error, bool (*stop)() = nullptr);
    // Every line as above, but no more than kMaxLines + 1 entries.
    static Entries parse(const QByteArray& data);

private:
    static ReadResult parseWhole(const QByteArray& data, const QString& name, Entries& entries, QString& error);
};
