// The wizard on a real X desktop: a window manager that places and moves the windows, with and
// without a compositing manager; and the program started with no display at all.
#include "DesktopSession.h"
#include "UiTestSupport.h"

#include "app/PlatformDesktop.h"
#include "app/UiText.h"
#include "cert/CertManager.h"
#include "net/Reports.h"
#include "ui/OrvelDialogApplyCertInfo.h"
#include "ui/OrvelMainWindow.h"
#include "ui/OrvelMessageBox.h"
#include "ui/WindowStack.h"

#include <QClipboard>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using namespace UiTest;

namespace {

DesktopSession* desktop = nullptr;
QString noDesktopReason;

// Where the window stands as the server has it once it is mapped, polling for at most 10 s
// while the program's event loop runs; a null rectangle when it never became viewable.
QRect placedOnScreen(QWidget* window)
{
    QRect placed;
    QElapsedTimer clock;
    clock.start();
    while ((placed = desktop->placement(window->winId())).isNull() && clock.elapsed() < 10000)
        QTest::qWait(5);
    return placed;
}

bool isDark(QRgb pixel)
{
    return qMax(qRed(pixel), qMax(qGreen(pixel), qBlue(pixel))) < 128;
}

bool isSkinGreen(QRgb pixel)
{
    return qGreen(pixel) > qRed(pixel) + 60 && qGreen(pixel) > qBlue(pixel) + 60;
}

// The dark pixels of the 4-pixel margin of a window's picture.
int darkMarginPixels(const QImage& image)
{
    int dark = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const bool margin = x < 4 || y < 4 || x >= image.width() - 4 || y >= image.height() - 4;
            if (margin && isDark(image.pixel(x, y)))
                ++dark;
        }
    }
    return dark;
}

} // namespace

// Skips a test when the desktop's programs are not installed, fails it when they are but the
// desktop did not come up.
#define REQUIRE_DESKTOP()                                                                                              \
    do {                                                                                                               \
        if (!desktop && !DesktopSession::missingPrograms().isEmpty())                                                  \
            QSKIP(qPrintable(noDesktopReason));                                                                        \
        QVERIFY2(desktop, qPrintable(noDesktopReason));                                                                \
    } while (false)

class TestUiDesktop : public QObject
{
    Q_OBJECT
public:
    // The windows are made as the program makes them: raster surfaces, no OpenGL set up.
    // Nor the GLX integration, which the X11 plugin sets up for every window whatever the widgets
    // paint with: with Mesa's drivers installed it loads one, whose allocations outlive the
    // program and would fail the leak check of a test that is not about OpenGL.
    static void initMain()
    {
        QCoreApplication::setAttribute(Qt::AA_ForceRasterWidgets, true);
        qputenv("QT_XCB_GL_INTEGRATION", "none");
    }

private slots:
    void initTestCase();
    void cleanup();
    void pagesTakeThePlaceOfTheWindow_data();
    void pagesTakeThePlaceOfTheWindow();
    void marginHasNoBlack_data();
    void marginHasNoBlack();
    void withoutDisplay_data();
    void withoutDisplay();

private:
    QTemporaryDir certDir;
    QList<QPointer<QWidget>> made; // the windows a test made, deleted after it
};

void TestUiDesktop::initTestCase()
{
    QVERIFY(certDir.isValid());
    Reports::setPlatformHost(QStringLiteral("127.0.0.1:1")); // reports go nowhere
    CertManager::instance()->certDir = certDir.path();
}

void TestUiDesktop::cleanup()
{
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget* window : windows)
        window->hide();
    for (const QPointer<QWidget>& window : qAsConst(made))
        delete window.data();
    made.clear();
}

void TestUiDesktop::pagesTakeThePlaceOfTheWindow_data()
{
    QTest::addColumn<QString>("when");
    QTest::addColumn<int>("round");
    // The race was seen in 2 of 6 rounds: each way runs often enough to meet it.
    for (const char* when : {"at once", "once placed", "after a move"}) {
        for (int round = 1; round <= 12; ++round)
            QTest::addRow("Enter %s, round %d", when, round) << QString::fromLatin1(when) << round;
    }
}

// Enter on the main window pushes the merchant page: it shows where the window manager has the
// main window, the close question centres over it, and Back puts the main window there again.
void TestUiDesktop::pagesTakeThePlaceOfTheWindow()
{
    REQUIRE_DESKTOP();
    QFETCH(QString, when);
    QFETCH(int, round);
    QApplication::clipboard()->clear();
    auto* mainWindow = new OrvelMainWindow(nullptr);
    made << mainWindow;
    mainWindow->show();
    QPoint expected = mainWindow->pos(); // where the program asked the window manager for it
    if (when != QLatin1String("at once")) {
        QVERIFY(QTest::qWaitForWindowActive(mainWindow));
        expected = placedOnScreen(mainWindow).topLeft();
        QVERIFY(!expected.isNull());
    }
    if (when == QLatin1String("after a move")) {
        // As the window manager moves a window the user drags: the program hears of it only
        // through its event queue, which does not run before Enter.
        expected += QPoint(-240 + 37 * round, 120 - 19 * round);
        desktop->requestMove(mainWindow->winId(), expected);
        QVERIFY(DesktopSession::waitFor([&] { return desktop->placement(mainWindow->winId()).topLeft() == expected; },
                                        10000));
    }

    QTest::keyClick(mainWindow->findChild<QLineEdit*>(), Qt::Key_Return);
    auto* page = qobject_cast<OrvelDialogApplyCertInfo*>(WindowStack::instance()->current());
    QVERIFY(page);
    made << page;
    QCOMPARE(placedOnScreen(page).topLeft(), expected);

    QPoint boxAt;
    whenModalShown([&boxAt](QWidget* box) {
        boxAt = placedOnScreen(box).topLeft();
        closeCross(box)->click();
    });
    QTest::keyClick(page, Qt::Key_Escape);
    QCOMPARE(boxAt, expected + QPoint((690 - 342) / 2, (460 - 205) / 2));
    QVERIFY(page->isVisible()); // "No": the page stays

    buttonWithText(page, uiText(2))->click();
    QCOMPARE(WindowStack::instance()->current(), mainWindow);
    QCOMPARE(placedOnScreen(mainWindow).topLeft(), expected);
}

