// Keyboard use of every window: Tab order, Enter and Space on the focused button, Enter on the
// main window and the merchant info page, and the names screen readers give every input and button.
#include "UiTestSupport.h"

#include "app/UiText.h"
#include "cert/CertManager.h"
#include "ui/OrvelDialogApplyCertCSR.h"
#include "ui/OrvelDialogApplyCertInfo.h"
#include "ui/OrvelDialogImportCert.h"
#include "ui/OrvelDialogImportCertResult.h"
#include "ui/OrvelHelpMessageBox.h"
#include "ui/OrvelMainWindow.h"
#include "ui/OrvelMessageBox.h"
#include "ui/WindowStack.h"

#include <QAccessible>
#include <QClipboard>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <memory>

using namespace UiTest;

namespace {

// The line edits of a window from top to bottom.
QList<QLineEdit*> editsOf(QWidget* window)
{
    // findChildren gives the edits in no visual order, so they are sorted by the global y of their
    // top-left corner; edits on the same row keep no defined order between them, since std::sort
    // is not stable.
    QList<QLineEdit*> edits = window->findChildren<QLineEdit*>();
    std::sort(edits.begin(), edits.end(),
              [](QLineEdit* a, QLineEdit* b) { return a->mapToGlobal(QPoint()).y() < b->mapToGlobal(QPoint()).y(); });
    return edits;
}

// True only when a visible label's text matches exactly, so a hidden message label or a longer
// text that merely contains the wanted text does not count.
bool showsText(QWidget* window, const QString& text)
{
    const auto labels = window->findChildren<QLabel*>();
    for (QLabel* label : labels) {
        if (label->isVisible() && label->text() == text)
            return true;
    }
    return false;
}

// What a screen reader calls a control; the tests name controls by it.
QString nameOf(QWidget* control)
{
    // Controls without an accessible interface get an empty name, which matches no expected name
    // and fails the comparison instead of crashing.
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(control);
    return accessible ? accessible->text(QAccessible::Name) : QString();
}

// One window of each kind, made for a test and owned by the caller.
QWidget* makeWindow(const QString& window)
{
    // The keys are the window names used in the data rows; any name not matched here, such as
    // "question box", falls through to the message box at the end.
    if (window == QLatin1String("main window"))
        return new OrvelMainWindow(nullptr);
    if (window == QLatin1String("merchant info"))
        return new OrvelDialogApplyCertInfo(nullptr);
    // Both "request string" and "request string, copied" match here; they get the same request
    // string and differ only in whether Next is enabled.
    if (window.startsWith(QLatin1String("request string"))) {
        auto* page = new OrvelDialogApplyCertCSR(nullptr);
        page->setRequestString("-----BEGIN CERTIFICATE REQUEST-----\nAA==\n-----END CERTIFICATE REQUEST-----");
        // After the first Copy, Next is a control like the others.
        if (window.endsWith(QLatin1String("copied")))
            page->nextButton()->setEnabled(true);
        return page;
    }
    if (window == QLatin1String("import"))
        return new OrvelDialogImportCert(nullptr);
    if (window == QLatin1String("result"))
        return new OrvelDialogImportCertResult(nullptr);
    // The data rows expect this box's two buttons to be named uiText(8) and uiText(7).
    return new OrvelMessageBox(uiText(10), uiText(9), uiText(8), uiText(7));
}

// The names of the controls that take focus in turn, pressing key from the window's first focus
// until the focus comes back to it (at most 20 presses).
QStringList focusCycle(QWidget* window, Qt::Key key)
{
    // The cycle starts from whatever has focus; with no focus, or focus in another window, the
    // list comes back empty and the caller's comparison fails.
    QWidget* start = QApplication::focusWidget();
    QStringList names;
    if (!start || start->window() != window)
        return names;
    names << nameOf(start);
    // The cap of 20 presses ends the loop when focus circles without reaching the start again.
    for (int i = 0; i < 20; ++i) {
        // Backtab is sent together with Shift, as a real Shift+Tab arrives.
        QTest::keyClick(QApplication::focusWidget(), key, key == Qt::Key_Backtab ? Qt::ShiftModifier : Qt::NoModifier);
        QWidget* now = QApplication::focusWidget();
        // Stopping when focus returns to the start keeps the first control from being listed
        // twice; losing focus altogether also stops.
        if (now == start || !now)
            break;
        names << nameOf(now);
    }
    return names;
}

} // namespace

