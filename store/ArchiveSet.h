#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// The certificate archives of a directory, per merchant: which one is the merchant's newest (the
// one in use) and which are superseded by it. Names only: what an archive holds is for
// BundleCheck to read.
namespace ArchiveSet {

// The tool's archives in dir, by name: regular files (not links) whose names are archive names.
// False with problem when dir is no directory that can be read.
bool list(const QString& dir, QStringList& paths, QString& problem);

struct Merchant
{
    QString mchId; // empty for a file without an archive name: it stands alone
    QList<int> archives; // places in paths, the newest first (by BundleCheck::olderThan)
};

// The archives grouped per directory and merchant, in the order the merchants first come in
// paths; in each group the newest archive first.
QList<Merchant> byMerchant(const QStringList& paths);

} // namespace ArchiveSet
