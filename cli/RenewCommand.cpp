/*
 * Implements the renew command: it lists a directory's archives, groups them by merchant and
 * inspects each merchant's newest archive to decide whether its certificate is due. dueIn builds
 * the Due list that both paths share. With --dry-run, listDue only prints that list. Otherwise
 * each due merchant becomes a batch entry for BatchRunner, which makes the requests and the
 * reports. Before the runner starts, dropArchivedKeyRecord removes a kept record whose key is
 * already archived, so that the renewal makes a new key. An optional deploy hook runs from the
 * runner's beforeReport callback for each merchant that came out ok.
 */
#include "cli/RenewCommand.h"

#include "app/Logger.h"
#include "app/SafeText.h"
#include "cert/OsslPtr.h"
#include "cli/BatchRunner.h"
#include "cli/DeployHook.h"
#include "cli/OrvelCertCommand.h"
#include "store/ArchiveSet.h"
#include "store/BundleCheck.h"
#include "store/RecordStore.h"

#include <QCommandLineParser>
#include <QDateTime>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

namespace {

// Upper bound of --days, checked in run (about ten years).
constexpr int kMaxDays = 3650;
constexpr qint64 kSecondsPerDay = 24 * 60 * 60;

// A merchant whose newest archive is due: its certificate has ended or runs out soon, or the
// archive is damaged (then it is reported, not renewed).
struct Due
{
    QString mchId;
    QString name; // the certificate's subject OU: the name it was requested under
    QString archive; // the newest archive, absolute
    QStringList archives; // all the merchant's archives in the directory
    QDateTime notAfter;
    // Whole days left, from integer division, so it is truncated toward zero. It stays 0 when
    // notAfter is invalid.
    qint64 daysLeft = 0;
    QString problem; // why it cannot be renewed here
    // Set only when BundleCheck does not report the archive whole; statusOf then says damaged,
    // whatever the dates are.
    bool damaged = false;
};

// Same form as the main command's usage errors, but the hint points to renew's own help; the
// result is always kExitUsage.
int usageError(const QString& message)
{
    OrvelCertCommand::writeErr(QStringLiteral("orvelcert: ") + SafeText::escaped(message)
                               + QStringLiteral("\nTry 'orvelcert help renew'.\n"));
    return OrvelCertCommand::kExitUsage;
}

void writeJson(const QJsonObject& object)
{
    // The compact form keeps each object on one line, so standard output is JSON Lines.
    OrvelCertCommand::writeOut(QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact))
                               + QLatin1Char('\n'));
}

X509Ptr readCert(const QByteArray& pem)
{
    // A buffer that cannot be made or PEM that does not parse gives a null certificate.
    BioPtr bio(BIO_new_mem_buf(pem.constData(), pem.size()));
    X509Ptr cert(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    // Empties OpenSSL's per-thread error queue, so a failed parse leaves no stale error for later
    // OpenSSL calls.
    ERR_clear_error();
    return cert;
}

// The merchant name the certificate was requested under, as import reads it: the subject's OU.
QString requestedName(X509* cert)
{
    X509_NAME* subject = X509_get_subject_name(cert);
    // Only the first OU entry counts: a search from index -1 starts at the beginning. A subject
    // with no OU gives an empty name.
    const int index = X509_NAME_get_index_by_NID(subject, NID_organizationalUnitName, -1);
    if (index < 0)
        return QString();
    unsigned char* utf8 = nullptr;
    // ASN1_STRING_to_UTF8 allocates the converted text, which is freed below; a negative length
    // means the conversion failed.
    const int len = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index)));
    if (len < 0) {
        ERR_clear_error();
        return QString();
    }
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(utf8), len);
    OPENSSL_free(utf8);
    return text;
}

