#include "app/BenchHooks.h"
#include "app/Logger.h"
#include "ui/OrvelMainWindow.h"

#include <QApplication>
#include <QTextCodec>
#include <QTranslator>

int main(int argc, char** argv)
{
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling, true);
    QApplication app(argc, argv);
    Logger::instance()->init("OrvelCertUtil.log");
    Logger::instance()->log("程序初始化");
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF8"));

    // Chinese entries for the context menus of the text controls; a failed load leaves Qt's own.
    QTranslator translator;
    translator.load(QStringLiteral(":/trans/widgets.qm"), QString(), QString(), QString());
    QCoreApplication::installTranslator(&translator);

    OrvelMainWindow window(nullptr);
    BenchHooks::quitAfterFirstPaintIfAsked(&window); // start-up measurements only
    window.show();
    return app.exec();
}
