// Message boxes, the help box, the toast, and the skin window's boxes: waiting, error,
// help error and close confirmation.
#include "UiTestSupport.h"

#include "app/UiText.h"
#include "cert/ErrorUtil.h"
#include "net/HXNetWorker.h"
#include "net/Reports.h"
#include "ui/OrvelBaseWindow.h"
#include "ui/OrvelHelpMessageBox.h"
#include "ui/OrvelMainWindow.h"
#include "ui/OrvelMessageBox.h"
#include "ui/OrvelToast.h"
#include "ui/Styles.h"

#include <QDesktopServices>
#include <QLineEdit>
#include <QNetworkReply>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QWindow>
#include <QtTest>

#ifdef ORVEL_HAVE_PLATFORMSIM
#include "tools/platform-sim/PlatformSimulator.h"
#endif

using namespace UiTest;

// Receives the URLs the program hands to the browser.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    // Every URL handed over, in order. Each test that reads it clears it first.
    QList<QUrl> urls;
public slots:
    // QDesktopServices calls this slot by the name "open" given in initTestCase, so it must stay a
    // slot with this signature.
    void open(const QUrl& url) { urls.append(url); }
};

class TestUiBoxes : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();

    void boxGeometry_data();
    void boxGeometry();
    void answers_data();
    void answers();
    void showingAgainResetsTheAnswer();
    void centring_data();
    void centring();
    void helpBoxOpensItsUrl();
    void helpErrorBox_data();
    void helpErrorBox();

    void waitingEndsOnHide();
    void errorBoxShowsMessageOrDigits_data();
    void errorBoxShowsMessageOrDigits();
    void errorReportPrecedesTheBox();
    void closeConfirmation_data();
    void closeConfirmation();

    void toastGeometry();
    void toastClosesItself();

    // Last: the main window ties the windows' hiding to the application's quitting.
    void startupReportFollowsTheFirstFrame();

private:
    UrlCatcher catcher;
};

void TestUiBoxes::initTestCase()
{
    // Without this, hiding the last visible box or window inside a test could end the
    // application's loop, and closeConfirmation reads that loop's exit code.
    qApp->setQuitOnLastWindowClosed(false);
    // https URLs reach catcher.open instead of a browser, so the help tests can check the URL and
    // nothing is opened.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "open");
}

void TestUiBoxes::cleanupTestCase()
{
    // Removes the handler, so that no https URL is routed to catcher once the tests have ended.
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
}

void TestUiBoxes::boxGeometry_data()
{
    // A null text chooses the two-argument constructor. An empty but non-null text, as in the "OK
    // alone" row, goes to the four-argument one.
    QTest::addColumn<QString>("cancelText"); // null: the box without buttons
    QTest::addColumn<QList<QRect>>("buttons"); // OK first
    QTest::addColumn<int>("messageHeight");
    // Two 115-pixel buttons with a 15-pixel gap: 44 + 115 = 159, then 174 + 115 = 289 in the
    // 334-wide panel. Alone, the button sits at 109, which is (334 - 115) / 2 rounded down.
    QTest::newRow("OK and Cancel") << QStringLiteral("No")
                                   << QList<QRect> {QRect(44, 143, 115, 40), QRect(174, 143, 115, 40)} << 55;
    QTest::newRow("OK alone") << QString("") << QList<QRect> {QRect(109, 143, 115, 40)} << 55;
    // Without buttons the message area is 45 high instead of 55.
    QTest::newRow("no buttons") << QString() << QList<QRect> {} << 45;
}

