// orvelcert: the certificate flow of the wizard for servers and scripts, without a display.
#include "app/Platform.h"
#include "cli/OrvelCertCommand.h"
#include "cli/StopSignal.h"
#include "net/HXNetWorker.h"

#include <QCoreApplication>
#include <QTextCodec>

int main(int argc, char** argv)
{
    Platform::makeNonDumpable();
    // First of all, so that a stop request never ends the process in the middle of a step.
    StopSignal::install();
    if (const int refused = OrvelCertCommand::refuseInvalidArguments(argc, argv))
        return refused;
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("orvelcert"));
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
    OrvelCertCommand command;
    const int status = command.run(QCoreApplication::arguments());
    HXNetWorker::shutdown();
    return status;
}