// The merchants of dir whose newest archive is due within days.
QList<Due> dueIn(const QStringList& paths, int days, int& merchants)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QList<Due> due;
    const QList<ArchiveSet::Merchant> groups = ArchiveSet::byMerchant(paths);
    // Counts every merchant group, due or not, for the summaries.
    merchants = groups.size();
    for (const ArchiveSet::Merchant& group : groups) {
        Due item;
        item.mchId = group.mchId;
        for (const int i : group.archives)
            item.archives.append(paths.at(i));
        // The group's first archive is the one treated as newest and inspected.
        item.archive = QFileInfo(item.archives.first()).absoluteFilePath();
        const BundleCheck::Report report = BundleCheck::inspect(item.archives.first());
        item.notAfter = report.notAfter;
        // For example, notAfter 36 hours ahead gives 129600 / 86400 = 1 day; 20 hours gives 0; 30
        // hours in the past gives -1.
        if (report.notAfter.isValid())
            item.daysLeft = now.secsTo(report.notAfter) / kSecondsPerDay;
        if (const X509Ptr cert = readCert(report.certPem))
            item.name = requestedName(cert.get()).trimmed();
        // Damage is checked first, so a damaged newest archive is listed even when its dates are
        // not due.
        if (!report.whole) {
            item.damaged = true;
            item.problem = QStringLiteral("its newest archive %1 is damaged (%2); renew it with request")
                               .arg(item.archive, report.problem);
        } else if (report.notAfter > now && item.daysLeft >= days) {
            continue;
        } else if (item.name.isEmpty()) {
            item.problem = QStringLiteral("the certificate in %1 names no merchant name (OU); renew it with request")
                               .arg(item.archive);
        }
        due.append(item);
    }
    return due;
}

// A record kept for the merchant makes the request reuse its key. A record whose key is one of
// the merchant's archived keys is left over (the archive holds that key): it goes, so that the
// renewal gets a new key. Any other record holds a request still open (a renewal that went the
// manual way): its key is new to the archives, and reusing it keeps that request good.
void dropArchivedKeyRecord(const Due& item)
{
    std::string id = item.mchId.toStdString();
    const std::string name = item.name.toStdString();
    if (!RecordStore::exists(id, name))
        return;
    PKeyPtr kept;
    if (RecordStore::recoverKeyPair(id, name, kept) != 0 || !kept)
        return; // the request reports what is wrong with it
    // Every archive of the merchant is compared, not only the newest, since any archived key
    // counts as already used.
    for (const QString& archive : item.archives) {
        const X509Ptr cert = readCert(BundleCheck::inspect(archive).certPem);
        // EVP_PKEY_eq returns 1 only for equal keys; any other result leaves the record in place.
        if (cert && EVP_PKEY_eq(X509_get0_pubkey(cert.get()), kept.get()) == 1) {
            Logger::instance()->log("the record of merchant %s holds the key of %s: removed, for a new key", id.c_str(),
                                    qUtf8Printable(archive));
            RecordStore::remove(id, name);
            break;
        }
    }
    // Clears the errors queued by the parses and comparisons above.
    ERR_clear_error();
}

QString statusOf(const Due& item)
{
    // Damage comes first. Otherwise an end at or before now is expired, and a later end is
    // expiring.
    if (item.damaged)
        return QStringLiteral("damaged");
    return item.notAfter <= QDateTime::currentDateTimeUtc() ? QStringLiteral("expired") : QStringLiteral("expiring");
}