void TestUiBoxes::boxGeometry()
{
    QFETCH(QString, cancelText);
    QFETCH(QList<QRect>, buttons);
    QFETCH(int, messageHeight);

    // The constructor is chosen by isNull and not by isEmpty, which is what separates the "OK
    // alone" row from the "no buttons" row.
    std::unique_ptr<OrvelMessageBox> box(cancelText.isNull()
                                             ? new OrvelMessageBox(QStringLiteral("Note"), QStringLiteral("message"))
                                             : new OrvelMessageBox(QStringLiteral("Note"), QStringLiteral("message"),
                                                                   QStringLiteral("Yes"), cancelText));
    QVERIFY(box->isWindow());
    QCOMPARE(box->size(), QSize(342, 205));
    QCOMPARE(box->maximumSize(), QSize(342, 205));
    QWidget* panel = box->findChild<QWidget*>(QStringLiteral("mainWidget"));
    // The panel is inset by 4 pixels on each side: 342 - 8 = 334 and 205 - 8 = 197.
    QCOMPARE(panel->geometry(), QRect(4, 4, 334, 197));
    QWidget* strip = box->findChild<QWidget*>(QStringLiteral("topWidget"));
    QCOMPARE(strip->geometry(), QRect(0, 0, 334, 50));
    QCOMPARE(strip->styleSheet(), QStringLiteral("#topWidget{background: #f8f8f8;}"));
    QCOMPARE(titleText(box.get()), QStringLiteral("Note"));
    QCOMPARE(strip->findChild<QLabel*>()->geometry(), QRect(20, 0, 200, 50));
    QCOMPARE(strip->findChild<QLabel*>()->font().pixelSize(), 18);
    // 302 + 15 leaves a 17-pixel right margin, the same as the cross's top offset.
    QCOMPARE(closeCross(box.get())->geometry(), QRect(302, 17, 15, 15));
    QLabel* message = messageLabel(box.get());
    QCOMPARE(message->geometry(), QRect(20, 69, 284, messageHeight));
    QCOMPARE(message->font().pixelSize(), 12);

    // textButtons lists the OK button first, matching the order of the expected rectangles.
    const QList<QPushButton*> found = textButtons(box.get());
    QCOMPARE(found.size(), buttons.size());
    for (int i = 0; i < found.size(); ++i) {
        QCOMPARE(found[i]->geometry(), buttons[i]);
        QCOMPARE(found[i]->font().pixelSize(), 18);
    }
    // The first button, OK, is marked by the green in its style sheet.
    if (!found.isEmpty())
        QVERIFY(found[0]->styleSheet().contains(QLatin1String("#44b549")));
    if (found.size() == 2)
        QCOMPARE(found[1]->text(), cancelText);

    // A long message is clipped to its area; the box keeps its size.
    message->setText(QString(QStringLiteral("A long message. ")).repeated(40));
    QCOMPARE(message->geometry(), QRect(20, 69, 284, messageHeight));
    QCOMPARE(box->size(), QSize(342, 205));
}

void TestUiBoxes::answers_data()
{
    QTest::addColumn<QString>("cancelText");
    QTest::addColumn<QString>("press"); // "ok", "cancel" or "cross"
    QTest::addColumn<bool>("accepted");
    QTest::newRow("OK") << QStringLiteral("No") << QStringLiteral("ok") << true;
    QTest::newRow("Cancel") << QStringLiteral("No") << QStringLiteral("cancel") << false;
    QTest::newRow("cross") << QStringLiteral("No") << QStringLiteral("cross") << false;
    QTest::newRow("OK alone") << QString() << QStringLiteral("ok") << true;
    QTest::newRow("cross, OK alone") << QString() << QStringLiteral("cross") << false;
}

void TestUiBoxes::answers()
{
    QFETCH(QString, cancelText);
    QFETCH(QString, press);
    QFETCH(bool, accepted);

    // The "OK alone" rows pass a null cancel text to the four-argument constructor, so only the OK
    // button is there.
    OrvelMessageBox box(QStringLiteral("Note"), QStringLiteral("Go on?"), QStringLiteral("Yes"), cancelText);
    QWidget* seen = nullptr;
    // showModal blocks, so the answer is given from this callback, which runs once the box is up
    // as the modal widget.
    whenModalShown([&](QWidget* modal) {
        seen = modal;
        QPushButton* target = press == QLatin1String("cross")
            ? closeCross(modal)
            : buttonWithText(modal, press == QLatin1String("ok") ? QStringLiteral("Yes") : QStringLiteral("No"));
        // A missing button closes the box instead, so showModal returns and the comparison fails
        // rather than the test hanging.
        if (target)
            QTest::mouseClick(target, Qt::LeftButton);
        else
            modal->close();
    });
    // showModal returns true only for OK. Cancel and the cross both give false.
    QCOMPARE(box.showModal(nullptr), accepted);
    QCOMPARE(seen, &box);
    QVERIFY(!box.isVisible());
}

