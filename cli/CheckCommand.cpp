#include "cli/CheckCommand.h"

#include "cli/OrvelCertCommand.h"
#include "store/ArchiveSet.h"
#include "store/BundleCheck.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

constexpr int kMaxDays = 3650;
constexpr qint64 kSecondsPerDay = 24 * 60 * 60;

int usageError(const QString& message)
{
    OrvelCertCommand::writeErr(QStringLiteral("orvelcert: ") + message
                               + QStringLiteral("\nTry 'orvelcert help check'.\n"));
    return CheckCommand::kUsage;
}

// The archives a path names: the file itself, or the tool's archives in a directory.
bool archivesOf(const QString& path, QStringList& archives, QString& problem)
{
    const QFileInfo info(path);
    if (!info.exists()) {
        problem = path + QStringLiteral(": no such file or directory");
        return false;
    }
    if (!info.isDir()) {
        archives.append(path);
        return true;
    }
    const QDir dir(path);
    const QStringList names = dir.entryList({QStringLiteral("*.zip")}, QDir::Files, QDir::Name);
    int found = 0;
    for (const QString& name : names) {
        if (BundleCheck::isArchiveName(name)) {
            archives.append(dir.filePath(name));
            ++found;
        }
    }
    if (found == 0) {
        problem = path + QStringLiteral(": no certificate archives (<mch_id>_<yyyyMMdd>_cert.zip) in it");
        return false;
    }
    return true;
}

} // namespace

QString CheckCommand::usage()
{
    return QStringLiteral("Usage: orvelcert check [--days N] [--all] [--json] PATH...\n"
                          "\n"
                          "Checks certificate archives (or the archives in directories): the four entries whole,\n"
                          "the key matching the certificate, the PKCS#12 file opening with the merchant ID, and\n"
                          "the merchant ID of the name and of the certificate; then tells when each certificate\n"
                          "runs out. A merchant's newest archive in a directory (by the date in its name, then\n"
                          "the plain name after the numbered ones of its day) is the one checked; the older ones\n"
                          "are superseded. It writes nothing.\n"
                          "\n"
                          "Options:\n"
                          "  --days N   Warn about certificates that run out within N days (default %1).\n"
                          "  --all      Also list the superseded archives (they never change the exit status).\n"
                          "  --json     One JSON object per archive (JSON Lines): archive, status (ok,\n"
                          "             expiring, expired, damaged, superseded), mch_id, not_after, days_left,\n"
                          "             problem, and newest (the merchant's newest archive).\n"
                          "\n"
                          "Exit status: 0 all whole with more than N days left, 1 some run out within N days,\n"
                          "2 usage error, 4 some damaged or expired.\n")
        .arg(kDefaultDays);
}

int CheckCommand::run(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption daysOption(QStringLiteral("days"), QString(), QStringLiteral("N"));
    const QCommandLineOption allOption(QStringLiteral("all"));
    const QCommandLineOption jsonOption(QStringLiteral("json"));
    const QCommandLineOption helpOption(QStringList {QStringLiteral("h"), QStringLiteral("help")});
    parser.addOptions({daysOption, allOption, jsonOption, helpOption});
    // The program's name first, as the parser expects.
    if (!parser.parse(QStringList {QStringLiteral("orvelcert")} + arguments.mid(1)))
        return usageError(parser.errorText());
    if (parser.isSet(helpOption)) {
        OrvelCertCommand::writeOut(usage());
        return kAllGood;
    }
    int days = kDefaultDays;
    if (parser.isSet(daysOption)) {
        bool ok = false;
        days = parser.value(daysOption).toInt(&ok);
        if (!ok || days < 0 || days > kMaxDays)
            return usageError(QStringLiteral("--days must be a number from 0 to %1").arg(kMaxDays));
    }
    const bool json = parser.isSet(jsonOption);
    const QStringList paths = parser.positionalArguments();
    if (paths.isEmpty())
        return usageError(QStringLiteral("check needs at least one archive or directory"));
    QStringList archives;
    for (const QString& path : paths) {
        QString problem;
        if (!archivesOf(path, archives, problem))
            return usageError(problem);
    }

    // Per merchant its newest archive decides; the superseded ones are shown with --all only.
    QList<QPair<QString, QString>> shown; // archive, the merchant's newest
    for (const ArchiveSet::Merchant& merchant : ArchiveSet::byMerchant(archives)) {
        for (const QString& path : merchant.archives) {
            if (path == merchant.archives.first() || parser.isSet(allOption))
                shown.append({path, merchant.archives.first()});
        }
    }

    const QDateTime now = QDateTime::currentDateTimeUtc();
    int status = kAllGood;
    for (const auto& item : qAsConst(shown)) {
        const QString& path = item.first;
        const bool superseded = path != item.second;
        const BundleCheck::Report report = BundleCheck::inspect(path);
        QString word;
        qint64 daysLeft = 0;
        if (report.notAfter.isValid())
            daysLeft = now.secsTo(report.notAfter) / kSecondsPerDay;
        if (superseded) {
            word = QStringLiteral("superseded");
        } else if (!report.whole) {
            word = QStringLiteral("damaged");
            status = kSomeBroken;
        } else if (report.notAfter <= now) {
            word = QStringLiteral("expired");
            status = kSomeBroken;
        } else if (daysLeft < days) {
            word = QStringLiteral("expiring");
            if (status == kAllGood)
                status = kSomeExpiring;
        } else {
            word = QStringLiteral("ok");
        }
        const QString end = report.notAfter.isValid() ? report.notAfter.toString(Qt::ISODate) : QString();
        if (json) {
            QJsonObject o {{QStringLiteral("archive"), QFileInfo(path).absoluteFilePath()},
                           {QStringLiteral("status"), word},
                           {QStringLiteral("mch_id"), report.mchId},
                           {QStringLiteral("newest"), QFileInfo(item.second).absoluteFilePath()}};
            if (report.notAfter.isValid()) {
                o.insert(QStringLiteral("not_after"), end);
                o.insert(QStringLiteral("days_left"), daysLeft);
            }
            if (!report.problem.isEmpty())
                o.insert(QStringLiteral("problem"), report.problem);
            OrvelCertCommand::writeOut(QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact))
                                       + QLatin1Char('\n'));
            continue;
        }
        QString line = path + QStringLiteral(": ") + word;
        if (superseded)
            line += QStringLiteral(" by ") + item.second;
        if (!report.problem.isEmpty())
            line += QStringLiteral(" (") + report.problem + QLatin1Char(')');
        if (!report.mchId.isEmpty())
            line += QStringLiteral(", merchant ") + report.mchId;
        if (report.notAfter.isValid() && report.notAfter <= now)
            line += QStringLiteral(", ended ") + end;
        else if (report.notAfter.isValid())
            line += QStringLiteral(", ends %1, %2 %3 left")
                        .arg(end)
                        .arg(daysLeft)
                        .arg(daysLeft == 1 ? QStringLiteral("day") : QStringLiteral("days"));
        OrvelCertCommand::writeOut(line + QLatin1Char('\n'));
    }
    return status;
}
