/*
 * Implements the program's command line. run() first pulls --verbose and --quiet from anywhere on
 * the line, sends check, renew and help to their own handlers, then parses the rest with one
 * QCommandLineParser, checks which options each command may take, and dispatches to request, csr,
 * import or the batch runner. The single-merchant commands share readMerchant for the ID, name and
 * directory, the CertManager singleton and the CertFlow steps for the key, request string and
 * archive, and finish() to print the outcome and turn its status into the exit status. All output
 * goes through the static writers, and the quiet flag set in setUpOutput silences only the
 * informational lines. With --merchant-on-stdin, request takes its merchant as JSON from standard
 * input before the usual checks.
 */
#include "cli/OrvelCertCommand.h"

#include "BuildConfig.h"
#include "app/Logger.h"
#include "app/Platform.h"
#include "app/SafeText.h"
#include "app/UiText.h"
#include "cert/CertManager.h"
#include "cert/ErrorUtil.h"
#include "cli/BatchRunner.h"
#include "cli/CheckCommand.h"
#include "cli/ConsoleOutput.h"
#include "cli/RenewCommand.h"
#include "cli/StopSignal.h"
#include "flow/CertFlow.h"
#include "flow/InputChecks.h"
#include "net/HXNetWorker.h"
#include "net/PlatformTrust.h"
#include "net/Reports.h"
#include "store/BundleCheck.h"
#include "store/RecordStore.h"
#include "store/SafeFile.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QVector>
#include <algorithm>
#include <cstdio>

namespace {

// A certificate file is read up to one byte past this limit, so a larger file can be recognized
// and refused.
constexpr qint64 kMaxCertBytes = 1024 * 1024;
// A merchant given on standard input: an ID and a name of at most 64 characters, far below this.
constexpr qint64 kMaxMerchantBytes = 64 * 1024;

// The usage of each command, for "help COMMAND" and "COMMAND --help"; the program's usage lists
// them all.
const char* const kRequestUsage = R"(  request --mch-id ID --name NAME --dir DIR [--csr-out FILE] [--json]
      Make (or reuse) the merchant's key and request string, fetch the issued certificate
      from the platform and write <ID>_<yyyyMMdd>_cert.zip into DIR (made, 0700, when only
      its parent exists). When no certificate comes back (no answer within 5 s, or a
      failure, named with its cause), the request string goes to standard output (or FILE)
      and the exit status is 3: issue it on the merchant platform, then run "import".
)";
const char* const kCsrUsage = R"(  csr --mch-id ID --name NAME [--out FILE] [--json]
      Print the request string only (the key is kept for "import").
)";
const char* const kImportUsage = R"(  import --mch-id ID --name NAME --dir DIR --cert FILE|- [--json]
      Turn the issued certificate (a file, or - for standard input) into the archive, with
      the key kept by "request" or "csr" for this ID and name. When DIR already holds the
      archive of this certificate, says so and exits 0.
)";
const char* const kBatchUsage = R"(  batch --file FILE|- --dir DIR [--jobs N] [--json]
      One merchant a line, "mch_id,mch_name" (UTF-8; a quoted name may hold commas; a
      header line is allowed; - reads standard input), each done as "request" does, N at
      a time (default: the number of cores). One progress line per merchant and a summary
      on standard error; with --json one object per merchant and a last {"summary": ...}
      object. A repeated merchant is skipped; bad lines never stop the others.
)";
const char* const kCheckLine = R"(  check [--days N] [--all] [--json] PATH...
      Check certificate archives (or directories of them) and tell when each merchant's
      newest certificate runs out; see "orvelcert help check".
  renew --dir DIR [--days N] [--deploy-hook CMD] [--dry-run] [--jobs N] [--json]
      Renew the certificates of DIR that end within N days (default 30), each with a new
      key, and run the hook for each; see "orvelcert help renew".
  help [COMMAND]
      This text, or the usage of one command.
)";
const char* const kOptionsUsage = R"(
Options:
  --json        Machine output: JSON Lines, one object a line (not one JSON document):
                mch_id, status, code, message, archive or csr (batch: line, and the summary).
                A failed download adds cause: refused, tls, timeout, http or reply.
  --verbose     The log lines on standard error too (they always go to the log
                file, orvelcert.log).
  -q, --quiet   Errors only on standard error (no progress, summary or notes).
  -h, --help    Usage (of the command, after one).
  -v, --version The program's version.

--verbose, --quiet, --json and --help may stand anywhere on the line.

Exit status: 0 all done, 1 some failed, 2 usage error (or input refused or unreadable),
3 certificate must be fetched by hand, 130 interrupted; check: see its usage.
Environment: XDG_STATE_HOME (records and log below Marvane/OrvelCertUtil/).
)";

// Every command, for the suggestion after a mistyped one; a new command is added here too.
QStringList commandNames()
{
    // When two names are equally close to a mistyped command, unknownCommand keeps the one listed
    // first here.
    return {QStringLiteral("request"), QStringLiteral("csr"),   QStringLiteral("import"), QStringLiteral("batch"),
            QStringLiteral("check"),   QStringLiteral("renew"), QStringLiteral("help")};
}

