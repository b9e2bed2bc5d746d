// Closing any page, by its close button, by Esc or by the window manager, asks the page's
// question; "No" keeps the page, "Yes" ends the program with no window left on screen.

#include "WizardDriver.h"

#include "app/UiText.h"
#include "tools/platform-sim/PlatformSimulator.h"
#include "ui/OrvelDialogApplyCertCSR.h"
#include "ui/OrvelDialogApplyCertInfo.h"
#include "ui/OrvelDialogImportCert.h"
#include "ui/OrvelDialogImportCertResult.h"
#include "ui/OrvelMainWindow.h"

#include <QPlainTextEdit>
#include <QWindow>
#include <QtTest>

using namespace WizardDriver;

class TestWizardClose : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void closeAsks_data();
    void closeAsks();

private:
    // Makes page number n (0 main window, 1 merchant info ... 4 result) the current window.
    QWidget* showPage(int n);

    PlatformSimulator sim;
    QWidget* pages[5] = {};
};

void TestWizardClose::initTestCase()
{
    QVERIFY(startPlatform(sim));
    pages[0] = new OrvelMainWindow(nullptr);
    pages[1] = new OrvelDialogApplyCertInfo(nullptr);
    auto* csrPage = new OrvelDialogApplyCertCSR(nullptr);
    csrPage->setRequestString("-----BEGIN CERTIFICATE REQUEST-----\nAA==\n-----END CERTIFICATE REQUEST-----");
    pages[2] = csrPage;
    pages[3] = new OrvelDialogImportCert(nullptr);
    pages[4] = new OrvelDialogImportCertResult(nullptr);
    pages[0]->show();
}

QWidget* TestWizardClose::showPage(int n)
{
    WindowStack* stack = WindowStack::instance();
    while (stack->currentIndex() > n) {
        stack->back();
    }
    while (stack->currentIndex() < n) {
        stack->push(pages[stack->currentIndex() + 1]);
    }
    // Quitting hides every window: bring the page back for the next row.
    stack->current()->show();
    return stack->current();
}

void TestWizardClose::closeAsks_data()
{
    QTest::addColumn<int>("page");
    QTest::addColumn<QString>("way");
    QTest::addColumn<int>("question");
    const char* names[] = {"main window", "merchant info", "request string", "import", "result"};
    const int questions[] = {9, 9, 42, 43, 9};
    for (const char* way : {"close button", "Esc", "window manager"}) {
        for (int page = 0; page < 5; ++page) {
            QTest::addRow("%s, %s", names[page], way) << page << QString::fromLatin1(way) << questions[page];
        }
    }
}

static void attemptClose(QWidget* window, const QString& way)
{
    if (way == QLatin1String("close button")) {
        click(closeButton(window));
    } else if (way == QLatin1String("Esc")) {
        // Where the keyboard focus sits on the page: in the text boxes, which refuse keys, too.
        QWidget* target = window->findChild<QPlainTextEdit*>();
        QTest::keyClick(target ? target : window, Qt::Key_Escape);
    } else {
        window->windowHandle()->close(); // arrives as the window system's close event
    }
}

void TestWizardClose::closeAsks()
{
    QFETCH(int, page);
    QFETCH(QString, way);
    QFETCH(int, question);
    QWidget* window = showPage(page);
    QVERIFY(QTest::qWaitForWindowExposed(window));

    Answer no;
    answerNextBox(uiText(7), &no);
    attemptClose(window, way);
    QVERIFY(no.answered);
    QVERIFY2(no.texts.contains(uiText(question)), qPrintable(no.texts.join(QStringLiteral(" | "))));
    QCOMPARE(WindowStack::instance()->current(), window);
    QVERIFY(window->isVisible());

    Answer yes;
    QCOMPARE(execApp([&] {
                 answerNextBox(uiText(8), &yes);
                 attemptClose(window, way);
             }),
             0);
    QVERIFY(yes.answered);
    QVERIFY(yes.texts.contains(uiText(question)));
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget* w : windows) {
        QVERIFY2(!w->isVisible(), w->metaObject()->className()); // none left on screen at quit
    }
}

QTEST_MAIN(TestWizardClose)
#include "TestWizardClose.moc"
