// The platform simulator takes the download form as strictly as the platform, so a client
// that sends anything else fails here rather than in front of the real service.
#include "NetTestSupport.h"

#include "net/DownloadExchange.h"
#include "net/HXNetWorker.h"
#include "net/Reports.h"
#include "tools/platform-sim/PlatformSimulator.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QtTest>

#include <ctime>
#include <memory>

class TestSimulatorStrict : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void downloadForms_data();
    void downloadForms();
    void clientPostAsTheSimulatorSawIt();
    void manyFieldsCheckedInBoundedTime();
    void keepsOnlyTheLastRequests();
    void requestsShownEscaped_data();
    void requestsShownEscaped();

private:
    // Sends one raw HTTP request over TLS and returns the answer's body.
    QByteArray rawExchange(const QByteArray& request);

    PlatformSimulator sim;
    std::unique_ptr<TestMerchant> merchant;
};

namespace {

const QByteArray kFormType = "application/x-www-form-urlencoded";

QByteArray post(const QByteArray& target, const QByteArray& contentType, const QByteArray& body)
{
    QByteArray request = "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (!contentType.isNull())
        request += "Content-Type: " + contentType + "\r\n";
    return request + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

QByteArray form(const QByteArray& mchId, const QByteArray& csr, const QByteArray& sign)
{
    return "mch_id=" + mchId + "&csr=" + csr + "&sign=" + sign;
}

} // namespace

void TestSimulatorStrict::initTestCase()
{
    HXNetWorker::setReplyTimeoutForTests(kLoadedReplyTimeoutMs);
    QVERIFY(sim.start());
    merchant = std::make_unique<TestMerchant>("1230000001");
}

void TestSimulatorStrict::init()
{
    sim.clearRecords();
}

QByteArray TestSimulatorStrict::rawExchange(const QByteArray& request)
{
    // The simulator runs on this thread: the client waits through the event loop.
    QSslSocket tls;
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setCaCertificates({sim.caCertificate()});
    tls.setSslConfiguration(config);
    QByteArray answer;
    connect(&tls, &QSslSocket::encrypted, this, [&] { tls.write(request); });
    connect(&tls, &QIODevice::readyRead, this, [&] { answer += tls.readAll(); });
    tls.connectToHostEncrypted(QStringLiteral("127.0.0.1"), sim.port());
    if (!QTest::qWaitFor([&] { return tls.state() == QAbstractSocket::UnconnectedState; }, kReplyWaitMs))
        return "no answer";
    const int bodyStart = answer.indexOf("\r\n\r\n");
    if (!answer.startsWith("HTTP/1.1 200 ") || bodyStart < 0)
        return "not answered with 200: " + answer.left(100);
    return answer.mid(bodyStart + 4);
}

void TestSimulatorStrict::downloadForms_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("code"); // 0: a certificate is issued

    const QByteArray path = "/files/cert/get_mch_cert";
    const QByteArray id = QByteArray::fromStdString(merchant->mchId);
    const QByteArray csrPem = QByteArray::fromStdString(merchant->csr);
    const QByteArray signB64 = QByteArray::fromStdString(merchant->sign);
    const QByteArray csr = DownloadExchange::percentEncode(csrPem);
    const QByteArray sign = DownloadExchange::percentEncode(signB64);
    const QByteArray good = DownloadExchange::buildBody(merchant->mchId, merchant->csr, merchant->sign);
    // Signatures of the right length whose Base64 spelling is wrong (checked before the
    // signature itself); fixed bytes, so the characters that matter are always there.
    const QByteArray bytes(256, '\xfb');
    const QByteArray lastCharOff = [&] {
        QByteArray text = QByteArray(256, '\x01').toBase64(); // ends in "AQ=="
        text[text.size() - 3] = 'R'; // same bytes, bits left over set
        return text;
    }();

    QTest::newRow("client's own body") << post(path, kFormType, good) << 0;
    QTest::newRow("content type with charset") << post(path, kFormType + "; charset=UTF-8", good) << 0;

