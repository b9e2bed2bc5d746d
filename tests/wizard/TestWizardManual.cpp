// The manual path: the download times out, the user copies the request string, and the
// certificate issued for it comes back through the clipboard.

#include "WizardDriver.h"

#include "app/UiText.h"
#include "cert/CertManager.h"
#include "net/HXNetWorker.h"
#include "store/RecordStore.h"
#include "tools/platform-sim/PlatformSimulator.h"
#include "ui/OrvelDialogApplyCertCSR.h"
#include "ui/OrvelDialogApplyCertInfo.h"
#include "ui/OrvelDialogImportCert.h"
#include "ui/OrvelDialogImportCertResult.h"
#include "ui/OrvelMainWindow.h"
#include "ui/OrvelToast.h"

#include <QDesktopServices>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QtTest>

using namespace WizardDriver;

class TestWizardManual : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void manualPathAfterTimeout();
    void noManualPathWithoutTheRecord();

private:
    QTemporaryDir certDir;
    QTemporaryDir recordDir;
    PlatformSimulator sim;
    UrlCatcher helpPages;
};

void TestWizardManual::initTestCase()
{
    QVERIFY(certDir.isValid() && recordDir.isValid());
    RecordStore::setRecordDirectoryForTests(recordDir.path());
    QVERIFY(startPlatform(sim));
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &helpPages, "open");
}

void TestWizardManual::manualPathAfterTimeout()
{
    const QString mchId = QStringLiteral("1234567890");
    sim.setDelayMs(7000); // longer than the program waits
    QSignalSpy answered(&sim, &PlatformSimulator::requestHandled);

    auto* mainWindow = new OrvelMainWindow(nullptr);
    mainWindow->show();
    QTRY_COMPARE(eventTypes(sim), QList<int> {1});
    mainWindow->findChild<QLineEdit*>()->setText(certDir.path());
    setClipboard(QStringLiteral("mch_id=%1&mch_name=Shop A").arg(mchId));
    click(button(mainWindow, QStringLiteral("Request Certificate")));
    auto* info = currentPage<OrvelDialogApplyCertInfo>();
    QVERIFY(info);

    // The wait lasts the 5 s from the moment the download left (seen by polling, so a little
    // late: the figure can only come out shorter) to the time-out.
    QElapsedTimer waited;
    qint64 sentAt = -1;
    qint64 timedOutAt = -1;
    QTimer poll;
    connect(&poll, &QTimer::timeout, this, [&] {
        if (sentAt < 0 && HXNetWorker::instance()->pendingCount() > 0) {
            sentAt = waited.elapsed();
        }
    });
    connect(info, &QRequestBase::fireTimeOut, this, [&] { timedOutAt = waited.elapsed(); });
    poll.start(5);
    waited.start();
    click(info->nextButton()); // returns after the 5 s time-out
    poll.stop();
    QVERIFY2(waited.elapsed() >= 4990, qPrintable(QString::number(waited.elapsed())));
    QVERIFY(sentAt >= 0 && timedOutAt > sentAt);
    qInfo("time-out %lld ms after the download left", static_cast<long long>(timedOutAt - sentAt));
    QVERIFY2(timedOutAt - sentAt <= 5500, qPrintable(QString::number(timedOutAt - sentAt)));
    auto* csrPage = currentPage<OrvelDialogApplyCertCSR>();
    QVERIFY(csrPage);
    QVERIFY(!CertManager::instance()->autoDownload);
    QCOMPARE(sim.downloadRequestCount(), 1);

    // Next stays unusable until the request string has been copied.
    QVERIFY(!csrPage->nextButton()->isEnabled());
    QTest::mouseClick(csrPage->nextButton(), Qt::LeftButton);
    QCOMPARE(currentPage<OrvelDialogApplyCertCSR>(), csrPage);

    QString toastText;
    QTimer::singleShot(300, csrPage, [csrPage, &toastText] {
        const auto toasts = csrPage->findChildren<OrvelToast*>();
        for (OrvelToast* toast : toasts) {
            if (toast->isVisible()) {
                toastText = toast->findChildren<QLabel*>().last()->text();
            }
        }
    });
    click(button(csrPage, QStringLiteral("Copy")));
    QCOMPARE(toastText, QStringLiteral("Copied successfully"));
    const QString request = csrPage->findChild<QPlainTextEdit*>()->toPlainText();
    QVERIFY(request.startsWith(QStringLiteral("-----BEGIN CERTIFICATE REQUEST-----")));
    QCOMPARE(clipboard(), request);
    QVERIFY(csrPage->nextButton()->isEnabled());

    // Without a certificate on the clipboard and the download off, Next explains and sends nothing.
    Answer help;
    answerNextBox(uiText(34), &help);
    click(csrPage->nextButton());
    QVERIFY(help.answered);
    QVERIFY(help.texts.contains(QStringLiteral("Error,please copy the correct certificate to the clipboard.")));
    QCOMPARE(helpPages.urls.size(), 1);
    QVERIFY(helpPages.urls.at(0).query().startsWith(QStringLiteral("type=4&errorcode=20063&")));
    QCOMPARE(currentPage<OrvelDialogApplyCertCSR>(), csrPage);

    // The merchant web site issues the certificate; it comes back with blank lines and CRLF.
    QString cert = QString::fromLatin1(sim.issueCertificate(request.toLatin1())).trimmed();
    QVERIFY(cert.startsWith(QStringLiteral("-----BEGIN CERTIFICATE-----")));
    cert.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    setClipboard(QStringLiteral("\r\n\r\n") + cert + QStringLiteral("\r\n \r\n"));
    click(csrPage->nextButton());
    auto* import = currentPage<OrvelDialogImportCert>();
    QVERIFY(import);
    QTRY_COMPARE(sorted(eventTypes(sim)), (QList<int> {1, 2, 3, 4}));
    QTRY_VERIFY(import->findChild<QPlainTextEdit*>()->toPlainText().startsWith(QStringLiteral("-----BEGIN")));

    click(import->nextButton());
    QVERIFY(currentPage<OrvelDialogImportCertResult>());
    checkBundle(certDir.path(), mchId);
    if (QTest::currentTestFailed()) {
        return;
    }
    QVERIFY(!RecordStore::exists(mchId.toStdString(), "Shop A"));
    QTRY_COMPARE(sorted(eventTypes(sim)), (QList<int> {1, 2, 3, 4, 5}));
    QCOMPARE(sim.downloadRequestCount(), 1); // nothing more went out after the time-out
    // The timed-out download was aborted: the server, due to answer at 7 s, never gets to.
    QTest::qWait(qMax<qint64>(0, 7500 - waited.elapsed()));
    for (const QList<QVariant>& call : answered) {
        QVERIFY(call.at(0).toString() != QLatin1String("POST"));
    }
    QCOMPARE(HXNetWorker::instance()->pendingCount(), 0);
    QVERIFY(currentPage<OrvelDialogImportCertResult>());
}