void TestUiBoxes::showingAgainResetsTheAnswer()
{
    OrvelMessageBox box(QStringLiteral("Note"), QStringLiteral("Again?"), QStringLiteral("Yes"), QStringLiteral("No"));
    whenModalShown(
        [](QWidget* modal) { QTest::mouseClick(buttonWithText(modal, QStringLiteral("Yes")), Qt::LeftButton); });
    QVERIFY(box.showModal(nullptr));

    // Ended without any answer (hidden, as the waiting box is): not accepted this time.
    whenModalShown([](QWidget* modal) { modal->hide(); });
    // The box was accepted on the first showing. Hiding it with no answer must clear that, or
    // showModal would return the old true.
    QVERIFY(!box.showModal(nullptr));
    QVERIFY(!box.isAccepted());
}

void TestUiBoxes::centring_data()
{
    QTest::addColumn<bool>("overWindow");
    QTest::addColumn<QPoint>("windowAt");
    QTest::newRow("over a window") << true << QPoint(200, 150);
    // A window partly off the screen (negative x) still has the box centred on it, not clamped to
    // the screen.
    QTest::newRow("over a window dragged elsewhere") << true << QPoint(-40, 333);
    // With a null parent the box is centred on the primary screen's geometry.
    QTest::newRow("null: primary screen") << false << QPoint();
}

void TestUiBoxes::centring()
{
    QFETCH(bool, overWindow);
    QFETCH(QPoint, windowAt);

    OrvelBaseWindow window(nullptr, false);
    window.move(windowAt);
    window.show();
    // Worked example, assuming the window is 690 by 460: for a window at (200, 150), (690 - 342) /
    // 2 = 174 and (460 - 205) / 2 = 127 (rounded down), so the box goes to (374, 277).
    QRect reference = overWindow ? window.geometry() : QGuiApplication::primaryScreen()->geometry();
    const QPoint expected(reference.x() + (reference.width() - 342) / 2,
                          reference.y() + (reference.height() - 205) / 2);
    if (overWindow)
        QCOMPARE(expected, windowAt + QPoint(174, 127));

    OrvelMessageBox box(QStringLiteral("Note"), QStringLiteral("Where?"), QStringLiteral("Yes"), QString());
    QPoint shownAt;
    whenModalShown([&](QWidget* modal) {
        shownAt = modal->pos();
        QTest::mouseClick(closeCross(modal), Qt::LeftButton);
    });
    // The answer does not matter here; the cross only ends the modal loop.
    box.showModal(overWindow ? &window : nullptr);
    QCOMPARE(shownAt, expected);
    QCOMPARE(box.size(), QSize(342, 205));
}

void TestUiBoxes::helpBoxOpensItsUrl()
{
    catcher.urls.clear();
    // A fixed URL, so the catcher can compare it exactly.
    const QString url = QStringLiteral("https://help.example.test/files/cert/help?type=3&errorcode=10001");
    OrvelHelpMessageBox box(url, QStringLiteral("Note"), QStringLiteral("Failed"), QStringLiteral("View Help"),
                            QStringLiteral("No"));
    whenModalShown(
        [](QWidget* modal) { QTest::mouseClick(buttonWithText(modal, QStringLiteral("View Help")), Qt::LeftButton); });
    // View Help accepts the box and opens the URL once.
    QVERIFY(box.showModal(nullptr));
    QVERIFY(!box.isVisible());
    QCOMPARE(catcher.urls, QList<QUrl> {QUrl(url)});

    // Cancel and the cross open nothing.
    for (const QString& way : {QStringLiteral("No"), QStringLiteral("cross")}) {
        whenModalShown([way](QWidget* modal) {
            QTest::mouseClick(way == QLatin1String("cross") ? closeCross(modal) : buttonWithText(modal, way),
                              Qt::LeftButton);
        });
        QVERIFY(!box.showModal(nullptr));
    }
    // Still only the URL from View Help.
    QCOMPARE(catcher.urls.size(), 1);
}

