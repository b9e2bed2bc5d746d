// orvelcert: the certificate flow of the wizard for servers and scripts, without a display.
#include "app/Platform.h"
#include "cert/Providers.h"
#include "cli/OrvelCertCommand.h"
#include "cli/ProgramArguments.h"
#include "cli/StopSignal.h"
#include "net/HXNetWorker.h"

#include <QCoreApplication>
#include <QTextCodec>

int main(int argc, char** argv)
{
    Platform::makeNonDumpable();
    Providers::init();
    // First of all, so that a stop request never ends the process in the middle of a step.
    StopSignal::install();
    const QList<QByteArray> given = ProgramArguments::utf8(argc, argv);
    if (const int refused = OrvelCertCommand::refuseInvalidArguments(given))
        return refused;
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("orvelcert"));
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
    QStringList arguments;
    for (const QByteArray& argument : given)
        arguments.append(QString::fromUtf8(argument));
    OrvelCertCommand command;
    const int status = command.run(arguments);
    HXNetWorker::shutdown();
    return status;
}