// Qt Test runs the slots in declaration order, so the main-window Enter test runs before the
// merchant page test and leaves a merchant page on the window stack.
class TestUiKeyboard : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void enterOnTheMainWindowRequests();
    void merchantPageStartsInTheIdFieldAndEnterIsNext();
    void tabReachesEveryControlInReadingOrder_data();
    void tabReachesEveryControlInReadingOrder();
    void enterAndSpaceClickTheFocusedButton_data();
    void enterAndSpaceClickTheFocusedButton();
    void everyInputAndButtonIsNamed_data();
    void everyInputAndButtonIsNamed();

private:
    // The certificate directory is a fresh temporary directory; the main window's path field is
    // expected to show exactly this path.
    QTemporaryDir certDir;
    OrvelMainWindow* mainWindow = nullptr;
};

void TestUiKeyboard::initTestCase()
{
    QVERIFY(certDir.isValid());
    QApplication::clipboard()->clear(); // no merchant info for the page to take
    // Set before the main window is made, since the path field's text is later compared with this
    // directory.
    CertManager::instance()->certDir = certDir.path();
    mainWindow = new OrvelMainWindow(nullptr);
    mainWindow->show();
    // Waiting until the window is active lets the focus checks see focus inside it.
    QVERIFY(QTest::qWaitForWindowActive(mainWindow));
}

void TestUiKeyboard::enterOnTheMainWindowRequests()
{
    const QList<QLineEdit*> edits = editsOf(mainWindow);
    // The main window has exactly one line edit, the path field, and it must already hold the
    // focus.
    QCOMPARE(edits.size(), 1);
    QLineEdit* pathEdit = edits.first();
    QCOMPARE(QApplication::focusWidget(), pathEdit);
    QCOMPARE(pathEdit->text(), certDir.path());

    // Should Enter open the directory chooser instead, close it so the test fails and ends.
    whenModalShown([](QWidget* modal) { modal->close(); });
    // Return in the path field is expected to push the merchant info page on the window stack and
    // hide the main window.
    QTest::keyClick(pathEdit, Qt::Key_Return);
    QVERIFY(qobject_cast<OrvelDialogApplyCertInfo*>(WindowStack::instance()->current()));
    QVERIFY(!mainWindow->isVisible());
}

void TestUiKeyboard::merchantPageStartsInTheIdFieldAndEnterIsNext()
{
    // The page goes through the window stack as the application's pages do; push returns true when
    // the page is taken.
    auto* page = new OrvelDialogApplyCertInfo(nullptr);
    QVERIFY(WindowStack::instance()->push(page));
    QVERIFY(QTest::qWaitForWindowActive(page));
    const QList<QLineEdit*> edits = editsOf(page);
    // The merchant page has two edits, and the upper one, the id field, gets the first focus.
    QCOMPARE(edits.size(), 2);
    QLineEdit* idEdit = edits.first();
    QCOMPARE(QApplication::focusWidget(), idEdit);

    // Next checks the empty fields; Paste would have found nothing and said nothing.
    QVERIFY(!showsText(page, uiText(18)));
    // Key_Enter is the keypad key; the main-window test uses Return, so both keys are covered.
    QTest::keyClick(idEdit, Qt::Key_Enter);
    QVERIFY(showsText(page, uiText(18)));
    // The page stays current, so Next did not advance past the empty fields.
    QCOMPARE(WindowStack::instance()->current(), page);
}