void TestUiBoxes::helpErrorBox_data()
{
    QTest::addColumn<int>("step");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    QTest::newRow("known code") << 4 << 20063 << ErrorUtil::errorMessage(20063);
    // A code with no message row shows its digits as the message.
    QTest::newRow("code without a row") << 5 << 98765 << QStringLiteral("98765");
}

void TestUiBoxes::helpErrorBox()
{
    QFETCH(int, step);
    QFETCH(int, code);
    QFETCH(QString, message);
    // Guards the known-code row: an empty lookup would make the comparison below say nothing.
    QVERIFY(!message.isEmpty());

    catcher.urls.clear();
    OrvelBaseWindow window(nullptr, false);
    window.move(100, 100);
    window.show();
    QString title;
    QString shownMessage;
    QStringList buttons;
    QPoint shownAt;
    whenModalShown([&](QWidget* modal) {
        title = titleText(modal);
        shownMessage = messageLabel(modal)->text();
        shownAt = modal->pos();
        for (QPushButton* button : textButtons(modal))
            buttons << button->text();
        // uiText(34) is the box's only button. Clicking it opens the help page, which the catcher
        // records.
        QTest::mouseClick(buttonWithText(modal, uiText(34)), Qt::LeftButton);
    });
    window.showHelpError(step, code);
    QCOMPARE(title, uiText(10));
    QCOMPARE(shownMessage, message);
    QCOMPARE(buttons, QStringList {uiText(34)});
    // Centred over the window at (100, 100) with the same 174 by 127 offset as in centring.
    QCOMPARE(shownAt, QPoint(100 + 174, 100 + 127));
    QCOMPARE(catcher.urls, QList<QUrl> {QUrl(Reports::helpPageUrl(step, code))});
    // The query starts with the step as type and then the code, whatever else Reports::helpPageUrl
    // appends.
    QVERIFY(catcher.urls.value(0).query().startsWith(QStringLiteral("type=%1&errorcode=%2&").arg(step).arg(code)));
}

void TestUiBoxes::waitingEndsOnHide()
{
    OrvelBaseWindow window(nullptr, false);
    window.show();

    // The reply handler hides the box while it runs.
    QString message;
    int textButtonCount = -1;
    whenModalShown([&](QWidget* modal) {
        message = messageLabel(modal)->text();
        textButtonCount = textButtons(modal).size();
        // The timer is parented to window and fires while showWaiting is still blocked in its
        // modal loop, standing in for the reply handler.
        QTimer::singleShot(50, &window, [&] { window.hideWaiting(); });
    });
    QElapsedTimer clock;
    clock.start();
    window.showWaiting();
    // showWaiting returns soon after hideWaiting, well before 4 s.
    QVERIFY(clock.elapsed() < 4000);
    QCOMPARE(message, uiText(39));
    QCOMPARE(textButtonCount, 0);
    // No modal widget is left once the wait has ended.
    QCOMPARE(QApplication::activeModalWidget(), nullptr);

    // The user cannot end it: cross, Esc and the window manager's close leave it up; only the
    // end of the wait does. It can run again afterwards.
    for (int round = 0; round < 2; ++round) {
        bool stillUp = false;
        whenModalShown([&](QWidget* modal) {
            QTest::mouseClick(closeCross(modal), Qt::LeftButton);
            QTest::keyClick(modal, Qt::Key_Escape);
            // Closing through the window handle plays the window manager's close.
            modal->windowHandle()->close();
            // Checked after all three attempts: the box must still be visible and still the active
            // modal widget.
            stillUp = modal->isVisible() && QApplication::activeModalWidget() == modal;
            // Only this ends the wait, from inside the callback.
            window.hideWaiting();
        });
        window.showWaiting();
        QVERIFY(stillUp);
        QCOMPARE(QApplication::activeModalWidget(), nullptr);
    }
    // Hiding when nothing waits is harmless.
    window.hideWaiting();
}

