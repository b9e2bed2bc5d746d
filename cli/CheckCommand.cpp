#include "cli/CheckCommand.h"

#include "app/SafeText.h"
#include "cert/CertManager.h"
#include "cli/OrvelCertCommand.h"
#include "cli/StopSignal.h"
#include "store/ArchiveSet.h"
#include "store/BundleCheck.h"
#include "store/SafeFile.h"

#include <QCommandLineParser>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

constexpr int kMaxDays = 3650;
constexpr qint64 kSecondsPerDay = 24 * 60 * 60;

// One archive to check: where it is (in the system's encoding, which need not be UTF-8) and how
// it is shown.
struct Archive
{
    QByteArray path; // as the user named it, or the directory's path and the name
    QString shown; // path for people, escaped
    QString absolute; // the absolute path for JSON, escaped
    QString name; // the file name, for the merchant and the order of its archives
};

int usageError(const QString& message)
{
    OrvelCertCommand::writeErr(QStringLiteral("orvelcert: ") + message
                               + QStringLiteral("\nTry 'orvelcert help check'.\n"));
    return CheckCommand::kUsage;
}

// A name as text: UTF-8 when it is, else one character per byte (the merchant ID and date of an
// archive name are ASCII either way).
QString nameText(const QByteArray& name)
{
    return SafeText::isValidUtf8(name) ? QString::fromUtf8(name) : QString::fromLatin1(name);
}

Archive archiveAt(const QByteArray& path, const QByteArray& absolute, const QByteArray& name)
{
    return Archive {path, SafeText::escapedBytes(path), SafeText::escapedBytes(absolute), nameText(name)};
}

// The archives a path names: the file itself (never followed if it is a link: the reader says
// so), or the tool's archives in a directory, whatever their kind (a link or a FIFO under an
// archive's name is reported, not skipped).
bool archivesOf(const QString& path, QList<Archive>& archives, QString& problem)
{
    const QByteArray native = SafeFile::encodeName(path);
    const QByteArray absolute = SafeFile::encodeName(QFileInfo(path).absoluteFilePath());
    if (SafeFile::kindOf(native, false) == SafeFile::Kind::Missing) {
        problem = SafeText::escaped(path) + QStringLiteral(": no such file or directory");
        return false;
    }
    if (SafeFile::kindOf(native, true) != SafeFile::Kind::Directory) {
        archives.append(archiveAt(native, absolute, SafeFile::encodeName(QFileInfo(path).fileName())));
        return true;
    }
    QList<QByteArray> names;
    QString why;
    if (!SafeFile::namesIn(native, names, why)) {
        problem = SafeText::escaped(path) + QStringLiteral(": ") + why;
        return false;
    }
    QByteArray prefix = native;
    while (prefix.size() > 1 && prefix.endsWith('/'))
        prefix.chop(1);
    if (!prefix.endsWith('/'))
        prefix += '/';
    const QByteArray absolutePrefix = absolute.endsWith('/') ? absolute : absolute + '/';
    int found = 0;
    for (const QByteArray& name : qAsConst(names)) {
        if (BundleCheck::isArchiveName(nameText(name))) {
            archives.append(archiveAt(prefix + name, absolutePrefix + name, name));
            ++found;
        }
    }
    if (found == 0) {
        problem = SafeText::escaped(path)
            + QStringLiteral(": no certificate archives (<mch_id>_<yyyyMMdd>_cert.zip) in it");
        return false;
    }
    return true;
}

// The order to report the archives in, per directory and merchant ID: each merchant's newest
// first (it decides the merchant's status), then its older ones; an archive of no merchant stands
// alone. Each with the place of its merchant's newest archive.
QList<QPair<int, int>> perMerchant(const QList<Archive>& archives)
{
    QStringList paths;
    for (const Archive& a : archives)
        paths.append(nameText(a.path));
    QList<QPair<int, int>> order;
    for (const ArchiveSet::Merchant& merchant : ArchiveSet::byMerchant(paths)) {
        for (const int i : merchant.archives)
            order.append({i, merchant.archives.first()});
    }
    return order;
}

} // namespace