    QTest::newRow("query string") << post(path + "?mch_id=" + id, kFormType, good) << 1010;
    QTest::newRow("empty query string") << post(path + "?", kFormType, good) << 1010;
    QTest::newRow("no content type") << post(path, QByteArray(), good) << 1011;
    QTest::newRow("JSON content type") << post(path, "application/json", good) << 1011;
    QTest::newRow("multipart content type") << post(path, "multipart/form-data; boundary=x", good) << 1011;
    QTest::newRow("mch_id twice") << post(path, kFormType, "mch_id=" + id + "&" + good) << 1013;
    QTest::newRow("sign twice") << post(path, kFormType, good + "&sign=" + sign) << 1013;
    QTest::newRow("sign missing") << post(path, kFormType, "mch_id=" + id + "&csr=" + csr) << 1001;
    QTest::newRow("csr before mch_id") << post(path, kFormType, "csr=" + csr + "&mch_id=" + id + "&sign=" + sign)
                                       << 1012;
    QTest::newRow("extra field") << post(path, kFormType, good + "&mch_name=shop") << 1012;
    QTest::newRow("trailing separator") << post(path, kFormType, good + "&") << 1012;
    QTest::newRow("field names in upper case")
        << post(path, kFormType, "MCH_ID=" + id + "&CSR=" + csr + "&SIGN=" + sign) << 1001;
    QTest::newRow("csr raw") << post(path, kFormType, form(id, csrPem, sign)) << 1014;
    QTest::newRow("csr blanks as +") << post(path, kFormType, form(id, QByteArray(csr).replace("%20", "+"), sign))
                                     << 1014;
    QTest::newRow("csr line breaks raw") << post(path, kFormType, form(id, QByteArray(csr).replace("%0A", "\n"), sign))
                                         << 1014;
    QTest::newRow("csr with a stray %") << post(path, kFormType, form(id, csr + "%2", sign)) << 1014;
    QTest::newRow("sign raw") << post(path, kFormType, form(id, csr, signB64)) << 1015;
    QTest::newRow("sign = raw") << post(path, kFormType, form(id, csr, QByteArray(sign).replace("%3D", "="))) << 1015;
    QTest::newRow("sign unpadded") << post(
        path, kFormType,
        form(id, csr, bytes.toBase64(QByteArray::OmitTrailingEquals).replace('+', "%2B").replace('/', "%2F")))
                                   << 1016;
    QTest::newRow("sign URL-safe alphabet") << post(
        path, kFormType, form(id, csr, DownloadExchange::percentEncode(bytes.toBase64(QByteArray::Base64UrlEncoding))))
                                            << 1016;
    QTest::newRow("sign of 255 bytes") << post(
        path, kFormType, form(id, csr, DownloadExchange::percentEncode(bytes.left(255).toBase64())))
                                       << 1016;
    QTest::newRow("sign with a line break") << post(
        path, kFormType, form(id, csr, DownloadExchange::percentEncode(signB64.left(76) + "\n" + signB64.mid(76))))
                                            << 1016;
    QTest::newRow("sign not in canonical form")
        << post(path, kFormType, form(id, csr, DownloadExchange::percentEncode(lastCharOff))) << 1016;
}

void TestSimulatorStrict::downloadForms()
{
    QFETCH(QByteArray, request);
    QFETCH(int, code);
    QSignalSpy handled(&sim, &PlatformSimulator::requestHandled);

    const QByteArray body = rawExchange(request);
    const QJsonObject reply = QJsonDocument::fromJson(body).object();
    QVERIFY2(!reply.isEmpty(), body.constData());
    QCOMPARE(reply.value("code").toInt(), code);
    const bool issued = !DownloadExchange::certificateFromReply(body).isEmpty();
    QCOMPARE(issued, code == 0);

    // One line of the simulator's output per request, naming the refusal.
    QCOMPARE(handled.size(), 1);
    QCOMPARE(handled.first().at(2).toInt(), 200);
    const QString note = handled.first().at(3).toString();
    if (code == 0)
        QCOMPARE(note, QString());
    else
        QCOMPARE(note, QStringLiteral("refused %1 %2").arg(code).arg(reply.value("msg").toString()));
}

void TestSimulatorStrict::clientPostAsTheSimulatorSawIt()
{
    Reports::setPlatformHost(sim.hostAndPort());
    sim.trustInDefaultConfiguration();
    const QByteArray body = DownloadExchange::buildBody(merchant->mchId, merchant->csr, merchant->sign);
    RecordingWindow window;
    HXNetWorker::instance()->post(Reports::downloadUrl(), body, &window);
    QTRY_COMPARE_WITH_TIMEOUT(window.replies.size(), 1, kReplyWaitMs);
    QVERIFY(!DownloadExchange::certificateFromReply(window.replies.first()).isEmpty());

    const QList<PlatformSimulator::RecordedRequest> requests = sim.requests();
    QCOMPARE(requests.size(), 1);
    const PlatformSimulator::RecordedRequest& seen = requests.first();
    QCOMPARE(seen.method, QByteArray("POST"));
    QCOMPARE(seen.target, QByteArray("/files/cert/get_mch_cert"));
    QCOMPARE(seen.header("Content-Type"), kFormType);
    QCOMPARE(seen.header("Content-Length"), QByteArray::number(body.size()));
    QCOMPARE(seen.body, body);
}

