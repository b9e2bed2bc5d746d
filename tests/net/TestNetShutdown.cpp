// The end of the network: whatever exchange is still open or has just failed, the worker's
// shutdown leaves no thread of Qt's network stack running, and a worker made afterwards works.

#include "NetTestSupport.h"
#include "net/HXNetWorker.h"
#include "net/Reports.h"
#include "tools/platform-sim/PlatformSimulator.h"

#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QtTest>

namespace {

// Threads of this process that carry the name of Qt's HTTP thread ("QNetworkAccessManager
// thread"; the kernel keeps its first 15 characters).
int httpThreads()
{
    int count = 0;
    const QStringList tasks = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& task : tasks) {
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(task));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().startsWith("QNetworkAccessM"))
            ++count;
    }
    return count;
}

} // namespace

class TestNetShutdown : public QObject
{
    Q_OBJECT

private slots:
    void joinsTheHttpThread_data();
    void joinsTheHttpThread();
};

void TestNetShutdown::joinsTheHttpThread_data()
{
    QTest::addColumn<QString>("situation");
    QTest::newRow("download waiting on a server that never answers") << "silent";
    QTest::newRow("download refused by an untrusted server") << "untrusted";
    QTest::newRow("report to a port that refuses") << "refused";
}

void TestNetShutdown::joinsTheHttpThread()
{
    QFETCH(QString, situation);
    const QString hostBefore = Reports::platformHost();
    QTcpServer silent; // accepts, then says nothing: the TLS handshake never ends
    PlatformSimulator untrusted; // a CA of its own, which the program does not trust
    RecordingWindow window;
    if (situation == QLatin1String("silent")) {
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        Reports::setPlatformHost(QStringLiteral("127.0.0.1:%1").arg(silent.serverPort()));
        HXNetWorker::instance()->post(Reports::downloadUrl(), "mch_id=12345678", &window);
        QTRY_VERIFY(silent.hasPendingConnections());
        QCOMPARE(HXNetWorker::instance()->pendingCount(), 1);
    } else if (situation == QLatin1String("untrusted")) {
        untrusted.setOwnCa();
        QVERIFY(untrusted.start());
        Reports::setPlatformHost(untrusted.hostAndPort());
        HXNetWorker::instance()->post(Reports::downloadUrl(), "mch_id=12345678", &window);
        QTRY_COMPARE(HXNetWorker::instance()->pendingCount(), 0); // failed at the handshake
    } else {
        Reports::reportEvent(1); // every test starts at a port that refuses
        QTRY_COMPARE(HXNetWorker::instance()->reportsInFlight(), 0);
    }
    QCOMPARE(httpThreads(), 1);

    // When shutdown returns, the system thread has left the process too (its thread-local
    // clean-up, OpenSSL's among it, runs after Qt reports the thread finished): a process that
    // ends right after shutdown never races that clean-up.
    HXNetWorker::shutdown();
    QCOMPARE(httpThreads(), 0);
    QVERIFY(window.replies.isEmpty());

    // A worker made afterwards sends again.
    Reports::setPlatformHost(hostBefore);
    Reports::reportEvent(1);
    QCOMPARE(HXNetWorker::instance()->reportsInFlight(), 1);
    QTRY_COMPARE(HXNetWorker::instance()->reportsInFlight(), 0);
    HXNetWorker::shutdown();
    QCOMPARE(httpThreads(), 0);
}

QTEST_MAIN(TestNetShutdown)
#include "TestNetShutdown.moc"