QString CheckCommand::usage()
{
    return QStringLiteral("Usage: orvelcert check [--days N] [--all] [--json] PATH...\n"
                          "\n"
                          "Checks certificate archives (or the archives in directories): the four entries whole,\n"
                          "the key matching the certificate, the PKCS#12 file opening with the merchant ID, the\n"
                          "certificate issued by the platform's CA to the merchant ID of the name, and valid now;\n"
                          "then tells when each certificate runs out. The newest archive of each merchant ID (by\n"
                          "the date in its name, then its -N: the plain name is the newest of its day) decides\n"
                          "the merchant's status; older ones are superseded. It writes nothing.\n"
                          "\n"
                          "Options:\n"
                          "  --days N   Warn about certificates that run out within N days (default %1).\n"
                          "  --all      List superseded archives too (they never change the exit status).\n"
                          "  --json     One JSON object per archive (JSON Lines): archive, status (ok,\n"
                          "             expiring, expired, damaged, superseded), mch_id, not_after, days_left,\n"
                          "             problem, and newest (the merchant's newest archive).\n"
                          "\n"
                          "Exit status: 0 all whole with more than N days left, 1 some run out within N days,\n"
                          "2 usage error, 4 some damaged or expired, 130 interrupted.\n")
        .arg(kDefaultDays);
}

int CheckCommand::run(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption daysOption(QStringLiteral("days"), QString(), QStringLiteral("N"));
    const QCommandLineOption jsonOption(QStringLiteral("json"));
    const QCommandLineOption allOption(QStringLiteral("all"));
    const QCommandLineOption helpOption(QStringList {QStringLiteral("h"), QStringLiteral("help")});
    parser.addOptions({daysOption, jsonOption, allOption, helpOption});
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
    const bool all = parser.isSet(allOption);
    const QStringList paths = parser.positionalArguments();
    if (paths.isEmpty())
        return usageError(QStringLiteral("check needs at least one archive or directory"));
    QList<Archive> archives;
    for (const QString& path : paths) {
        QString problem;
        if (!archivesOf(path, archives, problem))
            return usageError(problem);
    }
    const QDateTime now = QDateTime::currentDateTimeUtc();
    int status = kAllGood;
    for (const auto& [i, newest] : perMerchant(archives)) {
        const bool superseded = i != newest;
        if (superseded && !all)
            continue;
        // A long run over many archives ends between two of them.
        if (StopSignal::requested()) {
            OrvelCertCommand::writeErr(QStringLiteral("orvelcert: check stopped\n"));
            return kInterrupted;
        }
        const Archive& archive = archives.at(i);
        QString nameId;
        BundleCheck::isArchiveName(archive.name, &nameId);
        BundleCheck::Report report = BundleCheck::inspectNative(archive.path, nameId);
        if (report.whole && report.notBefore > now.addSecs(CertManager::kNotBeforeSkewSeconds)) {
            report.whole = false;
            report.problem
                = QStringLiteral("the certificate is valid only from ") + report.notBefore.toString(Qt::ISODate);
        }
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
        // Everything from the archive is shown escaped: names, the certificate's CN, problems.
        const QString mchId = SafeText::escaped(report.mchId);
        const QString problem = SafeText::escaped(report.problem);
        const QString end = report.notAfter.isValid() ? report.notAfter.toString(Qt::ISODate) : QString();
        if (json) {
            QJsonObject o {{QStringLiteral("archive"), archive.absolute},
                           {QStringLiteral("status"), word},
                           {QStringLiteral("mch_id"), mchId},
                           {QStringLiteral("newest"), archives.at(newest).absolute}};
            if (report.notAfter.isValid()) {
                o.insert(QStringLiteral("not_after"), end);
                o.insert(QStringLiteral("days_left"), daysLeft);
            }
            if (!problem.isEmpty())
                o.insert(QStringLiteral("problem"), problem);
            OrvelCertCommand::writeOut(QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact))
                                       + QLatin1Char('\n'));
            continue;
        }
        QString line = archive.shown + QStringLiteral(": ") + word;
        if (superseded)
            line += QStringLiteral(" by ") + archives.at(newest).shown;
        if (!problem.isEmpty())
            line += QStringLiteral(" (") + problem + QLatin1Char(')');
        if (!mchId.isEmpty())
            line += QStringLiteral(", merchant ") + mchId;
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
