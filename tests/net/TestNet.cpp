/*
 * Tests the network layer against a local platform simulator that runs on this thread. Pure
 * helpers (percent-encoding, the download body, pulling the certificate out of a reply, report
 * URLs) are called directly, and whole exchanges go through the shared HXNetWorker instance, which
 * posts to the simulator and hands each reply to a RecordingWindow. initTestCase starts the
 * simulator once, points Reports at it and has it issue merchant A's certificate; init clears the
 * simulator's fault, delay, custom reply and records before each test. Tests wait through the
 * event loop (qWaitFor, qWait, QTRY_*), because the simulator only answers while events are
 * processed.
 */
#include "NetTestSupport.h"

#include "net/CertPattern.h"
#include "net/DownloadExchange.h"
#include "net/HXNetWorker.h"
#include "net/LowDelay.h"
#include "net/Reports.h"
#include "tools/platform-sim/PlatformSimulator.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QOperatingSystemVersion>
#include <QSignalSpy>
#include <QSslSocket>
#include <QTcpSocket>
#include <QtTest>

#include <algorithm>
#include <memory>

using Fault = PlatformSimulator::Fault;

// Qt Test object: each private slot runs as one test, and each slot ending in _data supplies the
// rows for the slot of the same name.
class TestNet : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before all tests; init runs before each one.
    void initTestCase();
    void init();

    void percentEncodeKeepsOnlyUnreserved();
    void buildBody_data();
    void buildBody();
    void certificateFromReply_data();
    void certificateFromReply();
    void reportUrls();

    void timerReplacedStoppedAndDestroyed();
    void timeoutHandledBeforeSignal();

    void downloadIssuesCertificateForRequest();
    void leanConnectionToThePlatform();
    void twoWindowsGetTheirOwnReplies();
    void rejectedRequests_data();
    void rejectedRequests();
    void faultyReplies_data();
    void faultyReplies();
    void destroyedWindowIsNeverCalled();
    void oneDownloadOnTheWire_data();
    void oneDownloadOnTheWire();
    void reportsArriveAndReachNoWindow();
    void simulatorSurvivesGarbage();
    void reportSentJustBeforeQuitArrives();

private:
    // Posts body from window and waits until its reply has arrived.
    QByteArray exchange(const QByteArray& body);

    // One simulator shared by every test, so init must undo whatever fault or delay a test sets.
    PlatformSimulator sim;
    // Built in initTestCase; each holds the mchId, key, csr and sign that tests feed to buildBody.
    std::unique_ptr<TestMerchant> merchantA;
    std::unique_ptr<TestMerchant> merchantB;
    QByteArray certPem; // issued by the simulator for merchant A
};

void TestNet::initTestCase()
{
    // None of these is about the time-out or the quit's grace: a loaded machine gets longer.
    HXNetWorker::setReplyTimeoutForTests(kLoadedReplyTimeoutMs);
    HXNetWorker::setQuitGraceForTests(kLoadedReplyTimeoutMs);
    // The simulator must be listening before hostAndPort is read, and the platform host must be
    // set before any Reports URL is built.
    QVERIFY(sim.start());
    Reports::setPlatformHost(sim.hostAndPort());
    sim.trustInDefaultConfiguration();
    merchantA = std::make_unique<TestMerchant>("1230000001");
    merchantB = std::make_unique<TestMerchant>("1230000002");
    // Issued once and reused as the reference certificate by certificateFromReply and the
    // PEM-shape check below.
    certPem = sim.issueCertificate(QByteArray::fromStdString(merchantA->csr));
    // The trailing newline matters: the "trailing line break" row expects the extracted
    // certificate to be this text trimmed.
    QVERIFY(certPem.endsWith("-----END CERTIFICATE-----\n"));
}

void TestNet::init()
{
    // Faults, delays and custom replies persist in the simulator, so without this reset one test's
    // set-up would change the next test's replies.
    sim.setFault(Fault::None);
    sim.setDelayMs(0);
    sim.setCustomReply(QByteArray());
    sim.clearRecords();
}

