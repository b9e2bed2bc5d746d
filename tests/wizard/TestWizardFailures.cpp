// Failures on the way through the wizard: each one leaves the user on the page, and Next works
// again once the cause is gone.

#include "WizardDriver.h"

#include "app/UiText.h"
#include "cert/ErrorUtil.h"
#include "common/SystemFixture.h"
#include "net/HXNetWorker.h"
#include "store/RecordStore.h"
#include "tools/platform-sim/PlatformSimulator.h"
#include "ui/OrvelDialogApplyCertCSR.h"
#include "ui/OrvelDialogApplyCertInfo.h"
#include "ui/OrvelDialogImportCert.h"
#include "ui/OrvelDialogImportCertResult.h"
#include "ui/OrvelMainWindow.h"

#include <QDesktopServices>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using namespace WizardDriver;

namespace {
const char* const kChild = "ORVEL_WIZARD_FAILURES_CHILD";
}

class TestWizardFailures : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void failuresLeaveTheUserOnThePage();
    void failedRequestIsNotTakenFromTheMerchantBefore();

private:
    // Answers the help error box that Next is expected to raise, checks code and page.
    void expectHelpError(QAbstractButton* next, int code);

    QTemporaryDir certDir;
    QTemporaryDir recordDir;
    PlatformSimulator sim;
    UrlCatcher helpPages;
    QString readme;
};

void TestWizardFailures::initTestCase()
{
    QVERIFY(certDir.isValid() && recordDir.isValid());
    RecordStore::setRecordDirectoryForTests(recordDir.path());
    QVERIFY(startPlatform(sim));
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &helpPages, "open");
    readme = QCoreApplication::applicationDirPath() + QStringLiteral("/CA/README.txt");
    QVERIFY(QFile::exists(readme));
}

void TestWizardFailures::expectHelpError(QAbstractButton* next, int code)
{
    QWidget* page = WindowStack::instance()->current();
    const int before = helpPages.urls.size();
    Answer answer;
    answerNextBox(uiText(34), &answer);
    click(next);
    QVERIFY(answer.answered);
    QVERIFY2(answer.texts.contains(ErrorUtil::errorMessage(code)), qPrintable(answer.texts.join(" | ")));
    QCOMPARE(helpPages.urls.size(), before + 1);
    QVERIFY(helpPages.urls.last().query().contains(QStringLiteral("errorcode=%1&").arg(code)));
    QCOMPARE(WindowStack::instance()->current(), page);
}

