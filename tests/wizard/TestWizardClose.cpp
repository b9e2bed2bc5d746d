// The close confirmations of the main window and the two pages that ask their own question.

#include "WizardDriver.h"

#include "app/UiText.h"
#include "tools/platform-sim/PlatformSimulator.h"
#include "ui/OrvelDialogApplyCertCSR.h"
#include "ui/OrvelDialogImportCert.h"
#include "ui/OrvelMainWindow.h"

#include <QtTest>

using namespace WizardDriver;

class TestWizardClose : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void noKeepsEverything_data();
    void noKeepsEverything();
    void yesEndsTheEventLoop();

private:
    PlatformSimulator sim;
};

void TestWizardClose::initTestCase()
{
    QVERIFY(startPlatform(sim));
    auto* mainWindow = new OrvelMainWindow(nullptr);
    mainWindow->show();
}

void TestWizardClose::noKeepsEverything_data()
{
    QTest::addColumn<int>("page");
    QTest::addColumn<int>("question");
    QTest::newRow("main window") << 0 << 9;
    QTest::newRow("request string page") << 1 << 42;
    QTest::newRow("import page") << 2 << 43;
}

void TestWizardClose::noKeepsEverything()
{
    QFETCH(int, page);
    QFETCH(int, question);
    if (page == 1) {
        auto* csrPage = new OrvelDialogApplyCertCSR(nullptr);
        csrPage->setRequestString("-----BEGIN CERTIFICATE REQUEST-----\nAA==\n-----END CERTIFICATE REQUEST-----");
        QVERIFY(WindowStack::instance()->push(csrPage));
    } else if (page == 2) {
        QVERIFY(WindowStack::instance()->push(new OrvelDialogImportCert(nullptr)));
    }
    QWidget* window = WindowStack::instance()->current();
    QCOMPARE(WindowStack::instance()->currentIndex(), page);

    Answer answer;
    answerNextBox(uiText(7), &answer);
    click(closeButton(window));
    QVERIFY(answer.answered);
    QVERIFY(answer.texts.contains(uiText(question)));
    QCOMPARE(WindowStack::instance()->current(), window);
    QVERIFY(window->isVisible());
}

void TestWizardClose::yesEndsTheEventLoop()
{
    QWidget* window = WindowStack::instance()->current();
    QTimer::singleShot(0, window, [window] {
        answerNextBox(uiText(8));
        click(closeButton(window));
    });
    QTimer::singleShot(10000, qApp, [] { QCoreApplication::exit(99); });
    QCOMPARE(QCoreApplication::exec(), 0);
}

QTEST_MAIN(TestWizardClose)
#include "TestWizardClose.moc"