void TestUiBoxes::errorBoxShowsMessageOrDigits_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    QTest::newRow("known code") << 10007 << ErrorUtil::errorMessage(10007);
    // A code with no message row shows its digits as the message.
    QTest::newRow("code without a row") << 99999 << QStringLiteral("99999");
}

void TestUiBoxes::errorBoxShowsMessageOrDigits()
{
    QFETCH(int, code);
    QFETCH(QString, message);
    OrvelBaseWindow window(nullptr, false);
    window.show();
    QString title;
    QString shown;
    QStringList buttons;
    whenModalShown([&](QWidget* modal) {
        title = titleText(modal);
        shown = messageLabel(modal)->text();
        for (QPushButton* button : textButtons(modal))
            buttons << button->text();
        // uiText(8) is the error box's only button.
        QTest::mouseClick(buttonWithText(modal, uiText(8)), Qt::LeftButton);
    });
    window.showError(code);
    QCOMPARE(title, uiText(10));
    QCOMPARE(shown, message);
    QCOMPARE(buttons, QStringList {uiText(8)});
}

void TestUiBoxes::errorReportPrecedesTheBox()
{
#ifndef ORVEL_HAVE_PLATFORMSIM
    // The test needs the platform simulator, which this build does not include.
    QSKIP("the platform simulator is not part of this build");
#else
    PlatformSimulator sim;
    QVERIFY(sim.start());
    sim.trustInDefaultConfiguration();
    const QString hostBefore = Reports::platformHost();
    // Reports go to the simulator. The previous host is restored right after the box has closed.
    Reports::setPlatformHost(sim.hostAndPort());

    OrvelBaseWindow window(nullptr, false);
    window.show();
    // While the box is open, and without any answer, the report reaches the platform.
    QStringList reportsWhileOpen;
    whenModalShown([&](QWidget* modal) {
        QElapsedTimer clock;
        clock.start();
        // qWait runs the event loop inside the modal callback, so the report request can make
        // progress. The loop waits up to 5 s.
        while (sim.reports().isEmpty() && clock.elapsed() < 5000)
            QTest::qWait(20);
        reportsWhileOpen = sim.reports();
        QTest::mouseClick(buttonWithText(modal, uiText(8)), Qt::LeftButton);
    });
    window.showError(10007);
    Reports::setPlatformHost(hostBefore);
    // The report is sent while the box is open, before any answer is given.
    QCOMPARE(reportsWhileOpen, QStringList {QStringLiteral("errorcode=10007&version=1.3&lang=en&os=win")});
    // Answering the box sends no second report.
    QCOMPARE(sim.reports().size(), 1);
#endif
}

void TestUiBoxes::closeConfirmation_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<int>("exitCode");
    // Yes quits the loop, so exec returns 0.
    QTest::newRow("Yes ends the program") << uiText(8) << 0;
    // No and the cross leave the loop running, so the 1.5 s guard ends it with 2.
    QTest::newRow("No leaves everything") << uiText(7) << 2;
    QTest::newRow("cross leaves everything") << QString() << 2;
}

void TestUiBoxes::closeConfirmation()
{
    QFETCH(QString, answer);
    QFETCH(int, exitCode);

    OrvelBaseWindow window(nullptr, false);
    window.show();
    QWidget* bar = window.findChild<QWidget*>(QStringLiteral("topBarWidget"));
    // The close button is the second direct push-button child of the top bar. value returns
    // nullptr if there is none, which the next check catches.
    QPushButton* closeButton = bar->findChildren<QPushButton*>(QString(), Qt::FindDirectChildrenOnly).value(1);
    QVERIFY(closeButton);

    QString question;
    QStringList buttons;
    whenModalShown([&](QWidget* modal) {
        question = messageLabel(modal)->text();
        for (QPushButton* button : textButtons(modal))
            buttons << button->text();
        QTest::mouseClick(answer.isEmpty() ? closeCross(modal) : buttonWithText(modal, answer), Qt::LeftButton);
    });
    // The application's own loop, so that quitting it can be seen (and is reset afterwards).
    QTimer guard;
    guard.setSingleShot(true);
    // Ends the loop with 2 when nothing else does, so a missed click cannot hang the test.
    connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(2); });
    guard.start(1500);
    // The click is posted to run inside exec, so the confirmation's modal loop runs nested in the
    // application's loop.
    QTimer::singleShot(0, closeButton, [closeButton] { QTest::mouseClick(closeButton, Qt::LeftButton); });
    QCOMPARE(QCoreApplication::exec(), exitCode);
    QCOMPARE(question, uiText(9));
    // Yes comes first, then No.
    QCOMPARE(buttons, (QStringList {uiText(8), uiText(7)}));
    // In every row the window itself is still shown, including after Yes.
    QVERIFY(window.isVisible());
}

