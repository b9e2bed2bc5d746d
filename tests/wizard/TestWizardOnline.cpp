// The online path from the main window to the result page, the waiting box while the key is
// made and the download is out, and key reuse across program runs.

#include "WizardDriver.h"

#include "app/UiText.h"
#include "cert/CertManager.h"
#include "net/HXNetWorker.h"
#include "store/RecordStore.h"
#include "tools/platform-sim/PlatformSimulator.h"
#include "ui/OrvelDialogApplyCertCSR.h"
#include "ui/OrvelDialogApplyCertInfo.h"
#include "ui/OrvelDialogImportCertResult.h"
#include "ui/OrvelMainWindow.h"

#include <QDesktopServices>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QOperatingSystemVersion>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QWindow>
#include <QtTest>

using namespace WizardDriver;

namespace {
const QString kMchId = QStringLiteral("12345678");
const QString kMchName = QStringLiteral("深圳市青禾文具有限公司");
const char* const kChildOut = "ORVEL_WIZARD_CHILD_OUT";
const char* const kChildRecords = "ORVEL_WIZARD_CHILD_RECORDS";
constexpr int kLoadedReplyTimeoutMs = 30000;
constexpr int kReplyWaitMs = kLoadedReplyTimeoutMs + 5000;

// The modal box on screen if it is the waiting box, else null.
QWidget* waitingBox()
{
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || !modal->isVisible()) {
        return nullptr;
    }
    const auto labels = modal->findChildren<QLabel*>();
    for (QLabel* label : labels) {
        if (label->text() == uiText(39)) {
            return modal;
        }
    }
    return nullptr;
}

OrvelDialogApplyCertInfo* startApplication(const QString& dir, const QString& id, const QString& name)
{
    auto* mainWindow = new OrvelMainWindow(nullptr);
    mainWindow->show();
    mainWindow->findChild<QLineEdit*>()->setText(dir);
    setClipboard(QStringLiteral("mch_id=%1&mch_name=%2").arg(id, name));
    click(button(mainWindow, QStringLiteral("Request Certificate")));
    return currentPage<OrvelDialogApplyCertInfo>();
}
} // namespace

class TestWizardOnline : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void leftPageGetsNothing();
    void onlinePath();
    void folderThatCannotOpenIsShown();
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
    // None of these is about the time-out: a loaded machine gets longer for its replies.
    HXNetWorker::setReplyTimeoutForTests(kLoadedReplyTimeoutMs);
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &folders, "open");
}

// A page left while its download is out gets nothing: no reply, no page pushed over the window
// the user went back to.
void TestWizardOnline::leftPageGetsNothing()
{
    if (qEnvironmentVariableIsSet(kChildOut)) {
        QSKIP("child run");
    }
    QTemporaryDir dir;
    sim.setDelayMs(1500);
    OrvelDialogApplyCertInfo* info = startApplication(dir.path(), QStringLiteral("87654321"), QStringLiteral("Shop L"));
    QVERIFY(info);
    QTimer leave;
    connect(&leave, &QTimer::timeout, this, [this, &leave] {
        if (sim.downloadRequestCount() > 0) {
            leave.stop();
            WindowStack::instance()->back(); // the download is out: the user goes back
        }
    });
    leave.start(10);
    click(info->nextButton()); // returns when the page is left
    QCOMPARE(WindowStack::instance()->currentIndex(), 0);
    QCOMPARE(HXNetWorker::instance()->pendingCount(), 0);
    QCOMPARE(sim.downloadRequestCount(), 1);
    QTest::qWait(5600); // well past the moment the answer was due
    QCOMPARE(WindowStack::instance()->currentIndex(), 0);
    QVERIFY(!info->isVisible() && !waitingBox());
    QVERIFY(CertManager::instance()->autoDownload); // no time-out handled either
    QVERIFY(QDir(dir.path()).entryList(QDir::Files).isEmpty());
    sim.setDelayMs(0);
}

