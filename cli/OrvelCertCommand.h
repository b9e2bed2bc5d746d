#pragma once

#include "cli/MerchantOutcome.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QFile>
#include <QStringList>

// The command line program: parses the arguments and runs one command (request, csr, import,
// batch) on the same library steps as the wizard. Results go to standard output (text or one
// JSON object per merchant); messages and progress to standard error.
class OrvelCertCommand
{
public:
    enum ExitStatus
    {
        kExitDone = 0,
        kExitFailed = 1, // some merchant failed
        kExitUsage = 2, // bad arguments or input refused before any work
        kExitManual = 3, // the certificate must be fetched by hand (request string printed)
        kExitInterrupted = 130, // stopped by Ctrl+C or a termination request
    };

    OrvelCertCommand();
    // Runs the program for these arguments (the first one is the program); returns the exit status.
    int run(const QStringList& arguments);

    // The program's arguments (ProgramArguments::utf8) before they become text (an invalid byte
    // would become U+FFFD): 0 when every argument is valid UTF-8, else kExitUsage with a message on
    // standard error.
    static int refuseInvalidArguments(const QList<QByteArray>& arguments);

    // A word for a POSIX shell: the text in single quotes, each ' as '\''.
    static QString shellQuoted(const QString& text);

    // Exit status for a finished merchant.
    static int exitStatusFor(const MerchantOutcome& outcome);

    // A certificate directory that does not exist is made (0700) when its parent exists.
    static void makeMissingCertDir(const QString& dir);

    // Output helpers, shared with the batch runner.
    static void writeOut(const QString& text);
    static void writeErr(const QString& text);
    // Notes, progress and summaries: standard error unless -q/--quiet asked for errors only.
    static void writeInfo(const QString& text);
    static bool quiet; // -q/--quiet
    static void printOutcome(const MerchantOutcome& outcome, bool json);

private:
    int runRequest();
    int runCsr();
    int runImport();
    // import when no key is kept for the ID and name: the archive of the same certificate
    // (done), a key kept under the name the certificate was requested as, or the plain 30022.
    MerchantOutcome importWithoutKey(const QString& cert) const;
    int usageError(const QString& message);
    // help [COMMAND]: the program's usage, or that of one command.
    int runHelp(QStringList commands);
    // The options every command takes (--verbose, -q/--quiet) taken out of the arguments wherever
    // they stand before a "--" (never the value of another option); returns the rest.
    QStringList takeGlobalOptions(const QStringList& arguments, bool& verbose, bool& beQuiet) const;
    // Whether the argument is an option that takes the next argument as its value.
    bool takesValue(const QString& argument) const;
    // Where the command word stands (the first argument that is neither an option nor an option's
    // value); -1 when there is none.
    int commandIndex(const QStringList& arguments) const;
    // "Unknown option '-x'": the first unknown option as it was typed (without a "=value").
    static QString unknownOptionText(const QStringList& unknownNames, const QStringList& arguments);
    // The log's echo (--verbose) and the notes on standard error (-q) as asked.
    static void setUpOutput(bool verbose, bool beQuiet);

    // Checks and trims --mch-id, --name (or the merchant read by takeMerchantFromInput) and
    // (when needDir) --dir; false with outcome set (invalid).
    bool readMerchant(bool needDir, MerchantOutcome& outcome);
    // A batch's child (request --merchant-on-stdin): sets up the network and the platform's trust
    // before its merchant is known, then reads {"mch_id": ..., "name": ...} from standard input.
    // 0 with the merchant taken; else the exit status (stopped before a merchant came: nothing
    // was done, and nothing is printed).
    int takeMerchantFromInput();
    // Reports a finished merchant as the options ask and returns its exit status.
    int finish(const MerchantOutcome& outcome);
    // Creates the request string file before any work, so that a file that cannot be made
    // stops the command before a key is made; false with message when it cannot.
    static bool createNewFile(QFile& file, QString& message);
    // Writes into the file made by createNewFile; on failure the file is removed again.
    static bool writeNewFile(QFile& file, const QByteArray& data, QString& message);

    QCommandLineParser parser;
    QCommandLineOption mchIdOption;
    QCommandLineOption nameOption;
    QCommandLineOption dirOption;
    QCommandLineOption csrOutOption;
    QCommandLineOption outOption;
    QCommandLineOption certOption;
    QCommandLineOption fileOption;
    QCommandLineOption jobsOption;
    QCommandLineOption jsonOption;
    QCommandLineOption verboseOption;
    QCommandLineOption quietOption; // taken out before parsing (takeGlobalOptions); here for the parser's list
    QCommandLineOption merchantOnStdinOption; // the batch runner's children only; not in the usage
    QCommandLineOption helpOption;
    QCommandLineOption versionOption;

    bool json = false;
    bool merchantTaken = false; // mchId and mchName came from standard input
    QString mchId;
    QString mchName;
    QString certDir;
};