// The window lives on this stack frame only, so the wait must end before returning. Returns "no
// reply" if neither a reply nor a time-out came within kReplyWaitMs, and "timed out" if a time-out
// came without a reply, since value(0, ...) falls back to its default on an empty list; callers
// treat both strings as failures.
QByteArray TestNet::exchange(const QByteArray& body)
{
    RecordingWindow window;
    HXNetWorker::instance()->post(Reports::downloadUrl(), body, &window);
    if (!QTest::qWaitFor([&] { return !window.replies.isEmpty() || window.timeouts; }, kReplyWaitMs))
        return "no reply";
    return window.replies.value(0, "timed out");
}

void TestNet::percentEncodeKeepsOnlyUnreserved()
{
    QByteArray all;
    // Feeds every byte value 0 to 255 so no character class is left unchecked.
    for (int c = 0; c < 256; ++c)
        all.append(static_cast<char>(c));
    // Qt's own encoder leaves exactly the unreserved set as it is and writes upper-case hex.
    QCOMPARE(DownloadExchange::percentEncode(all), all.toPercentEncoding());
    // Unreserved characters pass through untouched in any mix of case and position.
    QCOMPARE(DownloadExchange::percentEncode("A-z.0_9~"), QByteArray("A-z.0_9~"));
}

// Rows fix the body as mch_id, csr, sign in that order, joined by & and =. csr and sign are
// percent-encoded, so a line feed becomes %0A, '+' becomes %2B and the UTF-8 é (C3 A9) becomes
// %C3%A9, while mch_id is copied as is: "12&x=3 4" stays raw in the last row.
void TestNet::buildBody_data()
{
    QTest::addColumn<QByteArray>("mchId");
    QTest::addColumn<QByteArray>("csr");
    QTest::addColumn<QByteArray>("sign");
    QTest::addColumn<QByteArray>("body");

    QTest::newRow("plain") << QByteArray("1230000001") << QByteArray("abc") << QByteArray("xyz")
                           << QByteArray("mch_id=1230000001&csr=abc&sign=xyz");
    QTest::newRow("line feed, blank") << QByteArray("1") << QByteArray("-----BEGIN CERTIFICATE REQUEST-----\nMII\n")
                                      << QByteArray("s")
                                      << QByteArray(
                                             "mch_id=1&csr=-----BEGIN%20CERTIFICATE%20REQUEST-----%0AMII%0A&sign=s");
    QTest::newRow("Base64 signs") << QByteArray("1") << QByteArray("a+b/c=") << QByteArray("Zm9v+/8=")
                                  << QByteArray("mch_id=1&csr=a%2Bb%2Fc%3D&sign=Zm9v%2B%2F8%3D");
    QTest::newRow("CR and UTF-8") << QByteArray("1") << QByteArray("\r\xc3\xa9") << QByteArray()
                                  << QByteArray("mch_id=1&csr=%0D%C3%A9&sign=");
    QTest::newRow("merchant ID sent unencoded")
        << QByteArray("12&x=3 4") << QByteArray("c") << QByteArray("s") << QByteArray("mch_id=12&x=3 4&csr=c&sign=s");
}

void TestNet::buildBody()
{
    QFETCH(QByteArray, mchId);
    QFETCH(QByteArray, csr);
    QFETCH(QByteArray, sign);
    QFETCH(QByteArray, body);
    QCOMPARE(DownloadExchange::buildBody(mchId.toStdString(), csr.toStdString(), sign.toStdString()), body);
}