void TestWizardOnline::onlinePath()
{
    if (qEnvironmentVariableIsSet(kChildOut)) {
        QSKIP("child run");
    }
    QTRY_COMPARE_WITH_TIMEOUT(HXNetWorker::instance()->reportsInFlight(), 0, kReplyWaitMs);
    sim.clearRecords();
    auto* mainWindow = new OrvelMainWindow(nullptr);
    mainWindow->show();
    QTRY_COMPARE_WITH_TIMEOUT(eventTypes(sim), QList<int> {1}, kReplyWaitMs);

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

    // While the new key is made the waiting box is up and the event loop turns; once the
    // download is out, the user tries to close the box every way and presses Next again.
    sim.setDelayMs(1000);
    QElapsedTimer clock;
    qint64 lastTick = -1; // the gaps are counted from the first tick on, the box then being up
    qint64 maxGap = 0;
    qint64 keyWorkMs = -1; // from Next until the request left
    int keyWorkTicks = 0;
    bool boxUpDuringKeyWork = true;
    bool poked = false;
    bool boxStayedUp = false;
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, this, [&] {
        const qint64 now = clock.elapsed();
        const bool posted = HXNetWorker::instance()->pendingCount() > 0 || sim.downloadRequestCount() > 0;
        if (!posted) {
            ++keyWorkTicks;
            maxGap = lastTick < 0 ? 0 : qMax(maxGap, now - lastTick);
            boxUpDuringKeyWork = boxUpDuringKeyWork && waitingBox();
        } else if (!poked) {
            poked = true;
            keyWorkMs = now;
            maxGap = lastTick < 0 ? maxGap : qMax(maxGap, now - lastTick); // until the request left
            QWidget* box = waitingBox();
            if (!box) {
                return;
            }
            click(box->findChild<QPushButton*>()); // the close cross, its only button
            QTest::keyClick(box, Qt::Key_Escape);
            box->windowHandle()->close();
            boxStayedUp = box == waitingBox();
            QTest::mouseClick(info->nextButton(), Qt::LeftButton);
        }
        lastTick = now;
    });
    ticker.start(20);
    clock.start();
    click(info->nextButton()); // key pair, request, download, bundle: returns on the result page
    ticker.stop();
    sim.setDelayMs(0);
    QVERIFY(keyWorkTicks > 0); // none if the key were made before the event loop could turn
    QVERIFY(boxUpDuringKeyWork);
    qInfo("longest gap between ticks while the key was made: %lld ms of %lld ms", static_cast<long long>(maxGap),
          static_cast<long long>(keyWorkMs));
    // Alone the gaps are 20-50 ms. On a loaded machine the scheduler alone has left the loop
    // 400 ms without a turn while a key took 2 s, so the bound grows with the key's making: it
    // catches a loop that stalls for half of it, not a busy machine.
    const qint64 gapBound = qMax<qint64>(300, keyWorkMs / 2);
    QVERIFY2(maxGap <= gapBound,
             qPrintable(QStringLiteral("%1 ms without an event in %2 ms of key work").arg(maxGap).arg(keyWorkMs)));
    QVERIFY(poked && boxStayedUp);

    auto* result = currentPage<OrvelDialogImportCertResult>();
    QVERIFY(result);
    QCOMPARE(sim.downloadRequestCount(), 1);
    int resultPages = 0;
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget* w : windows) {
        resultPages += qobject_cast<OrvelDialogImportCertResult*>(w) ? 1 : 0;
    }
    QCOMPARE(resultPages, 1);

    checkBundle(certDir.path(), kMchId);
    if (QTest::currentTestFailed()) {
        return;
    }
    QVERIFY(!RecordStore::exists(kMchId.toStdString(), kMchName.toStdString()));
    QTRY_COMPARE_WITH_TIMEOUT(sorted(eventTypes(sim)), (QList<int> {1, 2, 3, 5}), kReplyWaitMs);

    // "View folder." opens the directory and ends the event loop. (On Windows it starts the
    // explorer itself, which the test cannot stand in for.)
    if (QOperatingSystemVersion::currentType() == QOperatingSystemVersion::Windows)
        QSKIP("on Windows the folder opens in the explorer, started by the program itself");
    QCOMPARE(execApp([result] { click(button(result, QStringLiteral("View folder."))); }), 0);
    QCOMPARE(folders.urls, QList<QUrl> {QUrl::fromLocalFile(certDir.path())});
    QTRY_COMPARE_WITH_TIMEOUT(sorted(eventTypes(sim)), (QList<int> {1, 2, 3, 5, 6}), kReplyWaitMs);
    QCOMPARE(eventTypes(sim).first(), 1); // answered before anything else was sent
    QCOMPARE(eventTypes(sim).last(), 6); // sent after the others had arrived
}

// Without a file explorer the user still learns where the archive is before the program ends.
void TestWizardOnline::folderThatCannotOpenIsShown()
{
    if (qEnvironmentVariableIsSet(kChildOut)) {
        QSKIP("child run");
    }
    if (QOperatingSystemVersion::currentType() == QOperatingSystemVersion::Windows)
        QSKIP("on Windows the folder opens in the explorer, started by the program itself");
    auto* result = new OrvelDialogImportCertResult(nullptr);
    result->setCertPath(certDir.path());
    result->show();
    QObject noExplorer; // has no "open": opening a folder fails, as with no explorer at all
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &noExplorer, "open");
    Answer shown;
    const int code = execApp([&] {
        answerNextBox(uiText(8), &shown);
        click(button(result, QStringLiteral("View folder.")));
    });
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &folders, "open");
    QCOMPARE(code, 0);
    QVERIFY(shown.answered);
    const QString texts = shown.texts.join(QLatin1Char('|')).remove(QChar(0x200B));
    QVERIFY2(texts.contains(QDir::toNativeSeparators(certDir.path())), qPrintable(texts));
    delete result;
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
    // Ends as the wizard does on quitting, once its reports have gone out.
    QTRY_COMPARE_WITH_TIMEOUT(HXNetWorker::instance()->reportsInFlight(), 0, kReplyWaitMs);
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
