// Certificate import: validation against the key pair, the PKCS#12 bundle and the three files.
#include "TestCa.h"
#include "TestLog.h"
#include "cert/CertManager.h"
#include "common/SystemFixture.h"
#include "store/RecordStore.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QOperatingSystemVersion>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <openssl/err.h>
#include <openssl/pkcs12.h>
#include <openssl/rsa.h>

#include <functional>

namespace {

const char* const kId = "1900000109";

PKeyPtr shareKey(EVP_PKEY* key)
{
    EVP_PKEY_up_ref(key);
    return PKeyPtr(key);
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

struct Run
{
    int exitCode;
    QString out;
};

Run openssl(const QStringList& args)
{
    QProcess p;
    p.start(QStringLiteral(ORVEL_TEST_OPENSSL), args);
    p.waitForFinished();
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError())};
}

QByteArray pemOf(const std::function<int(BIO*)>& write)
{
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (write(bio.get()) != 1)
        return QByteArray();
    char* data = nullptr;
    const long len = BIO_get_mem_data(bio.get(), &data);
    return QByteArray(data, static_cast<int>(len));
}

} // namespace

class TestCertImport : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void replaceAll_data();
    void replaceAll();
    void readCertFromString();
    void importValidation_data();
    void importValidation();
    void emptyTextLogsOnlyTheTracer();
    void importWithoutKeyPair();
    void writesThreeFiles();
    void bundleAlgorithms();
    void bundleWithoutLegacyProvider();
    void unwritablePaths_data();
    void unwritablePaths();
    void encryptedPemNeverAsks_data();
    void encryptedPemNeverAsks();

private:
    QTemporaryDir tmp;
    std::unique_ptr<TestLog> log;
    std::unique_ptr<TestCa> ca;
    PKeyPtr key;
    std::string certPem;
    std::string otherCertPem;
    std::string otherCertPem2;
    std::string csrPem;
    QString workDir;
};

void TestCertImport::initTestCase()
{
    QVERIFY(tmp.isValid());
    log = std::make_unique<TestLog>(tmp.filePath("test.log"));
    ca = std::make_unique<TestCa>();
    key.reset(EVP_RSA_gen(2048));
    QVERIFY(key);
    CertManager* m = CertManager::instance();
    m->keyPair = shareKey(key.get());
    m->mchId = kId;
    m->mchName = "Shop";
    QCOMPARE(m->createCSR(csrPem), 0);
    X509Ptr cert = ca->issueForRequest(csrPem);
    QVERIFY(cert);
    certPem = TestCa::toPem(cert.get());
    PKeyPtr other(EVP_RSA_gen(1024));
    X509Ptr otherCert = ca->issueForKey(other.get());
    otherCertPem = TestCa::toPem(otherCert.get());
    PKeyPtr other2(EVP_RSA_gen(1024));
    otherCertPem2 = TestCa::toPem(ca->issueForKey(other2.get(), kId, 4).get());
    QVERIFY(!certPem.empty() && !otherCertPem.empty());
}

void TestCertImport::init()
{
    static int n = 0;
    workDir = tmp.filePath(QString("run%1").arg(++n));
    QVERIFY(QDir().mkpath(workDir));
    CertManager* m = CertManager::instance();
    m->keyPair = shareKey(key.get());
    m->mchId = kId;
    log->clear();
}

void TestCertImport::cleanup()
{
    QCOMPARE(ERR_peek_error(), 0UL);
    CertManager::instance()->setLegacyProviderBlockedForTests(false);
}

void TestCertImport::replaceAll_data()
{
    QTest::addColumn<QString>("s");
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("result");
    QTest::newRow("separators") << "D:/certs/apiclient_cert.p12"
                                << "/"
                                << "\\\\"
                                << "D:\\\\certs\\\\apiclient_cert.p12";
    QTest::newRow("extension") << "/a.p12/apiclient_cert.p12"
                               << ".p12"
                               << ".pem"
                               << "/a.pem/apiclient_cert.pem";
    QTest::newRow("key name") << "dir/apiclient_cert.pem"
                              << "_cert.pem"
                              << "_key.pem"
                              << "dir/apiclient_key.pem";
    QTest::newRow("inserted text not searched again") << "aXa"
                                                      << "a"
                                                      << "aa"
                                                      << "aaXaa";
    QTest::newRow("empty from") << "abc"
                                << ""
                                << "x"
                                << "abc";
    QTest::newRow("to empty") << "a-b-c"
                              << "-"
                              << ""
                              << "abc";
}

