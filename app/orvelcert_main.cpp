// orvelcert: the certificate flow of the wizard for servers and scripts, without a display.
#include "app/OrvelCertCommand.h"

#include <QCoreApplication>
#include <QTextCodec>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("orvelcert"));
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
    OrvelCertCommand command;
    return command.run(QCoreApplication::arguments());
}