// Rows state when a reply yields a certificate: a JSON object whose data object has an mch_cert
// string that is one PEM certificate, with only whitespace allowed around it. Every other shape,
// wrong type, broken encoding, deep nesting or huge body must yield an empty result.
void TestNet::certificateFromReply_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("usable");

    const QString pem = QString::fromLatin1(certPem);
    auto json = [](const QJsonObject& obj) { return QJsonDocument(obj).toJson(QJsonDocument::Compact); };
    auto inData = [&](const QJsonValue& value) {
        return json({{"code", 0}, {"data", QJsonObject {{"mch_cert", value}}}});
    };
    // Serialising {"x":pem} compactly and dropping the first five bytes ({"x":) leaves the
    // JSON-escaped PEM string followed by the object's closing brace, ready to splice into
    // hand-written JSON.
    const QByteArray pemJson = QJsonDocument(QJsonObject {{"x", pem}}).toJson(QJsonDocument::Compact).mid(5);
    // 100000 brackets per side are used for both deeply nested rows.
    const int depth = 100000;

    QTest::newRow("trailing line break") << inData(pem) << true;
    QTest::newRow("blanks and CRLF around") << inData("\r\n  " + pem + " \r\n") << true;
    QTest::newRow("other members ignored")
        << json({{"code", 17}, {"msg", "x"}, {"data", QJsonObject {{"mch_cert", pem}, {"serial", 1}}}}) << true;
    QTest::newRow("mch_cert at top level") << json({{"code", 0}, {"mch_cert", pem}}) << false;
    QTest::newRow("data as string") << json({{"data", QString::fromUtf8(json({{"mch_cert", pem}}))}}) << false;
    QTest::newRow("text before BEGIN") << inData("cert: " + pem) << false;
    QTest::newRow("text after END") << inData(pem + "\nfoo") << false;
    QTest::newRow("BEGIN line only") << inData("-----BEGIN CERTIFICATE-----\nMII") << false;
    QTest::newRow("empty body") << QByteArray() << false;
    QTest::newRow("empty object") << QByteArray("{}") << false;
    QTest::newRow("empty mch_cert") << inData("") << false;
    QTest::newRow("blank mch_cert") << inData(" \n\t") << false;
    QTest::newRow("mch_cert number") << inData(7) << false;
    QTest::newRow("mch_cert null") << inData(QJsonValue()) << false;
    QTest::newRow("mch_cert array") << inData(QJsonArray {pem}) << false;
    QTest::newRow("mch_cert object") << inData(QJsonObject {{"pem", pem}}) << false;
    QTest::newRow("data array") << json({{"data", QJsonArray {QJsonObject {{"mch_cert", pem}}}}}) << false;
    QTest::newRow("top-level array") << QByteArray("[{\"data\":{\"mch_cert\":" + pemJson + "}]") << false;
    QTest::newRow("not JSON") << QByteArray("<html>502 Bad Gateway</html>") << false;
    QTest::newRow("truncated JSON") << inData(pem).chopped(2) << false;
    QTest::newRow("invalid UTF-8 in the text")
        << QByteArray(inData(pem)).replace("-----END", "\xff\xfe-----END") << false;
    QTest::newRow("invalid UTF-8 before JSON") << QByteArray("\xc3\x28" + inData(pem)) << false;
    QTest::newRow("deeply nested arrays") << QByteArray(depth, '[') + QByteArray(depth, ']') << false;
    QByteArray nested
        = "{\"data\":{\"mch_cert\":" + pemJson + ",\"x\":" + QByteArray(depth, '[') + QByteArray(depth, ']') + "}}";
    QTest::newRow("deep nesting beside the certificate") << nested << false;
    // 10 << 20 is 10485760 bytes, i.e. 10 MiB.
    QTest::newRow("10 MiB not JSON") << QByteArray(10 << 20, 'x') << false;
    QTest::newRow("10 MiB text that is no certificate")
        << inData("-----BEGIN CERTIFICATE-----" + QString(10 << 20, 'A')) << false;
}

// A usable row must match the issued PEM with its surrounding whitespace trimmed and also pass the
// certificate pattern. An unusable row must come back empty; the failure message shows the first
// 200 characters of what was returned.
void TestNet::certificateFromReply()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, usable);
    const QString cert = DownloadExchange::certificateFromReply(body);
    if (usable) {
        QCOMPARE(cert, QString::fromLatin1(certPem).trimmed());
        QVERIFY(matchesCertPattern(cert));
    } else {
        QVERIFY2(cert.isEmpty(), qPrintable(cert.left(200)));
    }
}

void TestNet::reportUrls()
{
    // All URLs are HTTPS to the simulator and end in the same version, lang and os query suffix.
    const QString base = "https://" + sim.hostAndPort();
    QCOMPARE(Reports::downloadUrl(), base + "/files/cert/get_mch_cert");
    QCOMPARE(Reports::eventReportUrl(3), base + "/files/cert/idkey?type=3&version=1.3&lang=en&os=win");
    QCOMPARE(Reports::errorReportUrl(10007), base + "/files/cert/idkey?errorcode=10007&version=1.3&lang=en&os=win");
    QCOMPARE(Reports::helpPageUrl(4, 20063),
             base + "/files/cert/help?type=4&errorcode=20063&version=1.3&lang=en&os=win");
    // The help page puts type before errorcode, and a negative code is written as -1 unchanged.
    QCOMPARE(Reports::helpPageUrl(5, -1), base + "/files/cert/help?type=5&errorcode=-1&version=1.3&lang=en&os=win");
}