void TestCertImport::replaceAll()
{
    QFETCH(QString, s);
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(QString, result);
    std::string text = s.toStdString();
    CertManager::replaceAll(text, from.toStdString(), to.toStdString());
    QCOMPARE(QString::fromStdString(text), result);
}

void TestCertImport::readCertFromString()
{
    CertManager* m = CertManager::instance();
    X509* cert = reinterpret_cast<X509*>(0x1);
    QCOMPARE(m->readCertFromString("", &cert), 10150);
    QCOMPARE(cert, nullptr);
    QCOMPARE(m->readCertFromString("garbage", &cert), 10151);
    QCOMPARE(cert, nullptr);
    ERR_clear_error();
    QCOMPARE(m->readCertFromString(certPem, &cert), 0);
    X509Ptr owned(cert);
    QVERIFY(owned);
    QCOMPARE(TestCa::toPem(owned.get()), certPem);
}

void TestCertImport::importValidation_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("code");
    const QByteArray cert = QByteArray::fromStdString(certPem);
    const QByteArray other = QByteArray::fromStdString(otherCertPem);
    QByteArray crlf = cert;
    crlf.replace("\n", "\r\n");
    QByteArray nulInside = cert;
    nulInside[nulInside.size() / 2] = '\0';
    QByteArray garbage(1 << 20, '\0');
    for (int i = 0; i < garbage.size(); ++i)
        garbage[i] = static_cast<char>("A-/ =\n\x01\xff"[i % 8]);

    QTest::newRow("matching") << cert << 0;
    QTest::newRow("empty") << QByteArray() << 10100;
    QTest::newRow("random text") << QByteArray("mch_cert=not a certificate") << 10151;
    QTest::newRow("request") << QByteArray::fromStdString(csrPem) << 10151;
    QTest::newRow("other key") << other << 10026;
    QTest::newRow("two, ours first") << cert + other << 0;
    // A chain: the certificate issued for the key is used wherever it stands.
    QTest::newRow("two, other first") << other + cert << 0;
    QTest::newRow("two, none ours") << other + QByteArray::fromStdString(otherCertPem2) << 10026;
    // Issued for the key, but not this merchant's or not valid now.
    auto ours = [&](const char* cn, long notBefore, long notAfter) {
        X509Ptr c = ca->issueForKey(key.get(), cn, 9, notBefore, notAfter);
        return QByteArray::fromStdString(TestCa::toPem(c.get()));
    };
    const long year = 60L * 60 * 24 * 365;
    QTest::newRow("other merchant's common name") << ours("1900000999", -60, year) << 10151;
    QTest::newRow("common name with more after it") << ours("19000001090", -60, year) << 10151;
    QTest::newRow("expired") << ours(kId, -2 * year, -60) << 10151;
    QTest::newRow("not valid yet") << ours(kId, 3600, year) << 10151;
    QTest::newRow("starts within the clock skew") << ours(kId, 120, year) << 0;
    QTest::newRow("NUL inside") << nulInside << 10151;
    QTest::newRow("NUL after") << cert + QByteArray("\0trailing", 9) << 0;
    QTest::newRow("CRLF") << crlf << 0;
    QTest::newRow("text around") << "Your certificate:\n" + cert + "Thanks\n" << 0;
    QTest::newRow("truncated") << cert.left(cert.size() - 40) << 10151;
    QTest::newRow("1 MiB garbage") << garbage << 10151;
    QTest::newRow("1 MiB before the cert") << garbage + "\n" + cert << 0;
}