void TestUiBoxes::toastGeometry()
{
    // Find a text whose label is exactly 100 pixels wide, as the layout rule is stated for it.
    QLabel probe;
    setFontAndColor(&probe, 18, Qt::black);
    QString text;
    // Tries up to 11 'm' followed by up to 39 'i' until the label is exactly 100 pixels wide.
    for (int wide = 0; wide < 12 && text.isEmpty(); ++wide) {
        for (int narrow = 0; narrow < 40 && text.isEmpty(); ++narrow) {
            probe.setText(QString(wide, QLatin1Char('m')) + QString(narrow, QLatin1Char('i')));
            probe.adjustSize();
            if (probe.width() == 100)
                text = probe.text();
        }
    }
    if (text.isEmpty())
        QSKIP("no probe text of exactly 100 pixels in this font");

    OrvelBaseWindow parent(nullptr, false);
    // The toast is a child widget of parent, not a window of its own.
    auto* toast = new OrvelToast(&parent, text);
    QVERIFY(!toast->isWindow());
    QCOMPARE(toast->size(), QSize(233, 98));
    QWidget* panel = toast->findChild<QWidget*>(QStringLiteral("mainWidget"));
    // The panel is inset by 4 pixels on each side: 233 - 8 = 225 and 98 - 8 = 90.
    QCOMPARE(panel->geometry(), QRect(4, 4, 225, 90));
    QCOMPARE(panel->styleSheet(), QStringLiteral("#mainWidget{background: white; border-radius: 8px;}"));
    QLabel* icon = nullptr;
    QLabel* label = nullptr;
    // The icon is recognized by the image path stored in kImagePathProperty, the label by its
    // text.
    for (QLabel* candidate : panel->findChildren<QLabel*>()) {
        if (candidate->text() == text)
            label = candidate;
        else if (candidate->property(kImagePathProperty).toString() == QLatin1String(":/icon/orvel_icon_suc.png"))
            icon = candidate;
    }
    QVERIFY(icon && label);
    QCOMPARE(icon->geometry(), QRect(30, 20, 50, 50));
    // The icon ends at 80 and the label begins 14 pixels later. 94 + 100 = 194 leaves 31 pixels on
    // the right of the 225-wide panel.
    QCOMPARE(label->geometry(), QRect(94, 20, 100, 50));
    QCOMPARE(label->font().pixelSize(), 18);

    // Not draggable.
    parent.show();
    toast->move(10, 10);
    toast->show();
    const QPoint at = toast->mapToGlobal(QPoint(50, 50));
    // A press followed by a 30-pixel move with the left button held would drag a draggable widget.
    // The toast stays at (10, 10).
    sendMouse(panel, QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
    sendMouse(panel, QEvent::MouseMove, at + QPoint(30, 30), Qt::NoButton, Qt::LeftButton);
    QCOMPARE(toast->pos(), QPoint(10, 10));
}

void TestUiBoxes::toastClosesItself()
{
    OrvelBaseWindow parent(nullptr, false);
    parent.move(300, 200);
    parent.show();
    // QPointer turns null if the toast is deleted, so the checks below can tell whether it still
    // exists.
    QPointer<OrvelToast> toast = new OrvelToast(&parent, uiText(5));

    bool visibleWhileRunning = false;
    QPoint shownAt;
    // The timer is parented to the toast and fires while showToast is still blocking, so it sees
    // the toast while it is up.
    QTimer::singleShot(200, toast, [&] {
        visibleWhileRunning = toast->isVisible();
        shownAt = toast->pos();
    });
    QElapsedTimer clock;
    clock.start();
    toast->showToast();
    const qint64 elapsed = clock.elapsed();

    QVERIFY(visibleWhileRunning);
    // Centred in the parent's own coordinates, not the screen's.
    QCOMPARE(shownAt, QPoint((690 - toast->width()) / 2, (460 - 98) / 2));
    // showToast blocks for about a second, then hides the toast.
    QVERIFY2(elapsed >= 950 && elapsed < 3000, qPrintable(QString::number(elapsed)));
    // The toast is hidden, not deleted, and it keeps its parent.
    QVERIFY(toast);
    QVERIFY(!toast->isVisible());
    QCOMPARE(toast->parentWidget(), &parent);
}

void TestUiBoxes::startupReportFollowsTheFirstFrame()
{
    // A platform that takes connections and never answers: the reports stay on their way while
    // they are looked at, as the worker's replies in the order they were made.
    QTcpServer silent;
    // Any free port on localhost.
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    QList<QTcpSocket*> held;
    // The sockets are kept open without ever being read, so every reply stays pending and can be
    // listed by sent.
    connect(&silent, &QTcpServer::newConnection, this, [&] { held << silent.nextPendingConnection(); });
    const QString hostBefore = Reports::platformHost();
    Reports::setPlatformHost(QStringLiteral("127.0.0.1:%1").arg(silent.serverPort()));
    // The queries of the worker's unfinished replies, in the order the replies were created.
    auto sent = [] {
        QStringList queries;
        const auto replies = HXNetWorker::instance()->findChildren<QNetworkReply*>();
        for (QNetworkReply* reply : replies)
            queries << reply->url().query();
        return queries;
    };
    const QString startup = QStringLiteral("type=1&version=1.3&lang=en&os=win");
    // Waits until no earlier report is in flight, so none of them is counted.
    QTRY_COMPARE(HXNetWorker::instance()->reportsInFlight(), 0);

    // Before its first frame the main window has sent nothing; a report it sends then is
    // preceded by the start-up report.
    QTemporaryDir dir;
    // A regular file. The path "plain/cert" below lies under it, so that path cannot exist, and
    // applying it ends in error 10007.
    QFile plain(dir.filePath(QStringLiteral("plain")));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
    {
        OrvelMainWindow window(nullptr);
        QCOMPARE(sent(), QStringList());
        window.findChild<QLineEdit*>()->setText(plain.fileName() + QStringLiteral("/cert"));
        QStringList sentWhileBoxOpen;
        whenModalShown([&](QWidget* modal) {
            sentWhileBoxOpen = sent();
            QTest::mouseClick(buttonWithText(modal, uiText(8)), Qt::LeftButton);
        });
        // Calls the slot by name, as its button would, with the argument false.
        QMetaObject::invokeMethod(&window, "applyCertBtnClick", Q_ARG(bool, false));
        // Both reports are already on their way while the box is open, and the startup report
        // comes first.
        QCOMPARE(sentWhileBoxOpen,
                 (QStringList {startup, QStringLiteral("errorcode=10007&version=1.3&lang=en&os=win")}));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCoreApplication::processEvents();
        // Painting the first frame after the startup report has already gone out does not send it
        // again.
        QCOMPARE(sent().count(startup), 1); // once per start
    }

    // Shown and left alone, the window sends it once painted.
    const int before = sent().size();
    OrvelMainWindow window(nullptr);
    window.show();
    // Waits for exactly one new report after the window is shown.
    QTRY_COMPARE(sent().size(), before + 1);
    QCOMPARE(sent().last(), startup);

    // Closing the server and deleting the held sockets lets the pending replies fail. The worker
    // then has up to 10 s to clear them before the host is restored.
    silent.close();
    qDeleteAll(held);
    QTRY_COMPARE_WITH_TIMEOUT(HXNetWorker::instance()->reportsInFlight(), 0, 10000);
    Reports::setPlatformHost(hostBefore);
}

QTEST_MAIN(TestUiBoxes)
#include "TestUiBoxes.moc"
