#pragma once

#include <QDate>
#include <QList>
#include <QString>
#include <QStringList>

// The certificate archives of a directory, per merchant: which one is the merchant's newest (the
// one in use) and which are superseded by it. Names only: what an archive holds is for
// BundleCheck to read.
namespace ArchiveSet {

// What an archive's file name tells: "<mch_id>_<yyyyMMdd>_cert.zip", or "..._cert-N.zip" for an
// older archive of the same day that the bundle output kept under a numbered name.
struct Name
{
    QString mchId; // empty when the file name is not an archive name of the tool
    QDate day; // invalid when the name's date is not a date
    int rank = 0; // order within the day (see olderThan)
};
Name parse(const QString& fileName);

// Whether a was written before b, both of one merchant: the earlier day first; on one day the
// numbered names before the plain one, which the latest archive always takes, and among them
// the lower number first (an archive moving aside takes the first free number: -1, then -2...).
// Other names of the tool (a copy, "..._cert (1).zip") sort before the numbered ones of their day.
bool olderThan(const Name& a, const Name& b);

// The tool's archives in dir, by name: regular files (not links) whose names are archive names.
// False with problem when dir is no directory that can be read.
bool list(const QString& dir, QStringList& paths, QString& problem);

struct Merchant
{
    QString mchId; // empty for a file without an archive name: it stands alone
    QStringList archives; // the newest first
};

// The archives grouped per directory and merchant, in the order the merchants first come in
// paths; in each group the newest archive first.
QList<Merchant> byMerchant(const QStringList& paths);

} // namespace ArchiveSet
