#include "store/ArchiveSet.h"

#include "store/BundleCheck.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>

#include <algorithm>
#include <climits>

namespace ArchiveSet {
namespace {

// Within a day: other names of the tool, then -1, -2, ..., then the plain name.
constexpr int kOtherRank = 0;
constexpr int kPlainRank = INT_MAX;

} // namespace

Name parse(const QString& fileName)
{
    Name name;
    if (!BundleCheck::isArchiveName(fileName, &name.mchId))
        return name;
    static const QRegularExpression pattern(
        QStringLiteral("\\A[0-9]+_([0-9]{8})_cert(?:-([1-9][0-9]{0,5}))?\\.zip\\z"));
    const QRegularExpressionMatch m = pattern.match(fileName);
    const QString day = fileName.section(QLatin1Char('_'), 1, 1);
    name.day = QDate::fromString(day, QStringLiteral("yyyyMMdd"));
    if (!m.hasMatch())
        name.rank = kOtherRank;
    else if (m.captured(2).isEmpty())
        name.rank = kPlainRank;
    else
        name.rank = m.captured(2).toInt();
    return name;
}

bool olderThan(const Name& a, const Name& b)
{
    // An invalid date sorts before every real one.
    if (a.day.isValid() != b.day.isValid())
        return !a.day.isValid();
    if (a.day != b.day)
        return a.day < b.day;
    return a.rank < b.rank;
}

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
    for (const QString& name : d.entryList({QStringLiteral("*.zip")}, QDir::Files | QDir::NoSymLinks, QDir::Name)) {
        if (BundleCheck::isArchiveName(name))
            paths.append(d.filePath(name));
    }
    return true;
}

QList<Merchant> byMerchant(const QStringList& paths)
{
    QList<Merchant> merchants;
    QHash<QString, int> index; // directory and merchant -> place in merchants
    for (const QString& path : paths) {
        const QFileInfo info(path);
        const Name name = parse(info.fileName());
        if (name.mchId.isEmpty()) {
            merchants.append(Merchant {QString(), {path}});
            continue;
        }
        const QString key = info.absolutePath() + QLatin1Char('/') + name.mchId;
        const auto found = index.constFind(key);
        if (found == index.constEnd()) {
            index.insert(key, merchants.size());
            merchants.append(Merchant {name.mchId, {path}});
        } else {
            merchants[*found].archives.append(path);
        }
    }
    for (Merchant& merchant : merchants) {
        std::stable_sort(merchant.archives.begin(), merchant.archives.end(), [](const QString& a, const QString& b) {
            return olderThan(parse(QFileInfo(b).fileName()), parse(QFileInfo(a).fileName()));
        });
    }
    return merchants;
}

} // namespace ArchiveSet