void TestUiKeyboard::tabReachesEveryControlInReadingOrder_data()
{
    // "window" is a key for makeWindow; "order" lists the accessible names that Tab should visit,
    // starting with the first control.
    QTest::addColumn<QString>("window");
    QTest::addColumn<QStringList>("order");
    QTest::newRow("main window") << QStringLiteral("main window") << QStringList {uiText(33), uiText(12), uiText(14)};
    QTest::newRow("merchant info") << QStringLiteral("merchant info")
                                   << QStringList {uiText(6), uiText(16), uiText(20), uiText(3), uiText(2)};
    // The read-only boxes pass Tab on to the button beside them.
    QTest::newRow("request string") << QStringLiteral("request string")
                                    << QStringList {uiText(36), uiText(4), uiText(2)};
    // With Next enabled, uiText(3) joins the cycle between Copy and Back.
    QTest::newRow("request string, copied")
        << QStringLiteral("request string, copied") << QStringList {uiText(36), uiText(4), uiText(3), uiText(2)};
    QTest::newRow("import") << QStringLiteral("import") << QStringList {uiText(37), uiText(6), uiText(3), uiText(2)};
    // A single-control window: Tab keeps the focus on that one button.
    QTest::newRow("result") << QStringLiteral("result") << QStringList {uiText(32)};
    QTest::newRow("question box") << QStringLiteral("question box") << QStringList {uiText(8), uiText(7)};
}

// Tab visits every control once, in reading order, and comes back; Shift+Tab goes the other way.
void TestUiKeyboard::tabReachesEveryControlInReadingOrder()
{
    QFETCH(QString, window);
    QFETCH(QStringList, order);
    std::unique_ptr<QWidget> w(makeWindow(window));
    w->show();
    QVERIFY(QTest::qWaitForWindowActive(w.get()));
    // Start from the first control in reading order, wherever the window put the focus.
    for (QWidget* child : w->findChildren<QWidget*>()) {
        if (child->focusPolicy() & Qt::TabFocus && child->isVisible() && nameOf(child) == order.first())
            child->setFocus(Qt::TabFocusReason);
    }
    // QTRY_COMPARE waits, because the focus change can take effect only after events are
    // processed.
    QTRY_COMPARE(nameOf(QApplication::focusWidget()), order.first());

    QCOMPARE(focusCycle(w.get(), Qt::Key_Tab), order);
    // Backwards, the cycle starts at the same control and then visits the rest in reverse, e.g.
    // order {A, B, C} gives {A, C, B}.
    QStringList backwards {order.first()};
    for (int i = order.size() - 1; i > 0; --i)
        backwards << order.at(i);
    QCOMPARE(focusCycle(w.get(), Qt::Key_Backtab), backwards);
}

void TestUiKeyboard::enterAndSpaceClickTheFocusedButton_data()
{
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("key");
    // The request page is used in its copied form, in which makeWindow enables Next, so that its
    // three buttons all take keys.
    const QList<QPair<const char*, QStringList>> buttons {
        {"main window", {uiText(12), uiText(14)}},
        {"merchant info", {uiText(6), uiText(3), uiText(2)}},
        {"request string, copied", {uiText(4), uiText(3), uiText(2)}},
        {"import", {uiText(6), uiText(3), uiText(2)}},
        {"result", {uiText(32)}},
        {"question box", {uiText(8), uiText(7)}},
    };
    for (const auto& window : buttons) {
        for (const QString& button : window.second) {
            // Each button yields two rows, e.g. "result, <name>, Enter" and "result, <name>,
            // Space".
            QTest::addRow("%s, %s, Enter", window.first, qPrintable(button))
                << QString::fromLatin1(window.first) << button << int(Qt::Key_Return);
            QTest::addRow("%s, %s, Space", window.first, qPrintable(button))
                << QString::fromLatin1(window.first) << button << int(Qt::Key_Space);
        }
    }
}