// Three cases share one final wait. Starting a second timer replaces the first, so no time-out has
// come at 150 ms although 40 ms had passed, and exactly one comes at about 400 ms. A stopped timer
// never fires. Deleting a window with a running timer emits no fireTimeOut.
void TestNet::timerReplacedStoppedAndDestroyed()
{
    RecordingWindow replaced;
    replaced.startReplyTimer(40);
    replaced.startReplyTimer(400);
    QTest::qWait(150);
    QCOMPARE(replaced.timeouts, 0); // the first timer is gone
    QTRY_COMPARE(replaced.timeouts, 1);
    QVERIFY(!replaced.isWaitingForReply());

    RecordingWindow stopped;
    stopped.startReplyTimer(40);
    stopped.stopReplyTimer();
    QVERIFY(!stopped.isWaitingForReply());

    int destroyedTimeouts = 0;
    auto* destroyed = new RecordingWindow;
    connect(destroyed, &QRequestBase::fireTimeOut, this, [&] { ++destroyedTimeouts; });
    destroyed->startReplyTimer(40);
    delete destroyed;

    QTest::qWait(150);
    QCOMPARE(stopped.timeouts, 0);
    QCOMPARE(destroyedTimeouts, 0);
    // Still 1 after the extra wait, so the timer did not restart.
    QCOMPARE(replaced.timeouts, 1); // single shot
}

// By the time fireTimeOut is emitted, the window's own handling must already have counted the
// time-out and left the waiting state; the lambda records that at emission.
void TestNet::timeoutHandledBeforeSignal()
{
    RecordingWindow window;
    bool sawHandled = false;
    connect(&window, &QRequestBase::fireTimeOut, this, [&](QRequestBase* base) {
        QCOMPARE(base, &window);
        sawHandled = window.timeouts == 1 && !window.isWaitingForReply();
    });
    window.startReplyTimer(10);
    QTRY_VERIFY(sawHandled);
}

void TestNet::oneDownloadOnTheWire_data()
{
    QTest::addColumn<bool>("postTwice");
    QTest::addColumn<bool>("serverCloses");
    QTest::addColumn<int>("replies");
    // Columns: whether the window posts twice, whether the simulator drops the connection
    // unanswered, and how many replies the window must end with.
    QTest::newRow("same window posts twice") << true << false << 1;
    QTest::newRow("server closes without answering") << false << true << 0;
}

