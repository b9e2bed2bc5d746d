// platform-sim: the platform simulator as a stand-alone HTTPS server on 127.0.0.1.
#include "tools/platform-sim/PlatformSimulator.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QTextStream>

#include <cstdio>

// Parses and checks every option before anything is built: a bad port, delay, status or fault
// exits with 2. It then either makes the state and exits (--init-only), or configures and starts
// the simulator and runs the event loop. A failed init or start exits with 1.
int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("platform-sim"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Stand-in for the platform's certificate service: HTTPS on 127.0.0.1 with its own test CA."));
    parser.addHelpOption();
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Port to listen on (0: any free port)."),
                                        QStringLiteral("port"), QStringLiteral("18443"));
    // Built: the CA lies beside the program. Installed from the orvelcertutil-platform-sim
    // package: in share/, where the package put the CA that the demo programs trust.
    QString defaultState = QCoreApplication::applicationDirPath();
    const QString installed = QDir(defaultState).filePath(QStringLiteral("../share/orvelcertutil-platform-sim"));
    // The installed share/orvelcertutil-platform-sim directory becomes the default only when it
    // already holds ca.pem. Otherwise the program's own directory stays the default. cleanPath
    // folds the ".." away so the printed paths stay short.
    if (QFileInfo(QDir(installed).filePath(QStringLiteral("ca.pem"))).isFile())
        defaultState = QDir::cleanPath(installed);
    const QCommandLineOption stateOption(
        QStringLiteral("state-dir"),
        QStringLiteral("Directory holding the CA and server key; ca.pem is written there (default: the program's own "
                       "directory, or the installed package's share/orvelcertutil-platform-sim)."),
        QStringLiteral("dir"), defaultState);
    const QCommandLineOption delayOption(QStringLiteral("delay-ms"),
                                         QStringLiteral("Answer certificate downloads after this many milliseconds."),
                                         QStringLiteral("ms"), QStringLiteral("0"));
    const QCommandLineOption faultOption(
        QStringLiteral("fault"),
        QStringLiteral("Answer downloads wrongly: none, http-error, not-json, top-level-cert, other-key, close."),
        QStringLiteral("fault"), QStringLiteral("none"));
    const QCommandLineOption statusOption(QStringLiteral("http-status"),
                                          QStringLiteral("HTTP status sent by --fault http-error (default 500)."),
                                          QStringLiteral("status"), QStringLiteral("500"));
    const QCommandLineOption initOption(
        QStringLiteral("init-only"),
        QStringLiteral("Make (or check) the CA and server key in the state directory and exit. The build runs this "
                       "before it compiles the CA into the program."));
    const QCommandLineOption namesOption(
        QStringLiteral("server-names"),
        QStringLiteral("Serve with a certificate for these names instead of 127.0.0.1 and localhost, in OpenSSL's "
                       "form (DNS:name,IP:address); for trying a client against the wrong host name."),
        QStringLiteral("names"));
    parser.addOptions({portOption, stateOption, delayOption, faultOption, statusOption, initOption, namesOption});
    parser.process(app);

    QTextStream err(stderr);
    bool ok = false;
    // toUInt fails on text and negative numbers, so ok is false for them. Port 0 passes and
    // reaches start(). 65535 is the upper bound because the cast to quint16 below would wrap 65536
    // to 0.
    const uint port = parser.value(portOption).toUInt(&ok);
    if (!ok || port > 65535) {
        err << "platform-sim: invalid port: " << parser.value(portOption) << '\n';
        return 2;
    }
    const int delay = parser.value(delayOption).toInt(&ok);
    // A delay of 0, the default, passes; only non-numbers and negative values are refused.
    if (!ok || delay < 0) {
        err << "platform-sim: invalid delay: " << parser.value(delayOption) << '\n';
        return 2;
    }
    const int status = parser.value(statusOption).toInt(&ok);
    // The range is checked whatever --fault says, so a bad --http-status stops the program even
    // with --fault none. The default 500 always passes.
    if (!ok || status < 400 || status > 599) {
        err << "platform-sim: the HTTP error status must be 400-599: " << parser.value(statusOption) << '\n';
        return 2;
    }
    using Fault = PlatformSimulator::Fault;
    // The keys must match the fault names listed in the --fault help text; the lookup below is
    // exact and case-sensitive.
    const QMap<QString, Fault> faults {
        {QStringLiteral("none"), Fault::None},          {QStringLiteral("http-error"), Fault::HttpError},
        {QStringLiteral("not-json"), Fault::NotJson},   {QStringLiteral("top-level-cert"), Fault::TopLevelCert},
        {QStringLiteral("other-key"), Fault::OtherKey}, {QStringLiteral("close"), Fault::CloseConnection}};
    const QString faultName = parser.value(faultOption);
    if (!faults.contains(faultName)) {
        err << "platform-sim: unknown fault: " << faultName << '\n';
        return 2;
    }

    PlatformSimulator sim;
    // A relative --state-dir is resolved against the current working directory, and the absolute
    // path is what gets printed and used.
    const QString stateDir = QDir(parser.value(stateOption)).absolutePath();
    // Init-only returns before any fault, status, delay or name setting is applied and never
    // starts the server.
    if (parser.isSet(initOption)) {
        if (!sim.initState(stateDir)) {
            err << "platform-sim: cannot make the CA and server key in " << stateDir << '\n';
            return 1;
        }
        return 0;
    }
    sim.setFault(faults.value(faultName));
    sim.setHttpErrorStatus(status);
    sim.setDelayMs(delay);
    // Without --server-names, setServerNames is never called. The names reach the simulator as
    // Latin-1 bytes.
    if (parser.isSet(namesOption))
        sim.setServerNames(parser.value(namesOption).toLatin1());
    if (!sim.start(static_cast<quint16>(port), stateDir)) {
        err << "platform-sim: cannot start on 127.0.0.1:" << port << " with state directory " << stateDir << '\n';
        return 1;
    }

    QTextStream out(stdout);
    // hostAndPort reports the port actually bound, which is how a caller learns the port after
    // --port 0.
    out << "platform-sim listening on https://" << sim.hostAndPort() << ", CA certificate "
        << QDir(stateDir).filePath(QStringLiteral("ca.pem")) << ", fault " << faultName << Qt::endl;
    // The lambda holds out by reference; out lives in main's scope until app.exec() returns, so it
    // outlives every logged request.
    QObject::connect(&sim, &PlatformSimulator::requestHandled, &sim,
                     [&out](const QString& method, const QString& target, int answered, const QString& note) {
                         out << QDateTime::currentDateTime().toString(Qt::ISODateWithMs) << ' ' << method << ' '
                             << target << ' ' << (answered ? QString::number(answered) : QStringLiteral("closed"));
                         if (!note.isEmpty())
                             out << ' ' << note;
                         // Qt::endl flushes each line, so the log shows up at once even when
                         // stdout is a pipe.
                         out << Qt::endl;
                     });
    return app.exec();
}