// Prints the due list for --dry-run without touching records; it returns kExitDone even when some
// merchants are damaged.
int listDue(const QList<Due>& due, int merchants, int days, bool json)
{
    for (const Due& item : due) {
        if (json) {
            QJsonObject o {{QStringLiteral("mch_id"), item.mchId},
                           {QStringLiteral("name"), item.name},
                           {QStringLiteral("status"), statusOf(item)},
                           {QStringLiteral("archive"), item.archive}};
            // not_after and days_left appear only when the archive gave a valid end date; problem
            // appears only when one is set.
            if (item.notAfter.isValid()) {
                o.insert(QStringLiteral("not_after"), item.notAfter.toString(Qt::ISODate));
                o.insert(QStringLiteral("days_left"), item.daysLeft);
            }
            if (!item.problem.isEmpty())
                o.insert(QStringLiteral("problem"), item.problem);
            writeJson(o);
            continue;
        }
        // Text form: mch_id and status, then either the problem or the name, end, days left and
        // archive. The whole line is escaped before it is written.
        QString line = item.mchId + QStringLiteral(" ") + statusOf(item);
        if (!item.problem.isEmpty())
            line += QStringLiteral(": ") + item.problem;
        else
            line += QStringLiteral(" (%1, ends %2, %3 days left): %4")
                        .arg(item.name, item.notAfter.toString(Qt::ISODate))
                        .arg(item.daysLeft)
                        .arg(item.archive);
        OrvelCertCommand::writeOut(SafeText::escaped(line) + QLatin1Char('\n'));
    }
    if (json) {
        const QJsonObject summary {{QStringLiteral("merchants"), merchants},
                                   {QStringLiteral("due"), due.size()},
                                   {QStringLiteral("exit_status"), OrvelCertCommand::kExitDone}};
        writeJson(QJsonObject {{QStringLiteral("summary"), summary}});
    }
    // The count goes to standard error, so standard output holds only the list.
    OrvelCertCommand::writeErr(QStringLiteral("orvelcert: %1 of %2 merchants due (certificates that end within %3 "
                                              "days); dry run: nothing done\n")
                                   .arg(due.size())
                                   .arg(merchants)
                                   .arg(days));
    return OrvelCertCommand::kExitDone;
}

} // namespace

QString RenewCommand::usage()
{
    // %1 and %2 are filled from kDefaultDays and the hook's default timeout, so the help text
    // follows the constants.
    return QStringLiteral(
               "Usage: orvelcert renew --dir DIR [--days N] [--deploy-hook CMD] [--dry-run] [--jobs N] [--json]\n"
               "\n"
               "Renews the certificates in DIR that have ended or end within N days: for each merchant its\n"
               "newest archive counts (as with check). A due merchant gets a new key (never the old one), a\n"
               "new request and the certificate from the platform, under the name its certificate was\n"
               "requested with, in a new archive beside the old one, which stays. The merchants are done\n"
               "as batch does them: one progress line each and a summary on standard error, the same\n"
               "JSON Lines and exit status. When the platform cannot be reached, the request strings are\n"
               "given for the manual way and the exit status is 3.\n"
               "\n"
               "Options:\n"
               "  --dir DIR            The certificate directory.\n"
               "  --days N             Renew certificates that end within N days (default %1).\n"
               "  --deploy-hook CMD    Run CMD once for each merchant renewed, with ORVELCERT_MCH_ID,\n"
               "                       ORVELCERT_ARCHIVE (the new archive) and ORVELCERT_DIR in its\n"
               "                       environment. CMD is split into words as a shell would, with quotes,\n"
               "                       but no shell runs it (write sh -c '...' for one). Its output goes to\n"
               "                       standard error. A hook that fails makes the merchant failed (its\n"
               "                       archive stays) and the exit status 1. An empty CMD: no hook.\n"
               "  --hook-timeout S     Stop a hook that runs longer than S seconds (default %2).\n"
               "  --dry-run            List the merchants that are due; change nothing.\n"
               "  --jobs N             Merchants at a time (default: the number of cores).\n"
               "  --json               JSON Lines as batch (with --dry-run: mch_id, name, status expired,\n"
               "                       expiring or damaged, archive, not_after, days_left; then a summary).\n"
               "\n"
               "Exit status: 0 all due merchants renewed (or none due), 1 some failed (a damaged newest\n"
               "archive, a failed hook), 2 usage error, 3 some to be fetched by hand, 130 interrupted.\n")
        .arg(kDefaultDays)
        .arg(DeployHook::kDefaultTimeoutSeconds);
}