// The edit distance of two words (insertions, deletions, substitutions, swaps of neighbours).
int editDistance(const QString& a, const QString& b)
{
    // The table is (a.size()+1) x (b.size()+1). Row 0 and column 0 hold the cost of building a
    // prefix from nothing. Each cell takes the cheapest of deletion, insertion or substitution,
    // plus a swap of two neighbours.
    QVector<QVector<int>> d(a.size() + 1, QVector<int>(b.size() + 1));
    for (int i = 0; i <= a.size(); ++i)
        d[i][0] = i;
    for (int j = 0; j <= b.size(); ++j)
        d[0][j] = j;
    for (int i = 1; i <= a.size(); ++i) {
        for (int j = 1; j <= b.size(); ++j) {
            const int cost = a.at(i - 1) == b.at(j - 1) ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            // The swap case counts a transposition as one edit: "reqeust" against "request" gives
            // 1, not 2.
            if (i > 1 && j > 1 && a.at(i - 1) == b.at(j - 2) && a.at(i - 2) == b.at(j - 1))
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[a.size()][b.size()];
}

// "unknown command: X", with the nearest command when one is close (at most two edits, and at
// most one for every three letters of the command).
QString unknownCommand(const QString& prefix, const QString& command)
{
    QString text = prefix + command;
    QString best;
    // Starting at 3 with a strict comparison allows at most two edits. The second test limits
    // "csr" and "help" to one edit, while "request" may take two. For example "chek" gives
    // distance 1 to "check", and 1*3 <= 5, so it is suggested.
    int bestDistance = 3;
    for (const QString& name : commandNames()) {
        // Only the typed word is lowercased; the names in the list are already lowercase, so
        // "Batch" is matched with distance 0.
        const int distance = editDistance(command.toLower(), name);
        if (distance < bestDistance && distance * 3 <= name.size()) {
            best = name;
            bestDistance = distance;
        }
    }
    if (!best.isEmpty())
        text += QStringLiteral("; did you mean '%1'?").arg(best);
    return text;
}

QString programUsage()
{
    return QStringLiteral("Usage: orvelcert <command> [options]\n\n"
                          "Obtains the merchant's API client certificate without a display, as the wizard does.\n\n"
                          "Commands:\n")
        + QString::fromLatin1(kRequestUsage) + QString::fromLatin1(kCsrUsage) + QString::fromLatin1(kImportUsage)
        + QString::fromLatin1(kBatchUsage) + QString::fromLatin1(kCheckLine) + QString::fromLatin1(kOptionsUsage);
}

// The usage of one command; an empty text for an unknown one.
QString commandUsage(const QString& command)
{
    const QMap<QString, const char*> texts {{QStringLiteral("request"), kRequestUsage},
                                            {QStringLiteral("csr"), kCsrUsage},
                                            {QStringLiteral("import"), kImportUsage},
                                            {QStringLiteral("batch"), kBatchUsage}};
    // check and renew keep their own usage texts, so they are not in the map above.
    if (command == QLatin1String("check"))
        return CheckCommand::usage();
    if (command == QLatin1String("renew"))
        return RenewCommand::usage();
    if (!texts.contains(command))
        return QString();
    // "  request ..." -> "Usage:\n  orvelcert request ..."
    return QStringLiteral("Usage:\n  orvelcert ") + QString::fromLatin1(texts.value(command)).mid(2)
        + QString::fromLatin1(kOptionsUsage);
}

void writeTo(std::FILE* stream, const QString& text)
{
    ConsoleOutput::write(stream, text);
}

// Without --verbose, Qt's debug lines and warnings (reply bodies, network problems, which the log
// file has as well) stay off standard error.
void quietMessages(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    // Debug, info and warning messages are dropped here; only critical and fatal ones still reach
    // standard error.
    if (type == QtCriticalMsg || type == QtFatalMsg)
        writeTo(stderr, qFormatLogMessage(type, context, text) + QLatin1Char('\n'));
}

// Why the certificate did not come back, with the server asked and the cause as the network or
// the reply gave it.
QString manualReason(CertFlow::Fetch fetched, const QString& cause)
{
    // The text branches on the fetch result. Any result other than a timeout or a failed download
    // is reported as a reply without a usable certificate, which is what runRequest passes once
    // Stopped and Usable are handled.
    const QString url = Reports::platformBaseUrl();
    if (fetched == CertFlow::Fetch::TimedOut)
        return QStringLiteral("no reply from %1 in time").arg(url);
    if (fetched == CertFlow::Fetch::Failed)
        return QStringLiteral("the download from %1 failed: %2").arg(url, cause);
    return QStringLiteral("the reply of %1 held no usable certificate: %2").arg(url, cause);
}

// The CA the build trusts for the platform, for --version.
QString trustedCaText()
{
    const QList<QSslCertificate> cas = PlatformTrust::builtInCaCertificates();
    if (cas.isEmpty())
        return QStringLiteral("the system's CAs");
    QString text;
    for (const QSslCertificate& ca : cas) {
        // Each CA is shown by its SHA-256 fingerprint in uppercase hex. The pairs are joined with
        // colons, giving "AB:CD:...".
        const QByteArray hex = ca.digest(QCryptographicHash::Sha256).toHex().toUpper();
        QStringList pairs;
        for (int i = 0; i < hex.size(); i += 2)
            pairs.append(QString::fromLatin1(hex.mid(i, 2)));
        if (!text.isEmpty())
            text += QStringLiteral(", ");
        text += QStringLiteral("SHA-256 ") + pairs.join(QLatin1Char(':'));
    }
    return text + QStringLiteral(" (compiled in)");
}

QString versionText()
{
    // The build's version and host are string literals joined at compile time. The host actually
    // in effect is compared against them, and a different one is named and escaped.
    QString text = QStringLiteral("orvelcert " ORVEL_VERSION "\nplatform: https://" ORVEL_PLATFORM_HOST);
    const QString inEffect = Reports::platformHost();
    if (inEffect != QLatin1String(ORVEL_PLATFORM_HOST))
        text += QStringLiteral(" (now https://%1, from ORVEL_PLATFORM_HOST)").arg(SafeText::escaped(inEffect));
    return text + QStringLiteral("\nplatform CA: ") + trustedCaText() + QLatin1Char('\n');
}

QString fieldProblem(const char* field, int textId)
{
    // The field name comes first so the user can tell which option was refused; text 23 gets an
    // extra note on the characters it refuses.
    QString text = QString::fromLatin1(field) + QStringLiteral(": ") + uiText(textId);
    if (textId == 23)
        text += QStringLiteral(" (no control characters, line breaks or text direction marks)");
    return text;
}

// The message of a written archive; an older one of the same name was kept under another name.
QString archiveWritten(const QString& older)
{
    if (older.isEmpty())
        return QStringLiteral("certificate archive written");
    // The note goes to standard error unless quiet, and the returned message names the kept file
    // too, so --json output carries it as well.
    OrvelCertCommand::writeInfo(QStringLiteral("orvelcert: an archive of the same name was there already; it is "
                                               "kept as %1\n")
                                    .arg(SafeText::escaped(older)));
    return QStringLiteral("certificate archive written; the older one of the same name kept as ") + older;
}

// An input that cannot be read is refused input, as an unreadable --file is: exit status 2.
MerchantOutcome unreadable(const QString& mchId, const QString& path)
{
    // failure() supplies the code's message and the detail. The status is then replaced with
    // invalid, so exitStatusFor gives the usage status instead of the failure status.
    MerchantOutcome outcome = MerchantOutcome::failure(mchId, 20001, path + QStringLiteral(": cannot be read"));
    outcome.status = QLatin1String(MerchantOutcome::kInvalid);
    return outcome;
}

// Why a request string is not handed out when the key could not be kept.
QString recordNotKept()
{
    return QStringLiteral("the key could not be kept in %1; a certificate issued for the request could not be "
                          "imported")
        .arg(RecordStore::recordDirectory());
}

} // namespace

// Each option is built once here and used both for parsing and as the key of the per-command allow
// list in run().
OrvelCertCommand::OrvelCertCommand()
    : mchIdOption(QStringLiteral("mch-id"), QStringLiteral("Merchant ID (8-10 digits)."), QStringLiteral("ID"))
    , nameOption(QStringLiteral("name"), QStringLiteral("Merchant name (1-64 characters)."), QStringLiteral("NAME"))
    , dirOption(QStringLiteral("dir"), QStringLiteral("Certificate directory."), QStringLiteral("DIR"))
    , csrOutOption(QStringLiteral("csr-out"), QStringLiteral("Request string file."), QStringLiteral("FILE"))
    , outOption(QStringLiteral("out"), QStringLiteral("Request string file."), QStringLiteral("FILE"))
    , certOption(QStringLiteral("cert"), QStringLiteral("Certificate file, - for standard input."),
                 QStringLiteral("FILE"))
    , fileOption(QStringLiteral("file"), QStringLiteral("Merchant list (CSV)."), QStringLiteral("FILE"))
    , jobsOption(QStringLiteral("jobs"), QStringLiteral("Merchants at a time."), QStringLiteral("N"))
    , jsonOption(QStringLiteral("json"), QStringLiteral("JSON output."))
    , verboseOption(QStringLiteral("verbose"), QStringLiteral("Log lines on standard error too."))
    , quietOption(QStringList {QStringLiteral("q"), QStringLiteral("quiet")},
                  QStringLiteral("Errors only on standard error."))
    , merchantOnStdinOption(QStringLiteral("merchant-on-stdin"),
                            QStringLiteral("Batch children: the merchant as JSON."))
    , helpOption(QStringList {QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Help."))
    , versionOption(QStringList {QStringLiteral("v"), QStringLiteral("version")}, QStringLiteral("Version."))
{
    // With this mode a single dash works like two, so "-mch-id" is read as --mch-id rather than as
    // a cluster of one-letter options.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    merchantOnStdinOption.setFlags(QCommandLineOption::HiddenFromHelp);
    // Every option the commands may take is registered with the one parser; which of them a given
    // command accepts is decided afterwards in run().
    parser.addOptions({mchIdOption, nameOption, dirOption, csrOutOption, outOption, certOption, fileOption, jobsOption,
                       jsonOption, verboseOption, quietOption, merchantOnStdinOption, helpOption, versionOption});
}

void OrvelCertCommand::makeMissingCertDir(const QString& dir)
{
    // As the wizard makes its own, 0700 (it will hold private keys); a mistyped parent is not made up.
    if (dir.isEmpty() || QFileInfo::exists(dir))
        return;
    // The path is made absolute and cleaned before its parent is checked. A relative name such as
    // "certs" then has its parent resolved against the working directory.
    const QString path = QDir::cleanPath(QFileInfo(dir).absoluteFilePath());
    // The directory is created only when its parent already exists. Otherwise nothing is made, and
    // certDirProblem then reports the missing path.
    if (QFileInfo(QFileInfo(path).absolutePath()).isDir())
        SafeFile::makeDirectories(path);
}

void OrvelCertCommand::writeOut(const QString& text)
{
    writeTo(stdout, text);
}

void OrvelCertCommand::writeErr(const QString& text)
{
    writeTo(stderr, text);
}

// Set only by setUpOutput; writeInfo reads it, while writeOut and writeErr ignore it.
bool OrvelCertCommand::quiet = false;

void OrvelCertCommand::writeInfo(const QString& text)
{
    if (!quiet)
        writeTo(stderr, text);
}

void OrvelCertCommand::printOutcome(const MerchantOutcome& outcome, bool asJson)
{
    // Compact form keeps each object on one line, as JSON Lines needs; without --json nothing is
    // printed here, so callers write their text themselves.
    if (asJson)
        writeOut(QString::fromUtf8(QJsonDocument(outcome.toJson()).toJson(QJsonDocument::Compact)) + QLatin1Char('\n'));
}

int OrvelCertCommand::exitStatusFor(const MerchantOutcome& outcome)
{
    // Failed, skipped and any other status fall through to the failure status.
    const QString& s = outcome.status;
    if (s == QLatin1String(MerchantOutcome::kDone))
        return kExitDone;
    if (s == QLatin1String(MerchantOutcome::kManual))
        return kExitManual;
    if (s == QLatin1String(MerchantOutcome::kInvalid))
        return kExitUsage;
    if (s == QLatin1String(MerchantOutcome::kInterrupted))
        return kExitInterrupted;
    return kExitFailed;
}

int OrvelCertCommand::runHelp(QStringList commands)
{
    // "help --help" and "help -h" are the program's usage, as "help" is; --json changes nothing.
    commands.removeAll(QStringLiteral("--help"));
    commands.removeAll(QStringLiteral("-h"));
    commands.removeAll(QStringLiteral("--json"));
    if (commands.isEmpty()) {
        writeOut(programUsage());
        return kExitDone;
    }
    const QString usage = commandUsage(commands.first());
    // The usage is looked up before the count check. With two or more words, the count error wins,
    // even when the first word is unknown.
    if (commands.size() > 1)
        return usageError(QStringLiteral("help: one command at a time: ") + commands.join(QLatin1Char(' ')));
    if (usage.isEmpty()) {
        // A word beginning with a dash is reported as an option, not as a mistyped command, so no
        // suggestion is made for it.
        if (commands.first().startsWith(QLatin1Char('-')))
            return usageError(QStringLiteral("help: Unknown option '%1'").arg(commands.first()));
        return usageError(unknownCommand(QStringLiteral("help: no such command: "), commands.first()));
    }
    writeOut(usage);
    return kExitDone;
}

int OrvelCertCommand::usageError(const QString& message)
{
    // The message can hold text the user typed, so it is escaped before it reaches the terminal.
    writeErr(QStringLiteral("orvelcert: ") + SafeText::escaped(message)
             + QStringLiteral("\nTry 'orvelcert --help'.\n"));
    return kExitUsage;
}

int OrvelCertCommand::refuseInvalidArguments(const QList<QByteArray>& arguments)
{
    // Index 0 is the program path and is not checked. The number in the message is the argument's
    // position, so "orvelcert request X" with a bad X reports argument 2.
    for (int i = 1; i < arguments.size(); ++i) {
        if (!SafeText::isValidUtf8(arguments.at(i))) {
            writeErr(QStringLiteral("orvelcert: argument %1 is not valid UTF-8\nTry 'orvelcert --help'.\n").arg(i));
            return kExitUsage;
        }
    }
    // 0 means every argument is valid UTF-8 and the caller may go on.
    return 0;
}

QString OrvelCertCommand::shellQuoted(const QString& text)
{
    QString quoted = text;
    // Each quote becomes quote, backslash, quote, quote, and the whole is wrapped in quotes. For
    // example O'Neil becomes 'O'\''Neil', which a POSIX shell reads back as the same text.
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

bool OrvelCertCommand::takesValue(const QString& argument) const
{
    // "--name=x" carries its own value, so the next word is a fresh argument.
    if (!argument.startsWith(QLatin1Char('-')) || argument.contains(QLatin1Char('=')))
        return false;
    QString name = argument;
    // Any number of leading dashes is removed, matching the single-dash long options the parser
    // accepts.
    while (name.startsWith(QLatin1Char('-')))
        name.remove(0, 1);
    // This parser's options with a value, and those of the commands that parse their own (check,
    // renew).
    if (name == QLatin1String("days") || name == QLatin1String("deploy-hook") || name == QLatin1String("hook-timeout"))
        return true;
    for (const QCommandLineOption* option :
         {&mchIdOption, &nameOption, &dirOption, &csrOutOption, &outOption, &certOption, &fileOption, &jobsOption}) {
        // Only the options with a value are listed; flags such as --json never take the next word.
        if (option->names().contains(name))
            return true;
    }
    return false;
}

QStringList OrvelCertCommand::takeGlobalOptions(const QStringList& arguments, bool& verbose, bool& beQuiet) const
{
    QStringList rest;
    bool optionsEnded = false;
    // Example: in "request --name -q --mch-id 1", "-q" follows --name and is kept as the name, not
    // taken as --quiet.
    bool valueNext = false; // a value such as the name "-q" stays a value
    for (const QString& argument : arguments) {
        // After "--" every word is passed on unchanged, even "--verbose", as the parser will treat
        // it as positional.
        if (valueNext || optionsEnded) {
            valueNext = false;
            rest.append(argument);
            continue;
        }
        if (argument == QLatin1String("--verbose")) {
            verbose = true;
            continue;
        }
        if (argument == QLatin1String("-q") || argument == QLatin1String("--quiet")) {
            beQuiet = true;
            continue;
        }
        // "--" itself stays in the list so that the parser later sees the end of options too.
        optionsEnded = argument == QLatin1String("--");
        valueNext = takesValue(argument);
        rest.append(argument);
    }
    return rest;
}

int OrvelCertCommand::commandIndex(const QStringList& arguments) const
{
    for (int i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        // After "--" the next word is the command, whatever it looks like; "--" as the last word
        // means there is no command.
        if (argument == QLatin1String("--"))
            return i + 1 < arguments.size() ? i + 1 : -1;
        // A lone "-" is a word, not an option, so it counts as the command.
        if (!argument.startsWith(QLatin1Char('-')) || argument == QLatin1String("-"))
            return i;
        // The value of an option is skipped so that "--name request" does not make the name the
        // command.
        if (takesValue(argument))
            ++i;
    }
    // -1 when there is no command word; run() then looks up an empty string, which matches none of
    // the dedicated commands.
    return -1;
}

QString OrvelCertCommand::unknownOptionText(const QStringList& unknownNames, const QStringList& arguments)
{
    // Qt names the option without its dashes; the user is shown what was typed.
    const QString name = unknownNames.value(0);
    // Only the typed arguments before "--" are searched; the program path is skipped.
    for (const QString& argument : arguments.mid(1)) {
        if (argument == QLatin1String("--"))
            break;
        if (!argument.startsWith(QLatin1Char('-')))
            continue;
        // Example: "-dry=1" gives typed "-dry" with one dash; if Qt names "dry" as unknown, the
        // message shows "-dry" as the user wrote it.
        QString typed = argument.section(QLatin1Char('='), 0, 0);
        int dashes = 0;
        while (dashes < typed.size() && typed.at(dashes) == QLatin1Char('-'))
            ++dashes;
        if (typed.mid(dashes) == name)
            return QStringLiteral("Unknown option '%1'").arg(typed);
    }
    // When the typed form cannot be found, two dashes are assumed.
    return QStringLiteral("Unknown option '--%1'").arg(name);
}

void OrvelCertCommand::setUpOutput(bool verbose, bool beQuiet)
{
    quiet = beQuiet;
    // The log file gets every step; standard error only what the user needs, unless asked.
    Logger::instance()->echo = verbose;
    if (!verbose)
        qInstallMessageHandler(quietMessages);
}

int OrvelCertCommand::run(const QStringList& given)
{
    // The options of every command first, wherever they stand (also after check and help).
    bool verbose = false;
    bool beQuiet = false;
    const QStringList arguments = takeGlobalOptions(given, verbose, beQuiet);
    // The conflict is checked before setUpOutput, so the usage error is shown whatever the other
    // options are.
    if (verbose && beQuiet)
        return usageError(QStringLiteral("--verbose and --quiet do not go together"));
    // Output is set up before any command runs, so the check, renew and help handlers see the same
    // quiet and verbose settings.
    setUpOutput(verbose, beQuiet);

    // Commands with options of their own, and help, before the common options are parsed; options
    // before the command word go with it.
    const int at = commandIndex(arguments);
    const QString first = arguments.value(at);
    // The command word is removed and the remaining arguments keep their order. For "orvelcert
    // --days 5 check a.zip" the check handler gets "check --days 5 a.zip".
    QStringList afterCommand = arguments.mid(1);
    if (at > 0)
        afterCommand.removeAt(at - 1);
    if (first == QLatin1String("check"))
        return CheckCommand::run(QStringList {first} + afterCommand);
    if (first == QLatin1String("renew"))
        return RenewCommand::run(QStringList {first} + afterCommand);
    if (first == QLatin1String("help"))
        return runHelp(afterCommand);
    // The full argument list is given, program path included, since the parser treats the first
    // entry as the program name.
    if (!parser.parse(arguments)) {
        if (!parser.unknownOptionNames().isEmpty())
            return usageError(unknownOptionText(parser.unknownOptionNames(), arguments));
        return usageError(parser.errorText());
    }
    if (parser.isSet(helpOption)) {
        // "request --help" shows the request usage; with no command or an unknown one, the full
        // program usage is shown.
        const QString usage = commandUsage(parser.positionalArguments().value(0));
        writeOut(usage.isEmpty() ? programUsage() : usage);
        return kExitDone;
    }
    if (parser.isSet(versionOption)) {
        writeOut(versionText());
        return kExitDone;
    }
    // Stored in a member, so finish, runRequest, runCsr and the other steps can tell JSON from
    // text output.
    json = parser.isSet(jsonOption);
    const QStringList positional = parser.positionalArguments();
    if (positional.isEmpty())
        return usageError(QStringLiteral("no command given"));
    if (positional.size() > 1)
        return usageError(QStringLiteral("unexpected argument: ") + positional.at(1));
    const QString command = positional.first();

    // Which options each command takes; any other is a usage error.
    const QMap<QString, QList<const QCommandLineOption*>> allowed {
        {QStringLiteral("request"), {&mchIdOption, &nameOption, &dirOption, &csrOutOption, &merchantOnStdinOption}},
        {QStringLiteral("csr"), {&mchIdOption, &nameOption, &outOption}},
        {QStringLiteral("import"), {&mchIdOption, &nameOption, &dirOption, &certOption}},
        {QStringLiteral("batch"), {&fileOption, &dirOption, &jobsOption}},
    };
    if (!allowed.contains(command))
        return usageError(unknownCommand(QStringLiteral("unknown command: "), command));
    const QList<const QCommandLineOption*> mine = allowed.value(command);
    for (const QCommandLineOption* option : {&mchIdOption, &nameOption, &dirOption, &csrOutOption, &outOption,
                                             &certOption, &fileOption, &jobsOption, &merchantOnStdinOption}) {
        // An option that belongs to another command is refused by name rather than ignored; for
        // example "csr --dir d" names --dir and csr.
        if (parser.isSet(*option) && !mine.contains(option))
            return usageError(QStringLiteral("--%1 does not go with %2").arg(option->names().first(), command));
        // Giving an option twice is refused rather than keeping the first or last value.
        if (parser.values(*option).size() > 1)
            return usageError(QStringLiteral("--%1 given more than once").arg(option->names().first()));
    }

    // The log is set up only after the command line has passed every check above.
    Logger::instance()->init("orvelcert.log");

    if (command == QLatin1String("request"))
        return runRequest();
    if (command == QLatin1String("csr"))
        return runCsr();
    if (command == QLatin1String("import"))
        return runImport();

    // batch is the one command left at this point, since the allow list has four and the other
    // three have returned.
    BatchRunner::Options options;
    options.file = parser.value(fileOption);
    options.dir = parser.value(dirOption);
    options.json = json;
    if (options.file.isEmpty())
        return usageError(QStringLiteral("batch needs --file"));
    if (options.dir.isEmpty())
        return usageError(QStringLiteral("batch needs --dir"));
    if (parser.isSet(jobsOption)) {
        bool ok = false;
        options.jobs = parser.value(jobsOption).toInt(&ok);
        // The number must parse as an integer. Values such as "0", "abc" or anything above
        // BatchRunner::kMaxJobs are refused before any work starts.
        if (!ok || options.jobs < 1 || options.jobs > BatchRunner::kMaxJobs)
            return usageError(QStringLiteral("--jobs must be a number from 1 to %1").arg(BatchRunner::kMaxJobs));
    }
    BatchRunner runner(options);
    return runner.run();
}

bool OrvelCertCommand::readMerchant(bool needDir, MerchantOutcome& outcome)
{
    // When the merchant came from standard input, those values are kept and the unset options are
    // not read.
    if (!merchantTaken) {
        mchId = parser.value(mchIdOption).trimmed();
        mchName = parser.value(nameOption).trimmed();
    }
    // The directory is always taken from the option, so for csr, which does not accept --dir, it
    // is empty and not checked.
    certDir = parser.value(dirOption);
    // The ID is checked before the name and the name before the directory, so the first problem
    // found is the one reported.
    if (const int problem = InputChecks::merchantIdProblem(mchId, true)) {
        outcome = MerchantOutcome::invalid(mchId, fieldProblem("mch_id", problem));
        return false;
    }
    if (const int problem = InputChecks::merchantNameProblem(mchName)) {
        outcome = MerchantOutcome::invalid(mchId, fieldProblem("name", problem));
        return false;
    }
    // The directory is created first, then checked, so a directory whose parent exists can be made
    // and pass in the same run.
    if (needDir)
        makeMissingCertDir(certDir);
    if (needDir && InputChecks::certDirProblem(certDir) != 0) {
        const QFileInfo info(certDir);
        QString why = QStringLiteral("not writable");
        // The reasons are tried from most basic to most specific; a path that exists, is a
        // directory and still fails the check is reported as not writable.
        if (certDir.isEmpty())
            why = QStringLiteral("no directory given");
        else if (!info.exists())
            why = QStringLiteral("does not exist, nor does its parent directory");
        else if (!info.isDir())
            why = QStringLiteral("is not a directory");
        // failure() gives the code's message with the path and reason as detail. The status is
        // then set to invalid, so the exit status is the usage one.
        outcome = MerchantOutcome::failure(mchId, 10007, certDir + QStringLiteral(": ") + why);
        outcome.status = QLatin1String(MerchantOutcome::kInvalid);
        return false;
    }
    return true;
}

int OrvelCertCommand::finish(const MerchantOutcome& outcome)
{
    printOutcome(outcome, json);
    // Only outcomes that are not done get a line on standard error; it is written whether or not
    // --json is set and ignores --quiet.
    if (outcome.status != QLatin1String(MerchantOutcome::kDone))
        writeErr(QStringLiteral("orvelcert: ") + outcome.describe() + QLatin1Char('\n'));
    return exitStatusFor(outcome);
}

bool OrvelCertCommand::createNewFile(QFile& file, QString& message)
{
    // A new file only: nothing of the user's is overwritten, and no link is followed.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        // NewOnly makes the open fail when the path already exists; Qt's error text is added to
        // the message.
        message = QStringLiteral("%1: cannot be created (%2); an existing file is never overwritten")
                      .arg(file.fileName(), file.errorString());
        return false;
    }
    return true;
}

bool OrvelCertCommand::writeNewFile(QFile& file, const QByteArray& data, QString& message)
{
    // A short write or a failed flush counts as failure. The message is built before close so that
    // errorString still describes the write. The partial file is then removed.
    if (file.write(data) != data.size() || !file.flush()) {
        message = QStringLiteral("%1: cannot be written (%2)").arg(file.fileName(), file.errorString());
        file.close();
        file.remove();
        return false;
    }
    file.close();
    return true;
}

int OrvelCertCommand::takeMerchantFromInput()
{
    // What every merchant needs first, done while the batch's merchant before this one is still on
    // its way: the access manager, and the TLS library with the platform's CA.
    HXNetWorker::instance();
    QNetworkRequest ready;
    PlatformTrust::apply(ready);

    QByteArray data;
    // A stop during the read may also end the read itself (a console's read ends at Ctrl+C).
    const int read = Platform::readStandardInput(data, kMaxMerchantBytes, &StopSignal::requested);
    // A positive result, or a stop seen after the read, is treated as an interruption. A negative
    // result is a failed read, reported below.
    if (read > 0 || StopSignal::requested())
        return kExitInterrupted;
    const QJsonObject merchant = QJsonDocument::fromJson(data).object();
    // The object must have the string members "mch_id" and "name". Input that is not JSON gives an
    // empty object and is refused the same way, as is anything over the size limit.
    if (read < 0 || data.size() > kMaxMerchantBytes || !merchant.value(QStringLiteral("mch_id")).isString()
        || !merchant.value(QStringLiteral("name")).isString()) {
        writeErr(QStringLiteral("orvelcert: --merchant-on-stdin: no merchant object on standard input\n"));
        return kExitUsage;
    }
    // Trimmed as the command-line values are in readMerchant, so both ways give the same ID and
    // name for the same input.
    mchId = merchant.value(QStringLiteral("mch_id")).toString().trimmed();
    mchName = merchant.value(QStringLiteral("name")).toString().trimmed();
    merchantTaken = true;
    return 0;
}

int OrvelCertCommand::runRequest()
{
    if (parser.isSet(merchantOnStdinOption)) {
        // Mixing the two sources is refused, so it is never unclear which merchant is meant.
        if (parser.isSet(mchIdOption) || parser.isSet(nameOption))
            return usageError(QStringLiteral("--merchant-on-stdin takes the merchant from standard input only"));
        if (const int status = takeMerchantFromInput())
            return status;
    }
    MerchantOutcome outcome;
    // The merchant is checked, and the directory made, before any file is created or key is made.
    if (!readMerchant(true, outcome))
        return finish(outcome);
    QFile csrFile(parser.value(csrOutOption));
    QString fileProblem;
    // The request-string file is created before any key work, so a path that exists already or
    // cannot be made stops the run with nothing else done.
    if (parser.isSet(csrOutOption) && !createNewFile(csrFile, fileProblem)) {
        outcome = MerchantOutcome::invalid(mchId, fileProblem);
        return finish(outcome);
    }
    // The request string file stays only when it has been written.
    struct RemoveUnwritten
    {
        QFile& file;
        // Runs on every return below. writeNewFile closes the file once it is written, so only a
        // file still open (empty) is removed here, including on the done path where no request
        // string is needed.
        ~RemoveUnwritten()
        {
            if (file.isOpen()) {
                file.close();
                file.remove();
            }
        }
    } removeUnwritten {csrFile};

    CertManager* manager = CertManager::instance();
    // The singleton's directory is set before prepareRequest, so the steps below work in the
    // directory that readMerchant checked.
    manager->certDir = certDir;

    int code = CertFlow::prepareRequest(mchId.toStdString(), mchName.toStdString());
    if (code != 0)
        return finish(MerchantOutcome::failure(mchId, code));

    outcome.mchId = mchId;
    QString cert;
    QString cause;
    // The default Stopped means a stop requested before the fetch skips the network entirely.
    CertFlow::Fetch fetched = CertFlow::Fetch::Stopped;
    if (!StopSignal::requested())
        fetched = CertFlow::fetchCertificate(cert, &StopSignal::requested, &cause);
    // A certificate that has come back is written even when a stop was asked for meanwhile:
    // it has been issued, and the bundle is a short step.
    if (fetched == CertFlow::Fetch::Stopped) {
        outcome.status = QLatin1String(MerchantOutcome::kInterrupted);
        outcome.message
            = QStringLiteral("stopped before the certificate was written; the key is kept for the next run");
        return finish(outcome);
    }
    if (fetched == CertFlow::Fetch::Usable) {
        QString archive;
        QString older;
        // older receives the name under which an archive of the same name was kept; archiveWritten
        // reports it.
        code = CertFlow::writeBundle(cert, certDir, archive, &older);
        if (code != 0)
            return finish(MerchantOutcome::failure(mchId, code));
        outcome.status = QLatin1String(MerchantOutcome::kDone);
        outcome.message = archiveWritten(older);
        outcome.archive = archive;
        // Without --json the archive path alone goes to standard output so scripts can read it;
        // with --json it is inside the object that finish prints.
        if (!json)
            writeOut(archive + QLatin1Char('\n'));
        return finish(outcome);
    }

    // The manual way needs the record: only it can give the key back for the import.
    if (const int saveCode = manager->recordSaveCode)
        return finish(MerchantOutcome::failure(mchId, saveCode, recordNotKept()));
    // The manual way: the request string for the merchant platform; the record keeps the key.
    const QString csr = QString::fromStdString(manager->csr);
    outcome.status = QLatin1String(MerchantOutcome::kManual);
    outcome.message = manualReason(fetched, cause);
    outcome.cause = CertFlow::causeKind(fetched, cause);
    QString where = QStringLiteral("printed above");
    // A request file was asked for. On success the path is reported and csr stays out of the
    // outcome; if writing fails, the string goes to standard output as well.
    if (csrFile.isOpen()) {
        QString message;
        if (!writeNewFile(csrFile, csr.toUtf8(), message)) {
            writeErr(QStringLiteral("orvelcert: ") + message + QLatin1Char('\n'));
            outcome.csr = csr; // not lost: it goes to standard output instead
        } else {
            where = QStringLiteral("in ") + parser.value(csrOutOption);
        }
    } else {
        outcome.csr = csr;
    }
    // With --json the request string travels inside the object; as text it is written raw to
    // standard output, and only when it did not go to a file.
    if (json)
        printOutcome(outcome, true);
    else if (!outcome.csr.isEmpty())
        writeOut(outcome.csr);
    // The next step goes to standard error so standard output holds only the request string. The
    // name and directory are shell-quoted so the printed import line can be pasted as it is.
    writeErr(QStringLiteral("orvelcert: %1: %2.\n"
                            "Paste the request string (%3) into the merchant platform, save the certificate it "
                            "issues, then run:\n  orvelcert import --mch-id %1 --name %4 --dir %5 --cert FILE\n")
                 .arg(mchId, outcome.message, SafeText::escaped(where), shellQuoted(mchName), shellQuoted(certDir)));
    // The manual case returns here without finish, so there is no second describe line on standard
    // error.
    return kExitManual;
}

int OrvelCertCommand::runCsr()
{
    MerchantOutcome outcome;
    // false: csr needs no directory, so none is made or checked.
    if (!readMerchant(false, outcome))
        return finish(outcome);
    QFile outFile(parser.value(outOption));
    QString fileProblem;
    if (parser.isSet(outOption) && !createNewFile(outFile, fileProblem))
        return finish(MerchantOutcome::invalid(mchId, fileProblem));
    const int code = CertFlow::prepareRequest(mchId.toStdString(), mchName.toStdString());
    if (code != 0) {
        // Each failure after the file was created removes it again, so a failed run leaves no
        // empty request file behind.
        if (outFile.isOpen()) {
            outFile.close();
            outFile.remove();
        }
        return finish(MerchantOutcome::failure(mchId, code));
    }
    // A request string whose key was not saved could not be imported later, so it is withheld and
    // the run fails.
    if (const int saveCode = CertManager::instance()->recordSaveCode) {
        if (outFile.isOpen()) {
            outFile.close();
            outFile.remove();
        }
        return finish(MerchantOutcome::failure(mchId, saveCode, recordNotKept()));
    }
    const QString csr = QString::fromStdString(CertManager::instance()->csr);
    outcome.mchId = mchId;
    outcome.status = QLatin1String(MerchantOutcome::kDone);
    outcome.message = QStringLiteral("request string made; the key is kept for import");
    if (outFile.isOpen()) {
        QString message;
        // A failed write turns the done outcome into a failure, so the exit status is the failure
        // one.
        if (!writeNewFile(outFile, csr.toUtf8(), message)) {
            outcome.status = QLatin1String(MerchantOutcome::kFailed);
            outcome.message = message;
            return finish(outcome);
        }
    } else if (!json) {
        writeOut(csr);
    }
    // The request string goes into the outcome even when it was written to a file, so the JSON
    // object always carries it.
    outcome.csr = csr;
    printOutcome(outcome, json);
    // Success returns directly; nothing is written to standard error.
    return kExitDone;
}

int OrvelCertCommand::runImport()
{
    MerchantOutcome outcome;
    if (!readMerchant(true, outcome))
        return finish(outcome);
    if (!parser.isSet(certOption))
        return usageError(QStringLiteral("import needs --cert FILE (or - for standard input)"));

    // The certificate first: a file that cannot be read changes nothing.
    const QString certPath = parser.value(certOption);
    QByteArray data;
    if (certPath == QLatin1String("-")) {
        // A stop during the read may also end the read itself (a console's read ends at Ctrl+C).
        const int read = Platform::readStandardInput(data, kMaxCertBytes, &StopSignal::requested);
        // The same convention as takeMerchantFromInput: a positive result or a stop is an
        // interruption, a negative one an unreadable input.
        if (read > 0 || StopSignal::requested()) {
            outcome.mchId = mchId;
            outcome.status = QLatin1String(MerchantOutcome::kInterrupted);
            outcome.message = QStringLiteral("stopped while reading the certificate; nothing was written");
            return finish(outcome);
        }
        if (read < 0)
            return finish(unreadable(mchId, certPath));
    } else {
        QFile file(certPath);
        // isFile refuses a missing path or a directory before anything is opened.
        if (!QFileInfo(certPath).isFile() || !file.open(QIODevice::ReadOnly))
            return finish(unreadable(mchId, certPath));
        // One byte more than the limit is read so an oversized file shows up in the size check
        // below; for example a file of 1 MiB + 1 byte gives data.size() = kMaxCertBytes + 1 and is
        // refused.
        data = file.read(kMaxCertBytes + 1);
        if (file.error() != QFileDevice::NoError)
            return finish(unreadable(mchId, certPath));
    }
    if (data.size() > kMaxCertBytes)
        return finish(MerchantOutcome::failure(mchId, 10009, certPath + QStringLiteral(": far too large")));
    // Blanks and line breaks around the certificate are dropped, as on the import page.
    const QString cert = QString::fromUtf8(data).trimmed();
    if (cert.isEmpty())
        return finish(MerchantOutcome::failure(mchId, 10009, certPath + QStringLiteral(": no certificate text")));

    CertManager::instance()->certDir = certDir;
    int code = CertFlow::recoverRequest(mchId.toStdString(), mchName.toStdString());
    // This code from recoverRequest sends the import to importWithoutKey, which either finds the
    // archive already written or explains what is missing.
    if (code == 30022)
        return finish(importWithoutKey(cert));
    if (code != 0)
        return finish(MerchantOutcome::failure(mchId, code));
    // The stop is checked only after the key is recovered and before the archive is written, so an
    // interrupted import writes nothing.
    if (StopSignal::requested()) {
        outcome.mchId = mchId;
        outcome.status = QLatin1String(MerchantOutcome::kInterrupted);
        outcome.message = QStringLiteral("stopped before the certificate was written");
        return finish(outcome);
    }
    QString archive;
    QString older;
    code = CertFlow::writeBundle(cert, certDir, archive, &older);
    if (code != 0)
        return finish(MerchantOutcome::failure(mchId, code));
    outcome.mchId = mchId;
    outcome.status = QLatin1String(MerchantOutcome::kDone);
    outcome.message = archiveWritten(older);
    outcome.archive = archive;
    if (!json)
        writeOut(archive + QLatin1Char('\n'));
    return finish(outcome);
}

MerchantOutcome OrvelCertCommand::importWithoutKey(const QString& cert) const
{
    // The key goes with a successful import: the same certificate again finds its archive.
    const QDir dir(certDir);
    // Candidates are the files named after this ID, sorted by name. isArchiveName then checks the
    // full name form and that it really belongs to this ID.
    for (const QString& name : dir.entryList({mchId + QStringLiteral("_*.zip")}, QDir::Files, QDir::Name)) {
        QString archiveId;
        if (!BundleCheck::isArchiveName(name, &archiveId) || archiveId != mchId)
            continue;
        const QString path = dir.absoluteFilePath(name);
        // The first archive whose certificate matches the given one counts as done, so importing
        // the same certificate again succeeds with exit status 0.
        if (BundleCheck::sameCertificate(BundleCheck::inspect(path).certPem, cert.toUtf8())) {
            MerchantOutcome done;
            done.mchId = mchId;
            done.status = QLatin1String(MerchantOutcome::kDone);
            done.message = QStringLiteral("already imported: the archive of this certificate exists");
            done.archive = path;
            // As text, the path goes to standard output as after a fresh import, and the note to
            // standard error unless quiet; with --json the caller's finish prints the object.
            if (!json) {
                writeOut(path + QLatin1Char('\n'));
                writeInfo(QStringLiteral("orvelcert: %1: %2\n").arg(mchId, done.message));
            }
            return done;
        }
    }
    // The request names the merchant in the certificate's subject (OU): a key kept under that
    // name is the one to use.
    const QList<QSslCertificate> certs = QSslCertificate::fromData(cert.toUtf8(), QSsl::Pem);
    if (!certs.isEmpty()) {
        // Only the first certificate in the PEM text and the first CN and OU values are looked at;
        // text that parses to no certificate skips this hint.
        const QString cn = certs.first().subjectInfo(QSslCertificate::CommonName).value(0);
        const QString ou = certs.first().subjectInfo(QSslCertificate::OrganizationalUnitName).value(0);
        // The hint is given only when the CN is this ID, the OU differs from the name given, and a
        // key is actually kept under the OU; otherwise the general message below is used.
        if (cn == mchId && !ou.isEmpty() && ou != mchName && RecordStore::exists(mchId.toStdString(), ou.toStdString()))
            return MerchantOutcome::failure(
                mchId, 30022,
                QStringLiteral("no key kept for merchant %1 under the name \"%2\"; the certificate was requested as "
                               "\"%3\", and that key is kept: run import with --name \"%3\"")
                    .arg(mchId, mchName, ou));
    }
    return MerchantOutcome::failure(mchId, 30022,
                                    QStringLiteral("no key kept for this merchant; run request or csr first"));
}
