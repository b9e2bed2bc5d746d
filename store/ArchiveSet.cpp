/*
 * Finds a directory's certificate archives by file name and groups them per directory and
 * merchant, newest first. list fills the path list whose positions byMerchant then uses; which
 * archive is newer comes only from BundleCheck's reading of the names.
 */
#include "store/ArchiveSet.h"

#include "store/BundleCheck.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>

#include <algorithm>

namespace ArchiveSet {
bool list(const QString& dir, QStringList& paths, QString& problem)
{
    const QFileInfo info(dir);
    if (!info.isDir()) {
        problem = dir + (info.exists() ? QStringLiteral(": not a directory") : QStringLiteral(": no such directory"));
        return false;
    }
    if (!info.isReadable()) {
        problem = dir + QStringLiteral(": cannot be read");
        return false;
    }
    const QDir d(dir);
    // Sorted by name, so paths get a fixed order; matches are appended to whatever paths already
    // held.
    for (const QString& name : d.entryList({QStringLiteral("*.zip")}, QDir::Files | QDir::NoSymLinks, QDir::Name)) {
        if (BundleCheck::isArchiveName(name))
            paths.append(d.filePath(name));
    }
    return true;
}

QList<Merchant> byMerchant(const QStringList& paths)
{
    QList<Merchant> merchants;
    QList<BundleCheck::ArchiveAge> ages;
    QHash<QString, int> index; // directory and merchant -> place in merchants
    for (int i = 0; i < paths.size(); ++i) {
        const QFileInfo info(paths.at(i));
        BundleCheck::ArchiveAge age;
        const bool named = BundleCheck::archiveAge(info.fileName(), age);
        ages.append(age);
        if (!named) {
            // A file with no readable name gets a group of its own and is never merged; its
            // unparsed age still takes a slot, so ages stays aligned with paths.
            merchants.append(Merchant {QString(), {i}});
            continue;
        }
        // The directory is part of the key, so one merchant's archives in two directories make two
        // groups.
        const QString key = info.absolutePath() + QLatin1Char('/') + age.mchId;
        const auto found = index.constFind(key);
        if (found == index.constEnd()) {
            index.insert(key, merchants.size());
            merchants.append(Merchant {age.mchId, {i}});
        } else {
            merchants[*found].archives.append(i);
        }
    }
    for (Merchant& merchant : merchants) {
        // The arguments are swapped, so the newest comes first; the sort is stable, so equal ages
        // keep their order in paths.
        std::stable_sort(merchant.archives.begin(), merchant.archives.end(),
                         [&ages](int a, int b) { return BundleCheck::olderThan(ages.at(b), ages.at(a)); });
    }
    return merchants;
}

} // namespace ArchiveSet