void TestUiDesktop::marginHasNoBlack_data()
{
    QTest::addColumn<bool>("compositor");
    QTest::addColumn<QString>("window");
    for (bool compositor : {false, true}) {
        for (const char* window : {"main window", "question box"})
            QTest::addRow("%s, %s", compositor ? "compositor" : "no compositor", window)
                << compositor << QString::fromLatin1(window);
    }
}

// The translucent margin round every window: blended with the desktop by a compositor, painted
// as a light edge without one; never black.
void TestUiDesktop::marginHasNoBlack()
{
    REQUIRE_DESKTOP();
    QFETCH(bool, compositor);
    QFETCH(QString, window);
    QVERIFY(compositor ? desktop->startCompositor() : desktop->stopCompositor());
    QTRY_COMPARE(Platform::compositingManagerRunning(), compositor);

    QWidget* shown = nullptr;
    QPoint green; // a pixel of the window's green button: its picture is on the screen
    if (window == QLatin1String("main window")) {
        shown = new OrvelMainWindow(nullptr);
        green = QPoint(4 + 341, 4 + 251 + 130);
    } else {
        shown = new OrvelMessageBox(uiText(10), uiText(9), uiText(8), uiText(7));
        green = QPoint(4 + 44 + 8, 4 + 143 + 20); // beside the text
    }
    made << shown;
    shown->show();
    const QRect placed = placedOnScreen(shown);
    QVERIFY2(!placed.isNull(),
             qPrintable(desktop->describe(shown->winId())
                        + QStringLiteral(", exposed: %1").arg(shown->windowHandle()->isExposed())));
    QImage picture;
    QTRY_VERIFY_WITH_TIMEOUT((picture = desktop->grab(placed),
                              !picture.isNull() && isSkinGreen(picture.pixel(green)) && darkMarginPixels(picture) == 0),
                             10000);
    QVERIFY(!isDark(picture.pixel(placed.width() / 2, placed.height() - 2)));
    if (compositor) {
        QVERIFY(desktop->stopCompositor());
        QTRY_VERIFY_WITH_TIMEOUT(
            (picture = desktop->grab(placed),
             !picture.isNull() && isSkinGreen(picture.pixel(green)) && darkMarginPixels(picture) == 0),
            10000);
    }
}

void TestUiDesktop::withoutDisplay_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("error");
    QTest::newRow("no arguments") << QStringList() << 1 << QString()
                                  << QStringLiteral("OrvelCertUtil: no display (neither DISPLAY nor WAYLAND_DISPLAY is "
                                                    "set); for work without a display use the command line program "
                                                    "orvelcert (see orvelcert --help).\n");
    QTest::newRow("--version") << QStringList {QStringLiteral("--version")} << 0 << QStringLiteral("OrvelCertUtil ")
                               << QString();
    QTest::newRow("--help") << QStringList {QStringLiteral("--help")} << 0 << QStringLiteral("Usage: OrvelCertUtil")
                            << QString();
}

// Started with no display: one line that names the problem and the program for that work, and
// status 1, instead of Qt's plugin abort; --help and --version answer as always.
void TestUiDesktop::withoutDisplay()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, output);
    QFETCH(QString, error);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QString::fromLatin1(name));
    QProcess program;
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(ORVEL_PROGRAM_PATH), arguments);
    QVERIFY(program.waitForFinished(60000));
    const QString out = QString::fromUtf8(program.readAllStandardOutput());
    const QString err = QString::fromUtf8(program.readAllStandardError());
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), status);
    QVERIFY2(out.startsWith(output), qPrintable(out));
    QCOMPARE(err, error);
}

// The desktop comes up before the application object, which then connects to it.
int main(int argc, char** argv)
{
    DesktopSession session;
    const QString missing = DesktopSession::missingPrograms();
    if (!missing.isEmpty()) {
        noDesktopReason = QStringLiteral("not installed: ") + missing;
    } else if (session.start()) {
        desktop = &session;
        qputenv("QT_QPA_PLATFORM", "xcb");
    } else {
        noDesktopReason = QStringLiteral("the desktop did not start: ") + session.error();
    }
    TestUiDesktop::initMain();
    QApplication app(argc, argv);
    TestUiDesktop test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "TestUiDesktop.moc"