void TestWizardFailures::failuresLeaveTheUserOnThePage()
{
    if (!qEnvironmentVariableIsSet(kChild)) {
        // The run takes the instruction file away for a while. It does so in a copy of the
        // program in a directory of its own, so that a crash cannot leave the build without it.
        QTemporaryDir programDir;
        QVERIFY(programDir.isValid());
        const QString program = programDir.filePath(QFileInfo(QCoreApplication::applicationFilePath()).fileName());
        QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), program));
        QVERIFY(QDir(programDir.path()).mkdir(QStringLiteral("CA")));
        QVERIFY(QFile::copy(readme, programDir.filePath(QStringLiteral("CA/README.txt"))));
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(kChild), QStringLiteral("1"));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(program, {QStringLiteral("failuresLeaveTheUserOnThePage")});
        QVERIFY(child.waitForFinished(240000));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
        return;
    }
    const QString mchId = QStringLiteral("87654321");
    sim.setFault(PlatformSimulator::Fault::NotJson); // no certificate online: the manual way

    auto* mainWindow = new OrvelMainWindow(nullptr);
    mainWindow->show();
    QTRY_COMPARE(eventTypes(sim), QList<int> {1});

    // A directory below a regular file fails the check, for root as well.
    QFile plain(certDir.filePath(QStringLiteral("plain")));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
    auto* pathEdit = mainWindow->findChild<QLineEdit*>();
    pathEdit->setText(plain.fileName() + QStringLiteral("/cert"));
    Answer dirError;
    answerNextBox(uiText(8), &dirError);
    click(button(mainWindow, QStringLiteral("Request Certificate")));
    QVERIFY(dirError.texts.contains(ErrorUtil::errorMessage(10007)));
    QCOMPARE(WindowStack::instance()->currentIndex(), 0);
    QTRY_COMPARE(errorCodes(sim), QList<int> {10007});
    QCOMPARE(eventTypes(sim), QList<int> {1}); // no type 2
    QVERIFY(plain.remove());

    const QString dir = certDir.filePath(QStringLiteral("out"));
    QVERIFY(QDir().mkpath(dir));
    pathEdit->setText(dir);
    setClipboard(QStringLiteral("mch_id=%1&mch_name=Shop B").arg(mchId));
    click(button(mainWindow, QStringLiteral("Request Certificate")));
    auto* info = currentPage<OrvelDialogApplyCertInfo>();
    QVERIFY(info);
    click(info->nextButton());
    auto* csrPage = currentPage<OrvelDialogApplyCertCSR>();
    QVERIFY(csrPage);

    // The request box refuses keys; the copy key explains where to copy.
    auto* requestEdit = csrPage->findChild<QPlainTextEdit*>();
    const QString request = requestEdit->toPlainText();
    Answer copyKey;
    answerNextBox(uiText(8), &copyKey);
    QTest::keyClick(requestEdit, Qt::Key_C, Qt::ControlModifier);
    QVERIFY(copyKey.texts.contains(ErrorUtil::errorMessage(10010)));
    QTest::keyClick(requestEdit, Qt::Key_V, Qt::ControlModifier);
    QTest::keyClicks(requestEdit, QStringLiteral("xy"));
    QCOMPARE(requestEdit->toPlainText(), request);
    QTRY_COMPARE(errorCodes(sim), (QList<int> {10007, 10010}));
    click(button(csrPage, QStringLiteral("Copy")));

    // A certificate issued for another key.
    const QString rightCert = QString::fromLatin1(sim.issueCertificate(request.toLatin1())).trimmed();
    const QString otherCert = QString::fromLatin1(sim.issueCertificate(foreignRequest())).trimmed();
    QVERIFY(otherCert.startsWith(QStringLiteral("-----BEGIN CERTIFICATE-----")));
    setClipboard(otherCert);
    click(csrPage->nextButton());
    auto* import = currentPage<OrvelDialogImportCert>();
    QVERIFY(import);
    expectHelpError(import->nextButton(), 10026);

    // Clipboard garbage pasted in.
    setClipboard(QStringLiteral("  not a certificate \n"));
    click(button(import, QStringLiteral("Paste")));
    QCOMPARE(import->findChild<QPlainTextEdit*>()->toPlainText(), QStringLiteral("not a certificate"));
    expectHelpError(import->nextButton(), 10009);

    // No instruction file anywhere: the archive cannot be made, the certificate files stay, kept
    // together in a directory of their own.
    QVERIFY(QFile::rename(readme, readme + QStringLiteral(".away")));
    setClipboard(rightCert);
    click(button(import, QStringLiteral("Paste")));
    expectHelpError(import->nextButton(), 50001);
    QCOMPARE(QDir(dir).entryList(QDir::Files), QStringList());
    const QStringList kept = QDir(dir).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    QCOMPARE(kept.size(), 1);
    QCOMPARE(QDir(dir + QLatin1Char('/') + kept.first()).entryList(QDir::Files, QDir::Name),
             (QStringList {QStringLiteral("apiclient_cert.p12"), QStringLiteral("apiclient_cert.pem"),
                           QStringLiteral("apiclient_key.pem")}));
    QVERIFY(RecordStore::exists(mchId.toStdString(), "Shop B"));

    // With the file back, the same Next runs the whole bundle again.
    QVERIFY(QFile::rename(readme + QStringLiteral(".away"), readme));
    click(import->nextButton());
    QVERIFY(currentPage<OrvelDialogImportCertResult>());
    checkBundle(dir, mchId);
    QVERIFY(!RecordStore::exists(mchId.toStdString(), "Shop B"));
    // The child ends here, once its last reports are answered.
    QTRY_COMPARE(HXNetWorker::instance()->reportsInFlight(), 0);
}

void TestWizardFailures::failedRequestIsNotTakenFromTheMerchantBefore()
{
    sim.setFault(PlatformSimulator::Fault::NotJson); // the manual way: the request string page shows
    const QString dir = certDir.filePath(QStringLiteral("second"));
    QVERIFY(QDir().mkpath(dir));
    auto* mainWindow = new OrvelMainWindow(nullptr);
    mainWindow->show();
    mainWindow->findChild<QLineEdit*>()->setText(dir);
    setClipboard(QStringLiteral("mch_id=11111111&mch_name=Shop A"));
    click(button(mainWindow, QStringLiteral("Request Certificate")));
    auto* info = currentPage<OrvelDialogApplyCertInfo>();
    QVERIFY(info);
    click(info->nextButton());
    auto* firstPage = currentPage<OrvelDialogApplyCertCSR>();
    QVERIFY(firstPage);
    const QString firstRequest = firstPage->findChild<QPlainTextEdit*>()->toPlainText();
    click(button(firstPage, QStringLiteral("Back")));
    QCOMPARE(currentPage<OrvelDialogApplyCertInfo>(), info);

    // The next merchant's record is damaged: its request fails (and the record goes).
    const std::string otherId = "22222222";
    const std::string otherName = "Shop C";
    // Private to the user, as the store writes it.
    QVERIFY(SystemFixture::writePrivateFile(RecordStore::recordPath(otherId, otherName), "not a record"));
    setClipboard(QStringLiteral("mch_id=22222222&mch_name=Shop C"));
    click(button(info, QStringLiteral("Paste")));
    expectHelpError(info->nextButton(), 30025);

    // Next again makes a request for this merchant, never the one of the merchant before.
    click(info->nextButton());
    auto* secondPage = currentPage<OrvelDialogApplyCertCSR>();
    QVERIFY(secondPage && secondPage != firstPage);
    const QString secondRequest = secondPage->findChild<QPlainTextEdit*>()->toPlainText();
    QVERIFY(secondRequest.startsWith(QStringLiteral("-----BEGIN CERTIFICATE REQUEST-----")));
    QVERIFY(secondRequest != firstRequest);
    QVERIFY(RecordStore::exists(otherId, otherName));
}

QTEST_MAIN(TestWizardFailures)
#include "TestWizardFailures.moc"
