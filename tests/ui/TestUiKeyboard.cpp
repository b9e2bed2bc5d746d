// Keyboard use of the main window and the merchant info page, and the names screen readers
// give every input and button.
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
    QList<QLineEdit*> edits = window->findChildren<QLineEdit*>();
    std::sort(edits.begin(), edits.end(),
              [](QLineEdit* a, QLineEdit* b) { return a->mapToGlobal(QPoint()).y() < b->mapToGlobal(QPoint()).y(); });
    return edits;
}

bool showsText(QWidget* window, const QString& text)
{
    const auto labels = window->findChildren<QLabel*>();
    for (QLabel* label : labels) {
        if (label->isVisible() && label->text() == text)
            return true;
    }
    return false;
}

} // namespace

class TestUiKeyboard : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void enterOnTheMainWindowRequests();
    void merchantPageStartsInTheIdFieldAndEnterIsNext();
    void everyInputAndButtonIsNamed_data();
    void everyInputAndButtonIsNamed();

private:
    QTemporaryDir certDir;
    OrvelMainWindow* mainWindow = nullptr;
};

void TestUiKeyboard::initTestCase()
{
    QVERIFY(certDir.isValid());
    QApplication::clipboard()->clear(); // no merchant info for the page to take
    CertManager::instance()->certDir = certDir.path();
    mainWindow = new OrvelMainWindow(nullptr);
    mainWindow->show();
    QVERIFY(QTest::qWaitForWindowActive(mainWindow));
}

void TestUiKeyboard::enterOnTheMainWindowRequests()
{
    const QList<QLineEdit*> edits = editsOf(mainWindow);
    QCOMPARE(edits.size(), 1);
    QLineEdit* pathEdit = edits.first();
    QCOMPARE(QApplication::focusWidget(), pathEdit);
    QCOMPARE(pathEdit->text(), certDir.path());

    // Should Enter open the directory chooser instead, close it so the test fails and ends.
    whenModalShown([](QWidget* modal) { modal->close(); });
    QTest::keyClick(pathEdit, Qt::Key_Return);
    QVERIFY(qobject_cast<OrvelDialogApplyCertInfo*>(WindowStack::instance()->current()));
    QVERIFY(!mainWindow->isVisible());
}

void TestUiKeyboard::merchantPageStartsInTheIdFieldAndEnterIsNext()
{
    auto* page = new OrvelDialogApplyCertInfo(nullptr);
    QVERIFY(WindowStack::instance()->push(page));
    QVERIFY(QTest::qWaitForWindowActive(page));
    const QList<QLineEdit*> edits = editsOf(page);
    QCOMPARE(edits.size(), 2);
    QLineEdit* idEdit = edits.first();
    QCOMPARE(QApplication::focusWidget(), idEdit);

    // Next checks the empty fields; Paste would have found nothing and said nothing.
    QVERIFY(!showsText(page, uiText(18)));
    QTest::keyClick(idEdit, Qt::Key_Enter);
    QVERIFY(showsText(page, uiText(18)));
    QCOMPARE(WindowStack::instance()->current(), page);
}

void TestUiKeyboard::everyInputAndButtonIsNamed_data()
{
    QTest::addColumn<QString>("window");
    for (const char* name :
         {"main window", "merchant info", "request string", "import", "result", "question box", "help box"})
        QTest::newRow(name) << QString::fromLatin1(name);
}

void TestUiKeyboard::everyInputAndButtonIsNamed()
{
    QFETCH(QString, window);
    std::unique_ptr<QWidget> owned;
    QWidget* w = nullptr;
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
    for (QAbstractButton* b : w->findChildren<QAbstractButton*>())
        controls << b;
    for (QLineEdit* e : w->findChildren<QLineEdit*>())
        controls << e;
    for (QPlainTextEdit* e : w->findChildren<QPlainTextEdit*>())
        controls << e;
    QVERIFY(!controls.isEmpty());
    for (QWidget* control : controls) {
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(control);
        QVERIFY(accessible);
        const QString name = accessible->text(QAccessible::Name);
        QVERIFY2(!name.trimmed().isEmpty() && name != QLatin1String("..."),
                 qPrintable(QStringLiteral("%1 \"%2\"").arg(control->metaObject()->className(), name)));
    }
}

QTEST_MAIN(TestUiKeyboard)
#include "TestUiKeyboard.moc"