void TestCertImport::importValidation()
{
    QFETCH(QByteArray, text);
    QFETCH(int, code);
    CertManager* m = CertManager::instance();
    QCOMPARE(m->importP12Cert(text.toStdString()), code);
    // Validation only: nothing written, nothing changed.
    QVERIFY(QDir(workDir).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
    QVERIFY(QDir::current().entryList({"*.p12", "*.pem"}).isEmpty());
    QCOMPARE(m->keyPair.get(), key.get());
    QCOMPARE(m->mchId, std::string(kId));
    const QList<QByteArray> lines = log->messages();
    QVERIFY(lines.size() >= 2);
    QCOMPARE(lines.first(), QByteArray("Enter Function:CertManager::importP12Cert"));
    QCOMPARE(lines.last(), QByteArray("Leave Function:CertManager::importP12Cert"));
    if (code == 10151 || code == 10026)
        QVERIFY2(lines.at(1).startsWith("error. "), lines.at(1).constData());
}

void TestCertImport::emptyTextLogsOnlyTheTracer()
{
    QCOMPARE(CertManager::instance()->importP12Cert(""), 10100);
    QCOMPARE(
        log->messages(),
        QList<QByteArray>({"Enter Function:CertManager::importP12Cert", "Leave Function:CertManager::importP12Cert"}));
}

void TestCertImport::importWithoutKeyPair()
{
    CertManager* m = CertManager::instance();
    m->keyPair.reset();
    QCOMPARE(m->importP12Cert(certPem, workDir.toStdString() + "/apiclient_cert.p12"), 10003);
    QVERIFY(QDir(workDir).isEmpty());
}

void TestCertImport::writesThreeFiles()
{
    CertManager* m = CertManager::instance();
    const std::string p12Path = workDir.toStdString() + "/apiclient_cert.p12";
    QCOMPARE(m->importP12Cert(certPem, p12Path), 0);
    QCOMPARE(QDir(workDir).entryList(QDir::Files, QDir::Name),
             QStringList({"apiclient_cert.p12", "apiclient_cert.pem", "apiclient_key.pem"}));

    // Each path as the file is written: on Windows every "/" as two backslashes.
    const auto asWritten = [](QByteArray path) {
        return QOperatingSystemVersion::currentType() == QOperatingSystemVersion::Windows ? path.replace("/", "\\\\")
                                                                                          : path;
    };
    const QList<QByteArray> paths = {"fielPath:" + asWritten(QByteArray::fromStdString(p12Path)),
                                     "fielPath:" + asWritten((workDir + "/apiclient_cert.pem").toUtf8()),
                                     "fielPath:" + asWritten((workDir + "/apiclient_key.pem").toUtf8())};
    QList<QByteArray> logged;
    for (const QByteArray& line : log->messages())
        if (line.startsWith("fielPath:"))
            logged << line;
    QCOMPARE(logged, paths);

    QCOMPARE(readFile(workDir + "/apiclient_cert.pem"), QByteArray::fromStdString(certPem));
    const QByteArray keyPem = readFile(workDir + "/apiclient_key.pem");
    QVERIFY(keyPem.startsWith("-----BEGIN RSA PRIVATE KEY-----\n"));
    BioPtr bio(BIO_new_mem_buf(keyPem.constData(), keyPem.size()));
    PKeyPtr readKey(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    QCOMPARE(EVP_PKEY_eq(readKey.get(), key.get()), 1);
    if (SystemFixture::hostProgramsMissing())
        QSKIP(SystemFixture::hostProgramsMissing());

    // Opened by the openssl command with the merchant ID; a wrong password fails.
    const QString p12 = workDir + "/apiclient_cert.p12";
    Run run = openssl({"pkcs12", "-legacy", "-in", p12, "-passin", QString("pass:") + kId, "-nodes"});
    QVERIFY2(run.exitCode == 0, qPrintable(run.out));
    QCOMPARE(run.out.count("friendlyName: Halvex Certificate"), 2);
    QCOMPARE(run.out.count("localKeyID:"), 2);
    const QByteArray out = run.out.toUtf8();
    BioPtr outBio(BIO_new_mem_buf(out.constData(), out.size()));
    PKeyPtr bundledKey(PEM_read_bio_PrivateKey(outBio.get(), nullptr, nullptr, nullptr));
    BioPtr certBio(BIO_new_mem_buf(out.constData(), out.size()));
    X509Ptr bundledCert(PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr));
    QVERIFY(bundledKey && bundledCert);
    QCOMPARE(EVP_PKEY_eq(bundledKey.get(), key.get()), 1);
    QCOMPARE(TestCa::toPem(bundledCert.get()), certPem);
    QVERIFY(openssl({"pkcs12", "-legacy", "-in", p12, "-passin", "pass:1900000108", "-nodes"}).exitCode != 0);

    // Importing again replaces the files.
    QCOMPARE(m->importP12Cert(certPem, p12Path), 0);
    QCOMPARE(readFile(workDir + "/apiclient_cert.pem"), QByteArray::fromStdString(certPem));
}

void TestCertImport::bundleAlgorithms()
{
    if (SystemFixture::hostProgramsMissing())
        QSKIP(SystemFixture::hostProgramsMissing());
    const QString p12 = workDir + "/apiclient_cert.p12";
    QCOMPARE(CertManager::instance()->importP12Cert(certPem, p12.toStdString()), 0);
    const Run run = openssl({"pkcs12", "-info", "-legacy", "-nokeys", "-in", p12, "-passin", QString("pass:") + kId});
    QVERIFY2(run.exitCode == 0, qPrintable(run.out));
    QVERIFY2(run.out.contains("MAC: sha1, Iteration 1\n"), qPrintable(run.out));
    QVERIFY2(run.out.contains("PKCS7 Encrypted data: pbeWithSHA1And40BitRC2-CBC, Iteration 2048\n"),
             qPrintable(run.out));
    QVERIFY2(run.out.contains("Shrouded Keybag: pbeWithSHA1And3-KeyTripleDES-CBC, Iteration 2048\n"),
             qPrintable(run.out));

    // The same read through the API, without decrypting anything.
    const QByteArray der = readFile(p12);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.constData());
    Pkcs12Ptr bundle(d2i_PKCS12(nullptr, &p, der.size()));
    QVERIFY(bundle);
    const X509_ALGOR* macAlg = nullptr;
    const ASN1_INTEGER* macIter = nullptr;
    PKCS12_get0_mac(nullptr, &macAlg, nullptr, &macIter, bundle.get());
    const ASN1_OBJECT* macObj = nullptr;
    X509_ALGOR_get0(&macObj, nullptr, nullptr, macAlg);
    QCOMPARE(OBJ_obj2nid(macObj), NID_sha1);
    QVERIFY(!macIter || ASN1_INTEGER_get(macIter) == 1);
    QCOMPARE(PKCS12_verify_mac(bundle.get(), kId, -1), 1);
    QCOMPARE(PKCS12_verify_mac(bundle.get(), "wrong", -1), 0);
    ERR_clear_error();
}

