// Exchanges that end by the 5 s reply time-out. They all run at once, so the suite waits
// for the time-out only once. They keep the product's time-out; only an exchange that is to be
// answered waits longer (a loaded machine may take more than 5 s for it).
#include "NetTestSupport.h"

#include "net/DownloadExchange.h"
#include "net/HXNetWorker.h"
#include "net/Reports.h"
#include "tools/platform-sim/PlatformSimulator.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QtTest>

using Fault = PlatformSimulator::Fault;

class TestNetTimeout : public QObject
{
    Q_OBJECT

private slots:
    void failedExchangesEndAsTimeout();
    void lateReplyWhileTimeoutHandlerIsModal();
};

void TestNetTimeout::failedExchangesEndAsTimeout()
{
    QCOMPARE(HXNetWorker::kReplyTimeoutMs, 5000);
    QCOMPARE(HXNetWorker::replyTimeoutMs(), 5000);
    PlatformSimulator trusted;
    PlatformSimulator untrusted; // a CA of its own that nobody trusts
    untrusted.setOwnCa();
    QVERIFY(trusted.start());
    QVERIFY(untrusted.start());
    trusted.trustInDefaultConfiguration();
    quint16 closedPort = 0;
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        closedPort = probe.serverPort();
    }

    // Each failure gets its own simulator, so that the faults apply at the same time.
    PlatformSimulator slow;
    PlatformSimulator httpError;
    PlatformSimulator closing;
    for (PlatformSimulator* sim : {&slow, &httpError, &closing}) {
        QVERIFY(sim->start());
        sim->trustInDefaultConfiguration();
    }
    slow.setDelayMs(6500);
    httpError.setFault(Fault::HttpError);
    httpError.setHttpErrorStatus(503);
    closing.setFault(Fault::CloseConnection);
    QSignalSpy slowHandled(&slow, &PlatformSimulator::requestHandled);

    const TestMerchant merchant("1230000009");
    const QByteArray body = DownloadExchange::buildBody(merchant.mchId, merchant.csr, merchant.sign);
    auto url = [](const PlatformSimulator& sim) { return "https://" + sim.hostAndPort() + "/files/cert/get_mch_cert"; };
    struct Case
    {
        const char* name;
        QString url;
        RecordingWindow window;
        bool handledBeforeSignal = false;
    };
    Case cases[] = {
        {"refused connection", QStringLiteral("https://127.0.0.1:%1/files/cert/get_mch_cert").arg(closedPort), {}},
        {"untrusted server certificate", url(untrusted), {}},
        {"HTTP error status", url(httpError), {}},
        {"connection closed without answer", url(closing), {}},
        {"reply after 6.5 s", url(slow), {}},
    };
    for (Case& c : cases) {
        connect(&c.window, &QRequestBase::fireTimeOut, this,
                [&c] { c.handledBeforeSignal = c.window.timeouts == 1 && !c.window.isWaitingForReply(); });
        c.window.markSent();
        HXNetWorker::instance()->post(c.url, body, &c.window);
    }
    Reports::setPlatformHost(trusted.hostAndPort());
    Reports::reportEvent(3); // reports in between reach no window either

    for (Case& c : cases) {
        QTRY_COMPARE_WITH_TIMEOUT(c.window.timeouts, 1, 8000);
        QVERIFY2(c.window.replies.isEmpty(), c.name);
        QVERIFY2(c.handledBeforeSignal, c.name);
        qInfo("%s: time-out after %lld ms", c.name, static_cast<long long>(c.window.timeoutAfterMs));
        // Not before the 5 s, and before the slow server's answer was due (a loaded machine may
        // deliver the timer late).
        QVERIFY2(c.window.timeoutAfterMs >= 4990 && c.window.timeoutAfterMs < 6500,
                 qPrintable(QStringLiteral("%1: %2 ms").arg(c.name).arg(c.window.timeoutAfterMs)));
    }
    QCOMPARE(untrusted.downloadRequestCount(), 0); // stopped at the handshake
    // At most once (a loaded machine may not have got the request out within the 5 s).
    QVERIFY(httpError.downloadRequestCount() <= 1);
    QVERIFY(closing.downloadRequestCount() <= 1); // never sent again after the server closed
    QTRY_COMPARE_WITH_TIMEOUT(trusted.reports(), QStringList("type=3&version=1.3&lang=en&os=win"), kReplyWaitMs);

    // The window that timed out asks again and gets the answer. Its first request was aborted at
    // the time-out, so the server never gets to send the late answer.
    RecordingWindow& again = cases[4].window;
    slow.setDelayMs(0);
    HXNetWorker::setReplyTimeoutForTests(kLoadedReplyTimeoutMs); // this one is to be answered
    HXNetWorker::instance()->post(url(slow), body, &again);
    HXNetWorker::setReplyTimeoutForTests(0);
    QTRY_COMPARE_WITH_TIMEOUT(again.replies.size(), 1, kReplyWaitMs);
    QVERIFY(!DownloadExchange::certificateFromReply(again.replies.first()).isEmpty());
    QTest::qWait(2000); // past the 6.5 s at which the first answer was due
    QCOMPARE(slowHandled.count(), 1);
    QCOMPARE(again.replies.size(), 1);
    QCOMPARE(again.timeouts, 1);
    for (Case& c : cases)
        QCOMPARE(c.window.replies.size(), &c == &cases[4] ? 1 : 0);
    QTRY_COMPARE_WITH_TIMEOUT(HXNetWorker::instance()->pendingCount(), 0, kReplyWaitMs);
}

// A window whose time-out handler runs a nested event loop, as a modal help box does.
class ModalTimeoutWindow : public RecordingWindow
{
public:
    void handleTimeout() override
    {
        RecordingWindow::handleTimeout();
        QEventLoop box;
        QTimer::singleShot(1500, &box, &QEventLoop::quit);
        box.exec();
    }
};

void TestNetTimeout::lateReplyWhileTimeoutHandlerIsModal()
{
    PlatformSimulator sim;
    QVERIFY(sim.start());
    sim.trustInDefaultConfiguration();
    sim.setDelayMs(6000); // answers while the time-out handler's box is up
    QSignalSpy handled(&sim, &PlatformSimulator::requestHandled);
    const TestMerchant merchant("1230000010");
    ModalTimeoutWindow window;
    HXNetWorker::instance()->post("https://" + sim.hostAndPort() + "/files/cert/get_mch_cert",
                                  DownloadExchange::buildBody(merchant.mchId, merchant.csr, merchant.sign), &window);
    QTRY_COMPARE_WITH_TIMEOUT(window.timeouts, 1, 8000);
    QTest::qWait(1700); // the handler's box has closed, and the answer was due long ago
    QVERIFY(window.replies.isEmpty());
    QCOMPARE(handled.count(), 0); // aborted at the time-out: the server never got to answer
    QCOMPARE(HXNetWorker::instance()->pendingCount(), 0);
}

QTEST_MAIN(TestNetTimeout)
#include "TestNetTimeout.moc"
