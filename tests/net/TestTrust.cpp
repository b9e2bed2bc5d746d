// Which servers the program's requests to the platform trust: the CA compiled into this build
// (the simulator's, made by the build in its state directory), with certificate and host name
// verification on, and no CA file read at run time.
#include "NetTestSupport.h"

#include "net/DownloadExchange.h"
#include "net/HXNetWorker.h"
#include "net/PlatformTrust.h"
#include "net/Reports.h"
#include "tools/platform-sim/PlatformSimulator.h"

#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QSslError>
#include <QTemporaryDir>
#include <QtTest>

#ifdef Q_OS_LINUX
#include <sys/inotify.h>
#include <unistd.h>
#endif

class TestTrust : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void requestTrust_data();
    void requestTrust();
    void workerFetchesFromTheBuiltInCasSimulator();
    void workerRefusesACaOfTheDefaultConfiguration();
    void noCaFileOpenedAtRunTime();

private:
    // A simulator with the build's CA, serving from a copy of the build's simulator state.
    bool startWithBuiltInCa(PlatformSimulator& sim);

    QTemporaryDir stateCopy;
};

namespace {

const QString kBuildState = QStringLiteral(ORVEL_TEST_SIM_STATE_DIR);
const QStringList kStateFiles {"ca.pem", "ca-key.pem", "server.pem", "server-key.pem"};

} // namespace

void TestTrust::initTestCase()
{
    QVERIFY(stateCopy.isValid());
    for (const QString& name : kStateFiles)
        QVERIFY2(QFile::copy(QDir(kBuildState).filePath(name), stateCopy.filePath(name)), qPrintable(name));
    // The compiled-in CA is the one the build made for the simulator.
    QCOMPARE(PlatformTrust::builtInCaCertificates(), QSslCertificate::fromPath(stateCopy.filePath("ca.pem")));
}

bool TestTrust::startWithBuiltInCa(PlatformSimulator& sim)
{
    return sim.start(0, stateCopy.path());
}

void TestTrust::requestTrust_data()
{
    QTest::addColumn<bool>("builtInCa");
    QTest::addColumn<bool>("inDefaultConfiguration"); // the server's CA added to Qt's default TLS configuration
    QTest::addColumn<QByteArray>("serverNames"); // empty: 127.0.0.1 and localhost
    QTest::addColumn<int>("error"); // QSslError::NoError: the request goes through

    QTest::newRow("built-in CA") << true << false << QByteArray() << int(QSslError::NoError);
    QTest::newRow("another CA") << false << false << QByteArray() << int(QSslError::UnableToGetLocalIssuerCertificate);
    QTest::newRow("another CA, trusted by the default configuration")
        << false << true << QByteArray() << int(QSslError::SelfSignedCertificateInChain);
    QTest::newRow("built-in CA, other host name")
        << true << false << QByteArray("DNS:platform.invalid") << int(QSslError::HostNameMismatch);
}

void TestTrust::requestTrust()
{
    QFETCH(bool, builtInCa);
    QFETCH(bool, inDefaultConfiguration);
    QFETCH(QByteArray, serverNames);
    QFETCH(int, error);

    PlatformSimulator sim;
    sim.setServerNames(serverNames);
    if (!builtInCa)
        sim.setOwnCa();
    QVERIFY(builtInCa ? startWithBuiltInCa(sim) : sim.start());
    const QSslConfiguration defaults = QSslConfiguration::defaultConfiguration();
    if (inDefaultConfiguration)
        sim.trustInDefaultConfiguration();
    auto restoreDefaults = qScopeGuard([&] { QSslConfiguration::setDefaultConfiguration(defaults); });

    QNetworkAccessManager manager;
    QNetworkRequest request(QUrl("https://" + sim.hostAndPort() + "/files/cert/idkey?type=1"));
    PlatformTrust::apply(request);
    QNetworkReply* reply = manager.get(request);
    QList<QSslError> errors;
    connect(reply, &QNetworkReply::sslErrors, this, [&](const QList<QSslError>& list) { errors += list; });
    QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 10000);

    if (error == QSslError::NoError) {
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        QVERIFY(errors.isEmpty());
        QCOMPARE(sim.reports(), QStringList("type=1"));
    } else {
        // Refused in the handshake: the request never reaches the server.
        QCOMPARE(reply->error(), QNetworkReply::SslHandshakeFailedError);
        QVERIFY(std::any_of(errors.begin(), errors.end(), [&](const QSslError& e) { return e.error() == error; }));
        QVERIFY(sim.requests().isEmpty());
    }
    delete reply;
}

