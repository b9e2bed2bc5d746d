// orvelcert: the certificate flow of the wizard for servers and scripts, without a display.
#include "cli/OrvelCertCommand.h"
#include "cli/StopSignal.h"
#include "net/HXNetWorker.h"

#include <QCoreApplication>
#include <QTextCodec>

int main(int argc, char** argv)
{
    // First of all, so that a stop request never ends the process in the middle of a step.
    StopSignal::install();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("orvelcert"));
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
    OrvelCertCommand command;
    const int status = command.run(QCoreApplication::arguments());
    // A failed download (refused, TLS, an HTTP error) no longer waits out its time-out, so the
    // process may reach its end while Qt's HTTP thread still holds that connection: let it go
    // after any exchange, not only after an aborted one.
    HXNetWorker::settleBeforeExit(HXNetWorker::Settle::AfterAnyExchange);
    return status;
}
