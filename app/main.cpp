#include "BuildConfig.h"
#include "app/BenchHooks.h"
#include "app/CommandLine.h"
#include "app/Logger.h"
#include "app/Platform.h"
#include "cert/Providers.h"
#include "ui/AfterFirstFrame.h"
#include "ui/OrvelMainWindow.h"
#include "ui/Styles.h"

#include <QApplication>
#include <QIcon>
#include <QTextCodec>
#include <QTranslator>

#include <cstdio>

int main(int argc, char** argv)
{
    Platform::makeNonDumpable();
    Providers::init();
    // --help and --version are answered before anything needs a display.
    const int answered = CommandLine::answerOwnOptions(argc, argv, stdout, stderr, [&argc, argv] {
        QCoreApplication probe(argc, argv); // knows the program's directory; needs no display
        return Platform::userInstructionFile().toStdString();
    });
    if (answered >= 0)
        return answered;
    const std::string noDisplay = CommandLine::missingDisplayLine(argc, argv);
    if (!noDisplay.empty()) {
        std::fprintf(stderr, "%s\n", noDisplay.c_str());
        return 1;
    }

    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling, true);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps, true); // the @2x images on dense screens
    // The windows are painted in software and hold no OpenGL widget: without this, the X11 platform
    // loads and sets up the system's OpenGL driver for the first window.
    QCoreApplication::setAttribute(Qt::AA_ForceRasterWidgets, true);
    QApplication app(argc, argv);
    QCoreApplication::setApplicationVersion(QStringLiteral(ORVEL_VERSION));
    // The desktop matches the windows to com.marvane.orvelcertutil.desktop and its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("com.marvane.orvelcertutil"));
    Logger::instance()->init("OrvelCertUtil.log");
    Logger::instance()->log("程序初始化");
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF8"));

    // Chinese entries for the context menus of the text controls; a failed load leaves Qt's own.
    QTranslator translator;
    translator.load(QStringLiteral(":/trans/widgets.qm"), QString(), QString(), QString());
    QCoreApplication::installTranslator(&translator);

    OrvelMainWindow window(nullptr);
    // The icon is for the task bar, not for the frameless window: it is decoded (three sizes,
    // and the icon theme searched) once the window is on screen.
    AfterFirstFrame::run(&window, [] { QApplication::setWindowIcon(applicationIcon()); });
    // Start-up measurements only.
    BenchHooks::quitAfterFirstPaintIfAsked(&window, [] { AfterFirstFrame::discardPending(); });
    window.show();
    return app.exec();
}