// A form of 200 000 fields whose last name repeats the first: the whole form is looked at, in
// time linear in its length (the check that compared each name with all later ones took 24 s
// for 116 000 fields, blocking every other client meanwhile; for these it would take minutes).
// The server runs this check on every download (the "twice" rows above). The bound is on the
// check's own processor time and leaves room for a loaded machine, which stretches even that
// (16 times over under the sanitizers beside busy loops); a 1 MiB exchange over TLS there is
// stretched much further, so the check is timed by itself.
void TestSimulatorStrict::manyFieldsCheckedInBoundedTime()
{
    QByteArray body;
    for (int i = 0; i < 200000; ++i)
        body += QByteArray::number(i, 36) + '&';
    body += '0';
    QVERIFY(body.size() < 1024 * 1024);
    const QByteArray request = post("/files/cert/get_mch_cert", kFormType, body);

    PlatformSimulator::RecordedRequest parsed;
    QCOMPARE(PlatformSimulator::parseRequest(request, parsed), 1);
    QByteArray mchId, csr, sign;
    const char* message = "";
    timespec start {};
    timespec end {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
    const int code = PlatformSimulator::checkDownloadForm(parsed, mchId, csr, sign, message);
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
    const qint64 cpuMs = (end.tv_sec - start.tv_sec) * 1000 + (end.tv_nsec - start.tv_nsec) / 1000000;
    QCOMPARE(code, 1013);
    qInfo("form checked in %lld ms of processor time", static_cast<long long>(cpuMs));
    QVERIFY2(cpuMs < 20000, qPrintable(QStringLiteral("%1 ms").arg(cpuMs)));
}

// Large requests one after another: only the last ones are kept, bodies with them.
void TestSimulatorStrict::keepsOnlyTheLastRequests()
{
    const int total = PlatformSimulator::kKeptRecords + 4;
    const QByteArray body(64 * 1024, 'x');
    for (int i = 0; i < total; ++i) {
        const QByteArray reply
            = rawExchange(post("/files/cert/get_mch_cert?n=" + QByteArray::number(i), kFormType, body));
        QCOMPARE(QJsonDocument::fromJson(reply).object().value("code").toInt(), 1010);
    }
    const QList<PlatformSimulator::RecordedRequest> kept = sim.requests();
    QCOMPARE(kept.size(), PlatformSimulator::kKeptRecords);
    QCOMPARE(kept.first().query, "n=" + QByteArray::number(total - PlatformSimulator::kKeptRecords));
    QCOMPARE(kept.last().query, "n=" + QByteArray::number(total - 1));
    QCOMPARE(kept.last().body, body);
    QCOMPARE(sim.downloadRequestCount(), total);
}

// What a request brings goes onto the simulator's output escaped: no control character, no byte
// that is not printable ASCII, reaches a terminal.
void TestSimulatorStrict::requestsShownEscaped_data()
{
    QTest::addColumn<QByteArray>("requestLine");
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("target");
    QTest::newRow("terminal title in the query")
        << QByteArray("GET /files/cert/help?x=\x1b]0;owned\x07 HTTP/1.1") << "GET"
        << "/files/cert/help?x=\\x1b]0;owned\\x07";
    QTest::newRow("clear screen, carriage return") << QByteArray("GET /nowhere\x1b[2J\r HTTP/1.1") << "GET"
                                                   << "/nowhere\\x1b[2J\\x0d";
    QTest::newRow("UTF-8 and C1 control") << QByteArray("GET /\xc3\xa9\xc2\x9b HTTP/1.1") << "GET"
                                          << "/\\xc3\\xa9\\xc2\\x9b";
    QTest::newRow("backslash, method with DEL") << QByteArray("G\x7fT /a\\b HTTP/1.1") << "G\\x7fT"
                                                << "/a\\x5cb";
}

void TestSimulatorStrict::requestsShownEscaped()
{
    QFETCH(QByteArray, requestLine);
    QFETCH(QString, method);
    QFETCH(QString, target);
    QSignalSpy handled(&sim, &PlatformSimulator::requestHandled);
    rawExchange(requestLine + "\r\nHost: 127.0.0.1\r\n\r\n");
    QTRY_COMPARE_WITH_TIMEOUT(handled.size(), 1, kReplyWaitMs);
    QCOMPARE(handled.first().at(0).toString(), method);
    QCOMPARE(handled.first().at(1).toString(), target);
}

QTEST_MAIN(TestSimulatorStrict)
#include "TestSimulatorStrict.moc"