void TestCertImport::bundleWithoutLegacyProvider()
{
    if (SystemFixture::hostProgramsMissing())
        QSKIP(SystemFixture::hostProgramsMissing());
    CertManager* m = CertManager::instance();
    m->setLegacyProviderBlockedForTests(true);
    const QString p12 = workDir + "/apiclient_cert.p12";
    QCOMPARE(m->importP12Cert(certPem, p12.toStdString()), 0);
    QCOMPARE(m->importP12Cert(certPem), 0);
    int notes = 0;
    for (const QByteArray& line : log->messages())
        notes += line.startsWith("legacy provider not available") ? 1 : 0;
    QCOMPARE(notes, 1);
    // 3DES for both bags; opens without the legacy provider.
    const Run run = openssl({"pkcs12", "-info", "-nokeys", "-in", p12, "-passin", QString("pass:") + kId});
    QVERIFY2(run.exitCode == 0, qPrintable(run.out));
    QVERIFY2(run.out.contains("PKCS7 Encrypted data: pbeWithSHA1And3-KeyTripleDES-CBC, Iteration 2048\n"),
             qPrintable(run.out));
    QVERIFY2(run.out.contains("MAC: sha1, Iteration 1\n"), qPrintable(run.out));
}

void TestCertImport::unwritablePaths_data()
{
    QTest::addColumn<QString>("blocker");
    QTest::addColumn<bool>("blockerIsFile");
    QTest::addColumn<QString>("p12Name");
    QTest::addColumn<int>("code");
    QTest::addColumn<QStringList>("written");
    QTest::newRow("below a regular file") << "sub" << true << "sub/apiclient_cert.p12" << 10103 << QStringList();
    QTest::newRow("directory as cert PEM")
        << "apiclient_cert.pem" << false << "apiclient_cert.p12" << 10105 << QStringList({"apiclient_cert.p12"});
    QTest::newRow("directory as key PEM") << "apiclient_key.pem" << false << "apiclient_cert.p12" << 10107
                                          << QStringList({"apiclient_cert.p12", "apiclient_cert.pem"});
}