// A download issues a certificate: however it goes, it reaches the platform once.
void TestNet::oneDownloadOnTheWire()
{
    QFETCH(bool, postTwice);
    QFETCH(bool, serverCloses);
    QFETCH(int, replies);
    if (serverCloses)
        sim.setFault(Fault::CloseConnection);
    // Built from merchant A's valid request, so the only thing that can stop an answer is the
    // fault set above.
    const QByteArray body = DownloadExchange::buildBody(merchantA->mchId, merchantA->csr, merchantA->sign);
    RecordingWindow window;
    HXNetWorker::instance()->post(Reports::downloadUrl(), body, &window);
    if (postTwice)
        HXNetWorker::instance()->post(Reports::downloadUrl(), body, &window);
    // A second post from the same window while its first is pending adds nothing, so the count
    // stays at 1.
    QCOMPARE(HXNetWorker::instance()->pendingCount(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(HXNetWorker::instance()->pendingCount(), 0, kReplyWaitMs); // answered, or failed for good
    // Waits after the pending count reaches zero, so any resend would have reached the simulator
    // before it is counted.
    QTest::qWait(300); // a resend would follow right after the close
    QCOMPARE(sim.downloadRequestCount(), 1);
    QCOMPARE(window.replies.size(), replies);
    // With no reply the window is still waiting, because the long reply time-out from initTestCase
    // has not yet run out.
    QCOMPARE(window.isWaitingForReply(), replies == 0); // a failure still ends by the time-out
}

void TestNet::downloadIssuesCertificateForRequest()
{
    RecordingWindow window;
    QSignalSpy timeouts(&window, &QRequestBase::fireTimeOut);
    const QByteArray body = DownloadExchange::buildBody(merchantA->mchId, merchantA->csr, merchantA->sign);
    HXNetWorker::instance()->post(Reports::downloadUrl(), body, &window);
    // post starts the window's reply timer at once, before any byte reaches the wire.
    QVERIFY(window.isWaitingForReply());
    QCOMPARE(HXNetWorker::instance()->pendingCount(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(window.replies.size(), 1, kReplyWaitMs);
    QVERIFY(!window.isWaitingForReply());
    QCOMPARE(HXNetWorker::instance()->pendingCount(), 0);
    QCOMPARE(sim.downloadRequestCount(), 1);

    const QString text = DownloadExchange::certificateFromReply(window.replies.first());
    QVERIFY(!text.isEmpty());
    // Check the issued certificate with OpenSSL: the request's key and subject, SHA-256,
    // one year, signed by the simulator's CA.
    X509Ptr cert = certFromPem(text.toLatin1());
    X509Ptr ca = certFromPem(sim.caCertificatePem());
    QVERIFY(cert && ca);
    QCOMPARE(EVP_PKEY_eq(X509_get0_pubkey(cert.get()), merchantA->key.get()), 1);
    QCOMPARE(X509_verify(cert.get(), X509_get0_pubkey(ca.get())), 1);
    QCOMPARE(X509_NAME_cmp(X509_get_issuer_name(cert.get()), X509_get_subject_name(ca.get())), 0);
    // Zero-filled 64-byte buffer, so the common name stays a terminated string even if nothing is
    // written.
    char cn[64] = {};
    X509_NAME_get_text_by_NID(X509_get_subject_name(cert.get()), NID_commonName, cn, sizeof cn);
    QCOMPARE(QByteArray(cn), QByteArray("1230000001"));
    int mdNid = 0;
    QVERIFY(X509_get_signature_info(cert.get(), &mdNid, nullptr, nullptr, nullptr));
    QCOMPARE(mdNid, NID_sha256);
    int days = 0;
    int seconds = 0;
    QVERIFY(ASN1_TIME_diff(&days, &seconds, X509_get0_notBefore(cert.get()), X509_get0_notAfter(cert.get())));
    // notAfter minus notBefore is one year, so 365 days, or 366 across a leap day.
    QVERIFY2(days >= 365 && days <= 366, qPrintable(QString::number(days)));

    // Gives a timer that failed to stop the chance to fire before the spy is checked.
    QTest::qWait(50);
    QCOMPARE(timeouts.count(), 0);
}

// The worker's network set-up loads no bearer plugin and no D-Bus library (the access manager
// would otherwise start them all), and the platform connection goes without Nagle's algorithm,
// so the body is not held back behind the headers.
void TestNet::leanConnectionToThePlatform()
{
    // The delay keeps the connection open long enough for LowDelay to find it among the process's
    // sockets.
    sim.setDelayMs(300); // the connection stays open while the reply is held back
    RecordingWindow window;
    const QByteArray body = DownloadExchange::buildBody(merchantA->mchId, merchantA->csr, merchantA->sign);
    HXNetWorker::instance()->post(Reports::downloadUrl(), body, &window);
    // Windows gives no way to find a process's sockets: the option is not set there.
    if (QOperatingSystemVersion::currentType() != QOperatingSystemVersion::Windows)
        QTRY_VERIFY(LowDelay::isAppliedToConnectionTo(sim.port()));
    QTRY_COMPARE_WITH_TIMEOUT(window.replies.size(), 1, kReplyWaitMs);
    QVERIFY(!DownloadExchange::certificateFromReply(window.replies.first()).isEmpty());

    // /proc/self/maps lists every file mapped into the process; where it is missing the test is
    // skipped only after the exchange checks have passed.
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        QSKIP("no /proc/self/maps here");
    const QByteArray mapped = maps.readAll();
    QVERIFY2(!mapped.contains("/bearer/"), "a bearer plugin is loaded");
    QVERIFY2(!mapped.contains("libQt5DBus"), "Qt's D-Bus library is loaded");
}

void TestNet::twoWindowsGetTheirOwnReplies()
{
    // With each answer held 200 ms, both requests are open together, which is why two are pending
    // below.
    sim.setDelayMs(200); // both requests are under way at the same time
    RecordingWindow windowA;
    RecordingWindow windowB;
    HXNetWorker::instance()->post(Reports::downloadUrl(),
                                  DownloadExchange::buildBody(merchantA->mchId, merchantA->csr, merchantA->sign),
                                  &windowA);
    HXNetWorker::instance()->post(Reports::downloadUrl(),
                                  DownloadExchange::buildBody(merchantB->mchId, merchantB->csr, merchantB->sign),
                                  &windowB);
    // Two windows count as two pending exchanges, unlike one window posting twice.
    QCOMPARE(HXNetWorker::instance()->pendingCount(), 2);
    QTRY_VERIFY_WITH_TIMEOUT(windowA.replies.size() == 1 && windowB.replies.size() == 1, kReplyWaitMs);
    X509Ptr certA = certFromPem(DownloadExchange::certificateFromReply(windowA.replies.first()).toLatin1());
    X509Ptr certB = certFromPem(DownloadExchange::certificateFromReply(windowB.replies.first()).toLatin1());
    QVERIFY(certA && certB);
    // Each certificate carries its own merchant's key, so replies were not swapped between the
    // windows.
    QCOMPARE(EVP_PKEY_eq(X509_get0_pubkey(certA.get()), merchantA->key.get()), 1);
    QCOMPARE(EVP_PKEY_eq(X509_get0_pubkey(certB.get()), merchantB->key.get()), 1);
    QCOMPARE(windowA.timeouts + windowB.timeouts, 0);
}

void TestNet::rejectedRequests_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("code");

    // Each row breaks one part of an otherwise valid request and names the error code the
    // simulator's reply must carry.
    const TestMerchant& a = *merchantA;
    auto body = [](const std::string& id, const std::string& csr, const std::string& sign) {
        return DownloadExchange::buildBody(id, csr, sign);
    };
    // A request carrying merchant A's ID whose self-signature does not hold, paired below with a
    // sign made by merchant B's key over that same text.
    const std::string foreignSelfSig = makeCsr(a.mchId, merchantB->key.get(), a.key.get());
    TestMerchant ampersand("12345678&9");

    QTest::newRow("missing sign") << QByteArray("mch_id=" + QByteArray::fromStdString(a.mchId) + "&csr=x") << 1001;
    QTest::newRow("request not PEM") << body(a.mchId, "hello", a.sign) << 1002;
    QTest::newRow("request self-signature invalid")
        << body(a.mchId, foreignSelfSig, signText(merchantB->key.get(), foreignSelfSig)) << 1003;
    QTest::newRow("CN differs from mch_id") << body(merchantB->mchId, a.csr, a.sign) << 1004;
    // mch_id is sent unencoded, so "12345678&9" reaches the simulator cut at the &, and the reply
    // code is 1012.
    QTest::newRow("merchant ID with & cut at the &") << body(ampersand.mchId, ampersand.csr, ampersand.sign) << 1012;
    QTest::newRow("sign by another key") << body(a.mchId, a.csr, signText(merchantB->key.get(), a.csr)) << 1005;
    // Signing the request plus a newline gives a valid signature over other bytes, which gets the
    // same code as a foreign key.
    QTest::newRow("sign over other bytes") << body(a.mchId, a.csr, signText(a.key.get(), a.csr + "\n")) << 1005;
    QTest::newRow("sign not Base64") << body(a.mchId, a.csr, "!!not base64!!") << 1016;
    QTest::newRow("sign empty") << body(a.mchId, a.csr, "") << 1016;
}

// If exchange returns one of its failure strings, fromJson yields an empty object, code reads as 0
// and the comparison fails.
void TestNet::rejectedRequests()
{
    QFETCH(QByteArray, body);
    QFETCH(int, code);
    const QByteArray reply = exchange(body);
    const QJsonObject obj = QJsonDocument::fromJson(reply).object();
    QCOMPARE(obj.value("code").toInt(), code);
    QVERIFY(!obj.contains("data"));
    QVERIFY(DownloadExchange::certificateFromReply(reply).isEmpty());
}

void TestNet::faultyReplies_data()
{
    QTest::addColumn<int>("fault");
    QTest::addColumn<QByteArray>("custom");
    QTest::addColumn<bool>("usable");

    // kMaxReplyBytes is the largest reply the worker takes; a body of exactly that size must still
    // arrive whole.
    const int bound = int(HXNetWorker::kMaxReplyBytes);
    QTest::newRow("not JSON") << int(Fault::NotJson) << QByteArray() << false;
    QTest::newRow("mch_cert at top level") << int(Fault::TopLevelCert) << QByteArray() << false;
    // The only usable row: the reply has the certificate's form although it belongs to another
    // key.
    QTest::newRow("certificate for another key") << int(Fault::OtherKey) << QByteArray() << true;
    QTest::newRow("body of the largest size taken") << int(Fault::None) << QByteArray(bound, '{') << false;
    // Larger ones (test_hostile_replies) end by the time-out.
    QTest::newRow("invalid UTF-8") << int(Fault::None) << QByteArray("{\"data\":{\"mch_cert\":\"\xff\xfe\xc0\"}}")
                                   << false;
    // 30000 brackets per side inside a data member.
    QTest::newRow("deeply nested JSON") << int(Fault::None)
                                        << "{\"data\":" + QByteArray(30000, '[') + QByteArray(30000, ']') + "}"
                                        << false;
}

void TestNet::faultyReplies()
{
    QFETCH(int, fault);
    QFETCH(QByteArray, custom);
    QFETCH(bool, usable);
    // The column stores the fault as int, so it is cast back to the enum here.
    sim.setFault(Fault(fault));
    if (!custom.isEmpty())
        sim.setCustomReply(custom);
    const QByteArray reply = exchange(DownloadExchange::buildBody(merchantA->mchId, merchantA->csr, merchantA->sign));
    // The two failure strings from exchange mean nothing was delivered, which no row here allows.
    QVERIFY(reply != "no reply" && reply != "timed out");
    if (!custom.isEmpty())
        QCOMPARE(reply.size(), QString::fromUtf8(custom).toUtf8().size()); // whole body, decoded as UTF-8
    const QString cert = DownloadExchange::certificateFromReply(reply);
    QCOMPARE(!cert.isEmpty(), usable);
    if (usable) {
        // It has the certificate form; only the later import check can tell the key differs.
        X509Ptr x509 = certFromPem(cert.toLatin1());
        QVERIFY(x509);
        // The key check against merchant A must fail, showing the extracted text is not the
        // merchant's own certificate.
        QVERIFY(EVP_PKEY_eq(X509_get0_pubkey(x509.get()), merchantA->key.get()) != 1);
    }
}

void TestNet::destroyedWindowIsNeverCalled()
{
    // The 300 ms delay lets the window be deleted while both requests are still at the simulator.
    sim.setDelayMs(300);
    QSignalSpy handled(&sim, &PlatformSimulator::requestHandled);
    const QByteArray body = DownloadExchange::buildBody(merchantA->mchId, merchantA->csr, merchantA->sign);
    auto* doomed = new RecordingWindow;
    RecordingWindow survivor;
    HXNetWorker::instance()->post(Reports::downloadUrl(), body, doomed);
    HXNetWorker::instance()->post(Reports::downloadUrl(), body, &survivor);
    delete doomed; // a call into it now would be a use after free
    // Both requests are handled, so the reply meant for the deleted window really comes back and
    // must be dropped.
    QTRY_COMPARE_WITH_TIMEOUT(handled.count(), 2, kReplyWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(survivor.replies.size(), 1, kReplyWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(HXNetWorker::instance()->pendingCount(), 0, kReplyWaitMs);
    // Waits past the last reply to show that no second delivery reaches the survivor.
    QTest::qWait(100);
    QCOMPARE(survivor.replies.size(), 1);
}

void TestNet::reportsArriveAndReachNoWindow()
{
    // The delay keeps the reports in flight while the download is posted and answered.
    sim.setDelayMs(200);
    RecordingWindow window;
    Reports::reportEvent(1);
    HXNetWorker::instance()->post(Reports::downloadUrl(),
                                  DownloadExchange::buildBody(merchantA->mchId, merchantA->csr, merchantA->sign),
                                  &window);
    Reports::reportError(10007);
    Reports::reportEvent(3);
    QTRY_COMPARE_WITH_TIMEOUT(window.replies.size(), 1, kReplyWaitMs);
    Reports::reportEvent(6);
    // get takes no window, so the help page request reports to nobody.
    HXNetWorker::instance()->get(Reports::helpPageUrl(4, 20063));
    // Four reports (two before the reply, one between, one after) and the help request must all
    // reach the simulator.
    QTRY_COMPARE_WITH_TIMEOUT(sim.reports().size(), 4, kReplyWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(sim.helpRequests().size(), 1, kReplyWaitMs);

    // Several reports travel at once, so their order of arrival is not fixed.
    QStringList reports = sim.reports();
    reports.sort();
    QCOMPARE(reports,
             QStringList({"errorcode=10007&version=1.3&lang=en&os=win", "type=1&version=1.3&lang=en&os=win",
                          "type=3&version=1.3&lang=en&os=win", "type=6&version=1.3&lang=en&os=win"}));
    QCOMPARE(sim.helpRequests(), QStringList("type=4&errorcode=20063&version=1.3&lang=en&os=win"));
    QTest::qWait(100);
    // The interleaved reports and the help request added nothing to the window: one reply and no
    // time-out.
    QCOMPARE(window.replies.size(), 1);
    QVERIFY(!DownloadExchange::certificateFromReply(window.replies.first()).isEmpty());
    QCOMPARE(window.timeouts, 0);
    QCOMPARE(HXNetWorker::instance()->pendingCount(), 0);
}

void TestNet::simulatorSurvivesGarbage()
{
    // Plain TCP junk, a TLS client sending junk, and oversized or malformed requests: each ends
    // its own connection; the service goes on answering. (The simulator runs on this thread,
    // so the clients wait through the event loop, never with the blocking waitFor calls.)
    QTcpSocket plain;
    // The simulator listens on this thread, so the socket's state is polled through the event
    // loop.
    plain.connectToHost(QHostAddress::LocalHost, sim.port());
    QTRY_COMPARE(plain.state(), QAbstractSocket::ConnectedState);
    plain.write(QByteArray(100000, '\x16'));
    QTRY_COMPARE_WITH_TIMEOUT(plain.state(), QAbstractSocket::UnconnectedState, kReplyWaitMs);

    // Garbage, an oversized header block, absurd and negative Content-Length, the download path
    // with GET, and an unknown path: each must be answered with a 4xx status and then closed by
    // the simulator.
    const QList<QByteArray> requests {QByteArray("garbage\r\n\r\n"),
                                      QByteArray(64 * 1024, 'A'),
                                      "POST /files/cert/get_mch_cert HTTP/1.1\r\nContent-Length: 99999999\r\n\r\n",
                                      "POST /files/cert/get_mch_cert HTTP/1.1\r\nContent-Length: -5\r\n\r\n",
                                      "GET /files/cert/get_mch_cert HTTP/1.1\r\n\r\n",
                                      "GET /other HTTP/1.1\r\n\r\n"};
    for (const QByteArray& request : requests) {
        QSslSocket tls;
        QByteArray answer;
        // The request is written only after the handshake ends, so it travels inside TLS.
        connect(&tls, &QSslSocket::encrypted, this, [&] { tls.write(request); });
        connect(&tls, &QIODevice::readyRead, this, [&] { answer += tls.readAll(); });
        tls.connectToHostEncrypted(QStringLiteral("127.0.0.1"), sim.port());
        // The loop waits for the simulator to close the connection; the answer is collected from
        // readyRead along the way.
        QTRY_COMPARE_WITH_TIMEOUT(tls.state(), QAbstractSocket::UnconnectedState, kReplyWaitMs);
        QVERIFY2(answer.startsWith("HTTP/1.1 4"), answer.left(100).constData());
    }
    // After all the junk, a normal download still gets its certificate.
    QVERIFY(!DownloadExchange::certificateFromReply(
                 exchange(DownloadExchange::buildBody(merchantA->mchId, merchantA->csr, merchantA->sign)))
                 .isEmpty());
}

void TestNet::reportSentJustBeforeQuitArrives()
{
    // The result page reports and quits in one go: the report must still leave the process.
    sim.setDelayMs(300);
    // Runs once the main event loop has started: the report is sent and the quit requested in one
    // call.
    QTimer::singleShot(0, [] {
        Reports::reportEvent(6);
        QCoreApplication::quit();
    });
    // exec returns 0 only through the quit; with the simulator's 300 ms delay the report is still
    // open when quit is called.
    QCOMPARE(QCoreApplication::exec(), 0);
    // The simulator has recorded the report by the time exec returns, and the worker has no report
    // left open.
    QCOMPARE(sim.reports(), QStringList("type=6&version=1.3&lang=en&os=win"));
    QCOMPARE(HXNetWorker::instance()->reportsInFlight(), 0);
}

// Generates main, which builds the application object and runs every slot of TestNet.
QTEST_MAIN(TestNet)
#include "TestNet.moc"