// The key clicks the focused button and no other (the buttons' own actions are cut off here:
// this is about which button the key reaches).
void TestUiKeyboard::enterAndSpaceClickTheFocusedButton()
{
    QFETCH(QString, window);
    QFETCH(QString, button);
    QFETCH(int, key);
    std::unique_ptr<QWidget> w(makeWindow(window));
    QPushButton* focused = nullptr;
    QList<QPushButton*> others;
    for (QPushButton* b : w->findChildren<QPushButton*>()) {
        // The buttons' own connections are cut before the spies below connect, so the spies still
        // count clicks while no button action runs.
        QObject::disconnect(b, &QAbstractButton::clicked, nullptr, nullptr);
        if (nameOf(b) == button)
            focused = b;
        else
            others.append(b);
    }
    // The row fails if no button carries the expected name.
    QVERIFY(focused);
    w->show();
    QVERIFY(QTest::qWaitForWindowActive(w.get()));
    focused->setFocus(Qt::TabFocusReason);
    QTRY_COMPARE(QApplication::focusWidget(), focused);

    QSignalSpy clicked(focused, &QAbstractButton::clicked);
    // Held through shared_ptr because QSignalSpy cannot be copied into a QList.
    QList<std::shared_ptr<QSignalSpy>> otherClicks;
    for (QPushButton* b : others)
        otherClicks << std::make_shared<QSignalSpy>(b, &QAbstractButton::clicked);
    QTest::keyClick(focused, static_cast<Qt::Key>(key));
    // Exactly one click: the key reaches the focused button once, and the loop below checks that
    // no other button fired.
    QCOMPARE(clicked.count(), 1);
    for (int i = 0; i < others.size(); ++i)
        QVERIFY2(otherClicks[i]->isEmpty(), qPrintable(nameOf(others[i])));
}

void TestUiKeyboard::everyInputAndButtonIsNamed_data()
{
    QTest::addColumn<QString>("window");
    // "help box" is tested only here; it takes the final else branch below.
    for (const char* name :
         {"main window", "merchant info", "request string", "import", "result", "question box", "help box"})
        QTest::newRow(name) << QString::fromLatin1(name);
}

void TestUiKeyboard::everyInputAndButtonIsNamed()
{
    QFETCH(QString, window);
    std::unique_ptr<QWidget> owned;
    QWidget* w = nullptr;
    // The fixture's main window is reused, and owned stays empty, so that window is not deleted at
    // the end of the row.
    if (window == QLatin1String("main window"))
        w = mainWindow;
    else if (window == QLatin1String("merchant info"))
        owned.reset(new OrvelDialogApplyCertInfo(nullptr));
    else if (window == QLatin1String("request string"))
        owned.reset(new OrvelDialogApplyCertCSR(nullptr));
    else if (window == QLatin1String("import"))
        owned.reset(new OrvelDialogImportCert(nullptr));
    else if (window == QLatin1String("result"))
        owned.reset(new OrvelDialogImportCertResult(nullptr));
    else if (window == QLatin1String("question box"))
        owned.reset(new OrvelMessageBox(uiText(10), uiText(9), uiText(8), uiText(7)));
    else
        owned.reset(new OrvelHelpMessageBox(QStringLiteral("https://127.0.0.1:1/help"), uiText(10), uiText(9),
                                            uiText(34), uiText(11)));
    if (owned)
        w = owned.get();
    QVERIFY(w);

    QList<QWidget*> controls;
    // QAbstractButton also covers check boxes and tool buttons, not only push buttons.
    for (QAbstractButton* b : w->findChildren<QAbstractButton*>())
        controls << b;
    for (QLineEdit* e : w->findChildren<QLineEdit*>())
        controls << e;
    for (QPlainTextEdit* e : w->findChildren<QPlainTextEdit*>())
        controls << e;
    // A window with no controls would pass the loop vacuously, so an empty list fails.
    QVERIFY(!controls.isEmpty());
    for (QWidget* control : controls) {
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(control);
        QVERIFY(accessible);
        const QString name = accessible->text(QAccessible::Name);
        // A name made only of spaces, or exactly "...", fails; the message gives the control's
        // class and name.
        QVERIFY2(!name.trimmed().isEmpty() && name != QLatin1String("..."),
                 qPrintable(QStringLiteral("%1 \"%2\"").arg(control->metaObject()->className(), name)));
    }
}

QTEST_MAIN(TestUiKeyboard)
#include "TestUiKeyboard.moc"
