// The online path from the main window to the result page, and key reuse across program runs.

#include "WizardDriver.h"

#include "cert/CertManager.h"
#include "store/RecordStore.h"
#include "tools/platform-sim/PlatformSimulator.h"
#include "ui/OrvelDialogApplyCertCSR.h"
#include "ui/OrvelDialogApplyCertInfo.h"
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
const QString kMchId = QStringLiteral("12345678");
const QString kMchName = QStringLiteral("深圳市青禾文具有限公司");
const char* const kChildOut = "ORVEL_WIZARD_CHILD_OUT";
const char* const kChildRecords = "ORVEL_WIZARD_CHILD_RECORDS";
} // namespace

class TestWizardOnline : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void onlinePath();
    void keyReuseAcrossRuns();
    void requestStringOfOneRun();

private:
    QTemporaryDir certDir;
    QTemporaryDir recordDir;
    PlatformSimulator sim;
    UrlCatcher folders;
};

void TestWizardOnline::initTestCase()
{
    QVERIFY(certDir.isValid() && recordDir.isValid());
    const QString childRecords = qEnvironmentVariable(kChildRecords);
    RecordStore::setRecordDirectoryForTests(childRecords.isEmpty() ? recordDir.path() : childRecords);
    QVERIFY(startPlatform(sim));
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &folders, "open");
}

void TestWizardOnline::onlinePath()
{
    if (qEnvironmentVariableIsSet(kChildOut)) {
        QSKIP("child run");
    }
    auto* mainWindow = new OrvelMainWindow(nullptr);
    mainWindow->show();
    QTRY_COMPARE(eventTypes(sim), QList<int> {1});

    mainWindow->findChild<QLineEdit*>()->setText(certDir.path());
    setClipboard(QStringLiteral("mch_id=%1&mch_name=%2").arg(kMchId, kMchName));
    click(button(mainWindow, QStringLiteral("Request Certificate")));

    auto* info = currentPage<OrvelDialogApplyCertInfo>();
    QVERIFY(info);
    QTRY_VERIFY(info->isVisible());
    const auto edits = info->findChildren<QLineEdit*>();
    QCOMPARE(edits.size(), 2);
    QCOMPARE(edits.at(0)->text(), kMchId);
    QCOMPARE(edits.at(1)->text(), kMchName);

    click(info->nextButton()); // key pair, request, download, bundle: returns on the result page
    auto* result = currentPage<OrvelDialogImportCertResult>();
    QVERIFY(result);
    QCOMPARE(sim.downloadRequestCount(), 1);

    checkBundle(certDir.path(), kMchId);
    if (QTest::currentTestFailed()) {
        return;
    }
    QVERIFY(!RecordStore::exists(kMchId.toStdString(), kMchName.toStdString()));
    QTRY_COMPARE(eventTypes(sim), (QList<int> {1, 2, 3, 5}));

    // "View folder." opens the directory and ends the event loop.
    QTimer::singleShot(0, result, [result] { click(button(result, QStringLiteral("View folder."))); });
    QTimer::singleShot(10000, qApp, [] { QCoreApplication::exit(99); });
    QCOMPARE(QCoreApplication::exec(), 0);
    QCOMPARE(folders.urls, QList<QUrl> {QUrl::fromLocalFile(certDir.path())});
    QTRY_COMPARE(eventTypes(sim), (QList<int> {1, 2, 3, 5, 6}));
}

// Run as a child process: walks to the request string page and writes what it shows.
void TestWizardOnline::requestStringOfOneRun()
{
    const QString out = qEnvironmentVariable(kChildOut);
    if (out.isEmpty()) {
        QSKIP("only run as the child of keyReuseAcrossRuns");
    }
    sim.setFault(PlatformSimulator::Fault::NotJson); // no certificate online: on to the request string page
    auto* mainWindow = new OrvelMainWindow(nullptr);
    mainWindow->show();
    mainWindow->findChild<QLineEdit*>()->setText(certDir.path());
    setClipboard(QStringLiteral("mch_id=%1&mch_name=%2").arg(kMchId, kMchName));
    click(button(mainWindow, QStringLiteral("Request Certificate")));
    auto* info = currentPage<OrvelDialogApplyCertInfo>();
    QVERIFY(info);
    click(info->nextButton());
    auto* csrPage = currentPage<OrvelDialogApplyCertCSR>();
    QVERIFY(csrPage);
    QFile file(out);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(csrPage->findChild<QPlainTextEdit*>()->toPlainText().toUtf8());
}

void TestWizardOnline::keyReuseAcrossRuns()
{
    if (qEnvironmentVariableIsSet(kChildOut)) {
        QSKIP("child run");
    }
    QTemporaryDir records;
    QByteArray requests[2];
    for (int run = 0; run < 2; ++run) {
        const QString out = certDir.filePath(QStringLiteral("request%1.pem").arg(run));
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(kChildOut), out);
        env.insert(QString::fromLatin1(kChildRecords), records.path());
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("requestStringOfOneRun")});
        QVERIFY(child.waitForFinished(120000));
        QCOMPARE(child.exitCode(), 0);
        QFile file(out);
        QVERIFY(file.open(QIODevice::ReadOnly));
        requests[run] = file.readAll();
        QVERIFY(requests[run].startsWith("-----BEGIN CERTIFICATE REQUEST-----"));
        // The first run left the merchant's key in its operation record.
        QCOMPARE(QDir(records.path()).entryList(QDir::Files).size(), 1);
    }
    QCOMPARE(requests[1], requests[0]);
}

QTEST_MAIN(TestWizardOnline)
#include "TestWizardOnline.moc"