void TestCertImport::unwritablePaths()
{
    QFETCH(QString, blocker);
    QFETCH(bool, blockerIsFile);
    QFETCH(QString, p12Name);
    QFETCH(int, code);
    QFETCH(QStringList, written);
    if (blockerIsFile) {
        QFile f(workDir + "/" + blocker);
        QVERIFY(f.open(QIODevice::WriteOnly));
    } else {
        QVERIFY(QDir(workDir).mkdir(blocker));
    }
    QCOMPARE(CertManager::instance()->importP12Cert(certPem, (workDir + "/" + p12Name).toStdString()), code);
    QVERIFY(log->text().contains("error. error:"));
    // The files written before the failing one stay, complete.
    for (const QString& name : written)
        QVERIFY2(QFileInfo(workDir + "/" + name).size() > 0, qPrintable(name));
    if (written.contains("apiclient_cert.p12") && !SystemFixture::hostProgramsMissing()) {
        const Run run = openssl(
            {"pkcs12", "-legacy", "-noout", "-in", workDir + "/apiclient_cert.p12", "-passin", QString("pass:") + kId});
        QCOMPARE(run.exitCode, 0);
    }
    if (written.contains("apiclient_cert.pem"))
        QCOMPARE(readFile(workDir + "/apiclient_cert.pem"), QByteArray::fromStdString(certPem));
    QStringList all = QDir(workDir).entryList(QDir::Files, QDir::Name);
    all.removeAll(blocker);
    QCOMPARE(all, written);
}

void TestCertImport::encryptedPemNeverAsks_data()
{
    QTest::addColumn<QString>("reader"); // "certificate" or "record"
    QTest::addColumn<QByteArray>("pem");

    // A certificate marked as encrypted: the reader would need a password before it parses.
    QByteArray cert = QByteArray::fromStdString(certPem);
    cert.insert(cert.indexOf('\n') + 1,
                "Proc-Type: 4,ENCRYPTED\nDEK-Info: AES-128-CBC,00112233445566778899AABBCCDDEEFF\n\n");
    QTest::newRow("certificate with encryption headers") << "certificate" << cert;

    // The merchant key, encrypted as another program may have stored it.
    const QByteArray pkcs8 = pemOf([this](BIO* bio) {
        return PEM_write_bio_PKCS8PrivateKey(bio, key.get(), EVP_aes_128_cbc(), nullptr, 0, nullptr,
                                             const_cast<char*>("secret"));
    });
    const QByteArray traditional = pemOf([this](BIO* bio) {
        return PEM_write_bio_PrivateKey_traditional(bio, key.get(), EVP_aes_128_cbc(), nullptr, 0, nullptr,
                                                    const_cast<char*>("secret"));
    });
    QVERIFY(pkcs8.startsWith("-----BEGIN ENCRYPTED PRIVATE KEY-----"));
    QVERIFY(traditional.contains("Proc-Type: 4,ENCRYPTED"));
    QTest::newRow("record key, PKCS#8 encrypted") << "record" << pkcs8;
    QTest::newRow("record key, traditional encrypted") << "record" << traditional;
}

void TestCertImport::encryptedPemNeverAsks()
{
    QFETCH(QString, reader);
    QFETCH(QByteArray, pem);
    CertManager* m = CertManager::instance();
    const std::string text = pem.toStdString();
    std::function<bool()> read;
    if (reader == "certificate") {
        read = [m, text] {
            X509* cert = nullptr;
            const bool refused = m->readCertFromString(text, &cert) == 10151 && !cert;
            return refused && m->importP12Cert(text) == 10151;
        };
    } else {
        const QJsonObject record {{"spNo", QString(kId)}, {"key", QString::fromLatin1(pem)}};
        const std::string json = QJsonDocument(record).toJson().toStdString();
        read = [json] {
            std::string id = kId; // the merchant being served
            PKeyPtr readKey;
            return RecordStore::parseRecord(json, id, readKey) == 30030 && !readKey;
        };
    }
    const SystemFixture::TerminalRun run = SystemFixture::runOnTerminal(read);
    if (!run.available)
        QSKIP(run.shown.constData());
    QVERIFY2(!run.shown.contains("phrase"), run.shown.constData());
    QVERIFY2(run.finished, run.shown.constData());
    QVERIFY2(run.expected, run.shown.constData());
}

QTEST_GUILESS_MAIN(TestCertImport)
#include "TestCertImport.moc"