void TestTrust::workerFetchesFromTheBuiltInCasSimulator()
{
    PlatformSimulator sim;
    QVERIFY(startWithBuiltInCa(sim));
    Reports::setPlatformHost(sim.hostAndPort());
    const TestMerchant merchant("1230000001");
    RecordingWindow window;
    HXNetWorker::instance()->post(Reports::downloadUrl(),
                                  DownloadExchange::buildBody(merchant.mchId, merchant.csr, merchant.sign), &window);
    QTRY_COMPARE_WITH_TIMEOUT(window.replies.size(), 1, 10000);
    QVERIFY(!DownloadExchange::certificateFromReply(window.replies.first()).isEmpty());
    QCOMPARE(window.timeouts, 0);
}

void TestTrust::workerRefusesACaOfTheDefaultConfiguration()
{
    // A server whose CA the process trusts by default (as a system store may): the download
    // never reaches it, and the requester's wait ends as a failed exchange.
    PlatformSimulator sim;
    sim.setOwnCa();
    QVERIFY(sim.start());
    const QSslConfiguration defaults = QSslConfiguration::defaultConfiguration();
    sim.trustInDefaultConfiguration();
    auto restoreDefaults = qScopeGuard([&] { QSslConfiguration::setDefaultConfiguration(defaults); });
    QVERIFY(QSslConfiguration::defaultConfiguration().caCertificates().contains(sim.caCertificate()));
    Reports::setPlatformHost(sim.hostAndPort());
    const TestMerchant merchant("1230000001");
    RecordingWindow window;
    HXNetWorker::instance()->post(Reports::downloadUrl(),
                                  DownloadExchange::buildBody(merchant.mchId, merchant.csr, merchant.sign), &window);
    QTRY_COMPARE_WITH_TIMEOUT(window.timeouts, 1, 10000);
    QVERIFY(window.replies.isEmpty());
    QCOMPARE(sim.downloadRequestCount(), 0);
    QVERIFY(sim.requests().isEmpty());
}

void TestTrust::noCaFileOpenedAtRunTime()
{
#ifndef Q_OS_LINUX
    QSKIP("watches file opens with inotify");
#else
    // Watch the build's CA file while the program starts and while a request trusts the CA.
    const QByteArray caFile = QFile::encodeName(QDir(kBuildState).filePath("ca.pem"));
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    QVERIFY(watch >= 0);
    QVERIFY(inotify_add_watch(watch, caFile.constData(), IN_OPEN) >= 0);
    auto opens = [watch] {
        int count = 0;
        alignas(inotify_event) char buffer[4096];
        ssize_t n = 0;
        while ((n = read(watch, buffer, sizeof buffer)) > 0) {
            for (char* p = buffer; p < buffer + n;
                 p += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(p)->len)
                count += (reinterpret_cast<inotify_event*>(p)->mask & IN_OPEN) ? 1 : 0;
        }
        return count;
    };

    QTemporaryDir workDir; // the program writes its log below its working directory
    QProcess program;
    program.setWorkingDirectory(workDir.path());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("ORVEL_QUIT_AFTER_SHOW", "1");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("ASAN_OPTIONS", "detect_leaks=0"); // only its file opens are looked at here
    env.insert("ORVEL_PLATFORM_HOST", Reports::platformHost()); // its start-up report goes nowhere
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(ORVEL_TEST_PROGRAM), QStringList());
    QVERIFY(program.waitForFinished(30000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);

    PlatformSimulator sim;
    QVERIFY(startWithBuiltInCa(sim));
    QNetworkAccessManager manager;
    QNetworkRequest request(QUrl("https://" + sim.hostAndPort() + "/files/cert/idkey?type=1"));
    PlatformTrust::apply(request);
    QNetworkReply* reply = manager.get(request);
    QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 10000);
    QCOMPARE(reply->error(), QNetworkReply::NoError);
    delete reply;

    QCOMPARE(opens(), 0);
    // The watch itself works: an open of the file is seen.
    QFile probe(QFile::decodeName(caFile));
    QVERIFY(probe.open(QIODevice::ReadOnly));
    probe.close();
    QCOMPARE(opens(), 1);
    close(watch);
#endif
}

QTEST_MAIN(TestTrust)
#include "TestTrust.moc"
