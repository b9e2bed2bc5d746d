#include "app/Logger.h"
#include "net/Reports.h"

#include <QApplication>
#include <QTextCodec>
#include <QTranslator>
#include <QWidget>

int main(int argc, char** argv)
{
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling, true);
    QApplication app(argc, argv);
    Logger::instance()->init("OrvelCertUtil.log");
    Logger::instance()->log("程序初始化");
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF8"));
    QTranslator translator;
    translator.load(QStringLiteral(":/trans/widgets.qm"), QString(), QString(), QString());
    QCoreApplication::installTranslator(&translator);
    Reports::installExtraCaCertificate();
    QWidget window;
    window.setFixedSize(690, 460);
    window.show();
    return app.exec();
}