int RenewCommand::run(const QStringList& arguments)
{
    QCommandLineParser parser;
    // With long-option mode a single dash takes a whole word, so -dir is read as --dir.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption dirOption(QStringLiteral("dir"), QString(), QStringLiteral("DIR"));
    const QCommandLineOption daysOption(QStringLiteral("days"), QString(), QStringLiteral("N"));
    const QCommandLineOption hookOption(QStringLiteral("deploy-hook"), QString(), QStringLiteral("CMD"));
    const QCommandLineOption hookTimeoutOption(QStringLiteral("hook-timeout"), QString(), QStringLiteral("S"));
    const QCommandLineOption dryRunOption(QStringLiteral("dry-run"));
    const QCommandLineOption jobsOption(QStringLiteral("jobs"), QString(), QStringLiteral("N"));
    const QCommandLineOption jsonOption(QStringLiteral("json"));
    const QCommandLineOption verboseOption(QStringLiteral("verbose"));
    const QCommandLineOption helpOption(QStringList {QStringLiteral("h"), QStringLiteral("help")});
    parser.addOptions({dirOption, daysOption, hookOption, hookTimeoutOption, dryRunOption, jobsOption, jsonOption,
                       verboseOption, helpOption});
    // parse skips its first element as the program name, so the first argument is replaced with
    // one.
    if (!parser.parse(QStringList {QStringLiteral("orvelcert")} + arguments.mid(1)))
        return usageError(parser.errorText());
    if (parser.isSet(helpOption)) {
        OrvelCertCommand::writeOut(usage());
        return OrvelCertCommand::kExitDone;
    }
    if (!parser.positionalArguments().isEmpty())
        return usageError(QStringLiteral("unexpected argument: ") + parser.positionalArguments().first());
    // value() returns only the last of repeated values, so a repeated option that takes a value is
    // refused instead of one value being silently used.
    for (const QCommandLineOption* option : {&dirOption, &daysOption, &hookOption, &hookTimeoutOption, &jobsOption}) {
        if (parser.values(*option).size() > 1)
            return usageError(QStringLiteral("--%1 given more than once").arg(option->names().first()));
    }
    const QString dir = parser.value(dirOption);
    if (dir.isEmpty())
        return usageError(QStringLiteral("renew needs --dir"));
    // A number from low to high, or the default when the option is not given.
    const auto number = [&parser](const QCommandLineOption& option, int low, int high, int& value) {
        if (!parser.isSet(option))
            return true;
        bool ok = false;
        value = parser.value(option).toInt(&ok);
        // A value that is not a number or is out of range fails: --days 3651 or --days x is a
        // usage error.
        return ok && value >= low && value <= high;
    };
    int days = kDefaultDays;
    if (!number(daysOption, 0, kMaxDays, days))
        return usageError(QStringLiteral("--days must be a number from 0 to %1").arg(kMaxDays));
    int hookTimeout = DeployHook::kDefaultTimeoutSeconds;
    if (!number(hookTimeoutOption, 1, DeployHook::kMaxTimeoutSeconds, hookTimeout))
        return usageError(QStringLiteral("--hook-timeout must be a number of seconds from 1 to %1")
                              .arg(DeployHook::kMaxTimeoutSeconds));
    // Stays 0 when --jobs is not given and is handed to the runner as it is.
    int jobs = 0;
    if (!number(jobsOption, 1, BatchRunner::kMaxJobs, jobs))
        return usageError(QStringLiteral("--jobs must be a number from 1 to %1").arg(BatchRunner::kMaxJobs));
    QStringList hook;
    // An empty or blank CMD means no hook, as the usage says. Otherwise CMD is split into words,
    // and a split error is a usage error.
    if (!parser.value(hookOption).trimmed().isEmpty()) {
        QString problem;
        if (!DeployHook::split(parser.value(hookOption), hook, problem))
            return usageError(problem);
    }
    const bool json = parser.isSet(jsonOption);
    const bool dryRun = parser.isSet(dryRunOption);

    QStringList paths;
    QString problem;
    // A directory that cannot be listed is refused as a usage error before any work is done.
    if (!ArchiveSet::list(dir, paths, problem))
        return usageError(problem);
    int merchants = 0;
    const QList<Due> due = dueIn(paths, days, merchants);
    // A dry run returns before the log is set up, so it writes no log.
    if (dryRun)
        return listDue(due, merchants, days, json);

    Logger::instance()->echo = parser.isSet(verboseOption);
    Logger::instance()->init("orvelcert.log");
    if (due.isEmpty()) {
        Logger::instance()->log("renew %s: none of %d merchants due", qUtf8Printable(dir), merchants);
        if (json) {
            // With nothing due, every count in the JSON summary is zero, exit_status included.
            QJsonObject summary;
            for (const char* key : {"merchants", "done", "manual", "failed", "skipped", "interrupted", "exit_status"})
                summary.insert(QLatin1String(key), 0);
            writeJson(QJsonObject {{QStringLiteral("summary"), summary}});
        }
        // For example, 1 gives "1 merchant" and 3 gives "3 merchants".
        OrvelCertCommand::writeErr(QStringLiteral("orvelcert: nothing to renew: %1 %2, none ends within %3 days\n")
                                       .arg(merchants)
                                       .arg(merchants == 1 ? QStringLiteral("merchant") : QStringLiteral("merchants"))
                                       .arg(days));
        return OrvelCertCommand::kExitDone;
    }

    BatchRunner::Options options;
    options.dir = dir;
    options.jobs = jobs;
    options.json = json;
    for (const Due& item : due) {
        MerchantCsv::Entry entry;
        // Entries are numbered 1, 2, ... in the order of the due list, in the line field that
        // batch entries carry.
        entry.line = int(options.merchants.size()) + 1;
        entry.mchId = item.mchId;
        entry.mchName = item.name;
        // A damaged archive or a missing OU travels as the entry's problem, so the runner reports
        // that merchant instead of renewing it.
        entry.problem = item.problem;
        // Only entries that will be renewed lose a left-over record. This happens before the
        // runner starts, so their requests make new keys.
        if (entry.problem.isEmpty())
            dropArchivedKeyRecord(item);
        Logger::instance()->log("renew %s: merchant %s, %s, newest archive %s", qUtf8Printable(dir),
                                qUtf8Printable(item.mchId), qUtf8Printable(statusOf(item)),
                                qUtf8Printable(item.archive));
        options.merchants.push_back(entry);
    }
    OrvelCertCommand::writeErr(QStringLiteral("orvelcert: %1 of %2 merchants due (certificates that end within %3 "
                                              "days)\n")
                                   .arg(due.size())
                                   .arg(merchants)
                                   .arg(days));
    // The hook gets an absolute directory, whatever its own working directory is.
    const QString absoluteDir = QFileInfo(dir).absoluteFilePath();
    if (!hook.isEmpty()) {
        // The lambda holds hook and absoluteDir by reference; both live until runner.run() returns
        // below.
        options.beforeReport = [&hook, &absoluteDir, hookTimeout](MerchantOutcome& outcome) {
            // Only outcomes that are ok run the hook; all others are reported unchanged.
            if (!outcome.ok())
                return;
            // The hook sees the program's own environment plus the three ORVELCERT_ variables.
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QStringLiteral("ORVELCERT_MCH_ID"), outcome.mchId);
            environment.insert(QStringLiteral("ORVELCERT_ARCHIVE"), outcome.archive);
            environment.insert(QStringLiteral("ORVELCERT_DIR"), absoluteDir);
            QString why;
            if (DeployHook::run(hook, environment, hookTimeout, why)) {
                Logger::instance()->log("deploy hook done for merchant %s", qUtf8Printable(outcome.mchId));
                // On success the message is extended and the status stays as the runner set it.
                outcome.message += QStringLiteral("; deploy hook done");
                return;
            }
            Logger::instance()->log("deploy hook failed for merchant %s: %s", qUtf8Printable(outcome.mchId),
                                    qUtf8Printable(why));
            // The archive stays: the certificate has been issued for its key.
            outcome.status = QLatin1String(MerchantOutcome::kFailed);
            outcome.message = QStringLiteral("certificate archive %1 written, but the deploy hook failed: %2")
                                  .arg(outcome.archive, why);
        };
    }
    BatchRunner runner(options);
    // The runner's exit status becomes the command's exit status.
    return runner.run();
}