void TestWizardManual::noManualPathWithoutTheRecord()
{
    // The record cannot be written (for root too: its directory would lie below a regular file),
    // and the download is off after an earlier time-out: a request string shown now would be
    // issued for a key that is gone with the program.
    QTemporaryDir tmp;
    const QString blocker = tmp.filePath(QStringLiteral("not-a-directory"));
    QFile file(blocker);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    RecordStore::setRecordDirectoryForTests(blocker + QStringLiteral("/opts"));
    auto restore = qScopeGuard([this] { RecordStore::setRecordDirectoryForTests(recordDir.path()); });
    CertManager::instance()->autoDownload = false;

    auto* mainWindow = new OrvelMainWindow(nullptr);
    mainWindow->show();
    mainWindow->findChild<QLineEdit*>()->setText(certDir.path());
    setClipboard(QStringLiteral("mch_id=1234567891&mch_name=Shop B"));
    click(button(mainWindow, QStringLiteral("Request Certificate")));
    auto* info = currentPage<OrvelDialogApplyCertInfo>();
    QVERIFY(info);
    Answer help;
    answerNextBox(uiText(34), &help);
    click(info->nextButton());
    QTRY_VERIFY(help.answered);
    QVERIFY2(help.texts.contains(
                 QStringLiteral("Failed to save operate record (%1)").arg(QDir::toNativeSeparators(blocker + "/opts"))),
             qPrintable(help.texts.join(QLatin1Char('|'))));
    QCOMPARE(currentPage<OrvelDialogApplyCertInfo>(), info);
    QVERIFY(!RecordStore::exists("1234567891", "Shop B"));
    QVERIFY(QDir(certDir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).filter("1234567891").isEmpty());
    QTRY_COMPARE(HXNetWorker::instance()->reportsInFlight(), 0); // the pages' reports, before the test ends
}

QTEST_MAIN(TestWizardManual)
#include "TestWizardManual.moc"
