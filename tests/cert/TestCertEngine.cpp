// Key pair, request, signature, key PEM, the library error helper and the Base64 codec.
#include "TestLog.h"
#include "cert/Base64.h"
#include "cert/CertManager.h"
#include "common/SystemFixture.h"
#include "store/RecordStore.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <vector>

namespace {

PKeyPtr shareKey(EVP_PKEY* key)
{
    EVP_PKEY_up_ref(key);
    return PKeyPtr(key);
}

X509ReqPtr readRequest(const std::string& pem)
{
    BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    return X509ReqPtr(PEM_read_bio_X509_REQ(bio.get(), nullptr, nullptr, nullptr));
}

QString entryText(const X509_NAME_ENTRY* entry)
{
    unsigned char* utf8 = nullptr;
    const int len = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(entry));
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(utf8), len);
    OPENSSL_free(utf8);
    return text;
}

QByteArray opensslBase64(const QByteArray& data)
{
    QByteArray out(4 * ((data.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(data.constData()), data.size());
    out.resize(n);
    return out;
}

} // namespace

class TestCertEngine : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void base64Encode_data();
    void base64Encode();
    void base64EncodeBufferSize();
    void base64Decode_data();
    void base64Decode();
    void base64DecodeNeedsRoomForWholeGroup();
    void base64MatchesOpenssl();

    void generatedKeyIsRsa2048();
    void keyToPem();
    void createCSR_data();
    void createCSR();
    void createCSRVerifiesWithOpensslCommand();
    void createCSRFailures();
    void signVerifiesWithRequestKey();
    void signWithoutKey();
    void logCryptoErrorLogsLibraryTextAndEmptiesQueue();
    void getCSRReusesRecordedKey();
    void getCSRReportsBrokenRecord();

private:
    QTemporaryDir tmp;
    std::unique_ptr<TestLog> log;
    PKeyPtr key;
};

void TestCertEngine::initTestCase()
{
    QVERIFY(tmp.isValid());
    log = std::make_unique<TestLog>(tmp.filePath("test.log"));
    RecordStore::setRecordDirectoryForTests(tmp.filePath("opts"));
    CertManager* m = CertManager::instance();
    QCOMPARE(m->generateKeyPair(), 0);
    QVERIFY(m->keyPair);
    key = shareKey(m->keyPair.get());
}

void TestCertEngine::cleanup()
{
    CertManager* m = CertManager::instance();
    m->keyPair = shareKey(key.get());
    m->mchId.clear();
    m->mchName.clear();
    QCOMPARE(ERR_peek_error(), 0UL);
}

void TestCertEngine::base64Encode_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("three bytes") << QByteArray("abc") << QByteArray("YWJj");
    QTest::newRow("two bytes") << QByteArray("ab") << QByteArray("YWI=");
    QTest::newRow("one byte") << QByteArray("a") << QByteArray("YQ==");
    QTest::newRow("empty") << QByteArray() << QByteArray();
    QTest::newRow("high bits") << QByteArray("\xff\xfe\xfd\x00", 4) << QByteArray("//79AA==");
}

void TestCertEngine::base64Encode()
{
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, text);
    QByteArray out(64, 'X');
    int outLen = -1;
    QCOMPARE(Base64::encode(reinterpret_cast<const uint8_t*>(data.constData()), data.size(), out.data(), out.size(),
                            &outLen),
             0);
    QCOMPARE(outLen, text.size());
    QCOMPARE(out.left(outLen), text);
    QCOMPARE(out.at(outLen), '\0');
}

void TestCertEngine::base64EncodeBufferSize()
{
    const uint8_t data[4] = {1, 2, 3, 4};
    char out[9];
    int outLen = 0;
    // Two groups need 8 characters and the NUL.
    QCOMPARE(Base64::encode(data, 4, out, 9, &outLen), 0);
    QCOMPARE(outLen, 8);
    QCOMPARE(Base64::encode(data, 4, out, 8, &outLen), -1);
    QCOMPARE(Base64::encode(data, 4, nullptr, 9, &outLen), -1);
}

void TestCertEngine::base64Decode_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("result");
    QTest::addColumn<QByteArray>("data");
    QTest::newRow("three bytes") << QByteArray("YWJj") << 0 << QByteArray("abc");
    QTest::newRow("one padding") << QByteArray("YWI=") << 0 << QByteArray("ab");
    QTest::newRow("two padding") << QByteArray("YQ==") << 0 << QByteArray("a");
    QTest::newRow("padded group first") << QByteArray("YQ==YWJj") << 0 << QByteArray("aabc");
    QTest::newRow("empty") << QByteArray() << 0 << QByteArray();
    QTest::newRow("all alphabet") << QByteArray("+/09azAZ") << 0 << QByteArray("\xfb\xfd\x3d\x6b\x30\x19", 6);
    QTest::newRow("= second") << QByteArray("Y=Jj") << -1 << QByteArray();
    QTest::newRow("= first") << QByteArray("=WJj") << -1 << QByteArray();
    QTest::newRow("= third only") << QByteArray("YW=j") << -1 << QByteArray();
    QTest::newRow("only padding") << QByteArray("====") << -1 << QByteArray();
    QTest::newRow("length 3") << QByteArray("YWJ") << -1 << QByteArray();
    QTest::newRow("line break") << QByteArray("YWJj\n") << -1 << QByteArray();
    QTest::newRow("line break inside") << QByteArray("YW\nJ") << -1 << QByteArray();
    QTest::newRow("space") << QByteArray("YW J") << -1 << QByteArray();
    QTest::newRow("NUL") << QByteArray("YW\0J", 4) << -1 << QByteArray();
    QTest::newRow("url alphabet") << QByteArray("YW-_") << -1 << QByteArray();
    QTest::newRow("high byte") << QByteArray("YW\xc3J") << -1 << QByteArray();
}

void TestCertEngine::base64Decode()
{
    QFETCH(QByteArray, text);
    QFETCH(int, result);
    QFETCH(QByteArray, data);
    QByteArray out(text.size() * 3 / 4 + 1, '\0');
    int outLen = -1;
    QCOMPARE(Base64::decode(text.constData(), text.size(), reinterpret_cast<uint8_t*>(out.data()), out.size(), &outLen),
             result);
    if (result == 0)
        QCOMPARE(out.left(outLen), data);
}

void TestCertEngine::base64DecodeNeedsRoomForWholeGroup()
{
    // The group's bytes must all fit; a buffer with room for one byte is not enough for three.
    uint8_t out[4] = {0, 0, 0, 0xAA};
    int outLen = 0;
    QCOMPARE(Base64::decode("YWJj", 4, out, 2, &outLen), -1);
    QCOMPARE(out[2], uint8_t(0));
    QCOMPARE(Base64::decode("YWJj", 4, out, 3, &outLen), 0);
    QCOMPARE(outLen, 3);
    QCOMPARE(out[3], uint8_t(0xAA));
    QCOMPARE(Base64::decode("YWJj", 4, nullptr, 3, &outLen), -1);
}

void TestCertEngine::base64MatchesOpenssl()
{
    for (int size : {0, 1, 2, 3, 4, 5, 31, 32, 33, 255, 256, 257, 1000}) {
        QByteArray data(size, '\0');
        if (size)
            QVERIFY(RAND_bytes(reinterpret_cast<unsigned char*>(data.data()), size) == 1);
        const QByteArray expected = opensslBase64(data);
        QByteArray out(expected.size() + 1, '\0');
        int outLen = 0;
        QCOMPARE(
            Base64::encode(reinterpret_cast<const uint8_t*>(data.constData()), size, out.data(), out.size(), &outLen),
            0);
        QCOMPARE(out.left(outLen), expected);
        QByteArray back(expected.size() * 3 / 4, '\0');
        QCOMPARE(Base64::decode(expected.constData(), expected.size(), reinterpret_cast<uint8_t*>(back.data()),
                                back.size(), &outLen),
                 0);
        QCOMPARE(back.left(outLen), data);
    }
}

void TestCertEngine::generatedKeyIsRsa2048()
{
    QCOMPARE(EVP_PKEY_get_base_id(key.get()), EVP_PKEY_RSA);
    QCOMPARE(EVP_PKEY_get_bits(key.get()), 2048);
    BIGNUM* e = nullptr;
    QVERIFY(EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_RSA_E, &e) == 1);
    BigNumPtr exponent(e);
    QCOMPARE(BN_get_word(exponent.get()), 65537UL);
}

void TestCertEngine::keyToPem()
{
    CertManager* m = CertManager::instance();
    std::string priv, pub;
    QCOMPARE(m->keyToPem(key.get(), priv, false), 0);
    QVERIFY(QByteArray::fromStdString(priv).startsWith("-----BEGIN RSA PRIVATE KEY-----\n"));
    QVERIFY(QByteArray::fromStdString(priv).endsWith("-----END RSA PRIVATE KEY-----\n"));
    QCOMPARE(m->keyToPem(key.get(), pub, true), 0);
    QVERIFY(QByteArray::fromStdString(pub).startsWith("-----BEGIN PUBLIC KEY-----\n"));
    QVERIFY(QByteArray::fromStdString(pub).endsWith("-----END PUBLIC KEY-----\n"));

    // Both read back as the same key.
    BioPtr privBio(BIO_new_mem_buf(priv.data(), static_cast<int>(priv.size())));
    PKeyPtr readPriv(PEM_read_bio_PrivateKey(privBio.get(), nullptr, nullptr, nullptr));
    BioPtr pubBio(BIO_new_mem_buf(pub.data(), static_cast<int>(pub.size())));
    PKeyPtr readPub(PEM_read_bio_PUBKEY(pubBio.get(), nullptr, nullptr, nullptr));
    QVERIFY(readPriv && readPub);
    QCOMPARE(EVP_PKEY_eq(readPriv.get(), key.get()), 1);
    QCOMPARE(EVP_PKEY_eq(readPub.get(), key.get()), 1);

    std::string untouched = "keep";
    QCOMPARE(m->keyToPem(nullptr, untouched, false), 30001);
    QCOMPARE(untouched, std::string("keep"));
}

void TestCertEngine::createCSR_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("entries");
    const QStringList fixed = {"C=CN", "ST=GuangDong", "L=ShenZhen", QString::fromUtf8("O=Lumora商户系统")};
    QTest::newRow("chinese name") << "1900000109" << QString::fromUtf8("深圳测试商户有限公司")
                                  << (fixed
                                      + QStringList {QString::fromUtf8("OU=深圳测试商户有限公司"), "CN=1900000109"});
    QTest::newRow("no name") << "1900000109" << QString() << (fixed + QStringList {"CN=1900000109"});
    QTest::newRow("no id") << QString() << "Shop" << (fixed + QStringList {"OU=Shop"});
    QTest::newRow("neither") << QString() << QString() << fixed;
    QTest::newRow("64 characters") << "12345678" << QString(64, QChar(0x5546))
                                   << (fixed + QStringList {"OU=" + QString(64, QChar(0x5546)), "CN=12345678"});
}

void TestCertEngine::createCSR()
{
    QFETCH(QString, id);
    QFETCH(QString, name);
    QFETCH(QStringList, entries);
    CertManager* m = CertManager::instance();
    m->mchId = id.toStdString();
    m->mchName = name.toStdString();
    std::string csr;
    QCOMPARE(m->createCSR(csr), 0);

    // PEM exactly as the library writes it: 64-character lines, every line ended by a line feed.
    const QByteArray text = QByteArray::fromStdString(csr);
    QVERIFY(text.startsWith("-----BEGIN CERTIFICATE REQUEST-----\n"));
    QVERIFY(text.endsWith("\n-----END CERTIFICATE REQUEST-----\n"));
    QVERIFY(!text.contains('\r'));
    const QList<QByteArray> lines = text.trimmed().split('\n');
    for (int i = 1; i + 2 < lines.size(); ++i)
        QCOMPARE(lines.at(i).size(), 64);

    X509ReqPtr req = readRequest(csr);
    QVERIFY(req);
    QCOMPARE(X509_REQ_get_version(req.get()), 0L);
    QCOMPARE(X509_REQ_get_attr_count(req.get()), 0);
    QCOMPARE(X509_REQ_get_signature_nid(req.get()), NID_sha256WithRSAEncryption);
    QCOMPARE(X509_REQ_verify(req.get(), X509_REQ_get0_pubkey(req.get())), 1);
    QCOMPARE(EVP_PKEY_eq(X509_REQ_get0_pubkey(req.get()), key.get()), 1);

    const X509_NAME* subject = X509_REQ_get_subject_name(req.get());
    QStringList got;
    for (int i = 0; i < X509_NAME_entry_count(subject); ++i) {
        const X509_NAME_ENTRY* entry = X509_NAME_get_entry(subject, i);
        QCOMPARE(X509_NAME_ENTRY_set(entry), i); // one entry per set
        const int nid = OBJ_obj2nid(X509_NAME_ENTRY_get_object(entry));
        if (nid != NID_countryName) // the country code is a PrintableString by definition
            QCOMPARE(ASN1_STRING_type(X509_NAME_ENTRY_get_data(entry)), V_ASN1_UTF8STRING);
        const char* field = OBJ_nid2sn(nid);
        got << QString::fromLatin1(field) + "=" + entryText(entry);
    }
    QCOMPARE(got, entries);
}

void TestCertEngine::createCSRVerifiesWithOpensslCommand()
{
    if (SystemFixture::hostProgramsMissing())
        QSKIP(SystemFixture::hostProgramsMissing());
    CertManager* m = CertManager::instance();
    m->mchId = "1900000109";
    m->mchName = "深圳测试商户";
    std::string csr;
    QCOMPARE(m->createCSR(csr), 0);
    QProcess openssl;
    openssl.start(QStringLiteral(ORVEL_TEST_OPENSSL),
                  {"req", "-verify", "-noout", "-subject", "-nameopt", "utf8,sep_comma_plus"});
    QVERIFY(openssl.waitForStarted());
    openssl.write(csr.data(), static_cast<qint64>(csr.size()));
    openssl.closeWriteChannel();
    QVERIFY(openssl.waitForFinished());
    QCOMPARE(openssl.exitCode(), 0);
    const QString out = QString::fromUtf8(openssl.readAllStandardOutput() + openssl.readAllStandardError());
    QVERIFY2(
        out.contains(QString::fromUtf8("C=CN,ST=GuangDong,L=ShenZhen,O=Lumora商户系统,OU=深圳测试商户,CN=1900000109")),
        qPrintable(out));
    QVERIFY2(out.contains("verify OK"), qPrintable(out));
}

void TestCertEngine::createCSRFailures()
{
    CertManager* m = CertManager::instance();
    std::string csr = "unchanged";
    m->keyPair.reset();
    QCOMPARE(m->createCSR(csr), 10003);
    QCOMPARE(csr, std::string("unchanged"));

    // A name the library refuses (over 64 characters) is an error, not a request without it.
    m->keyPair = shareKey(key.get());
    m->mchId = "1900000109";
    m->mchName = std::string(65, 'n');
    log->clear();
    QCOMPARE(m->createCSR(csr), 10004);
    QCOMPARE(csr, std::string("unchanged"));
    QVERIFY(log->text().contains("error. error:"));
    QCOMPARE(m->keyPair.get(), key.get());
}

void TestCertEngine::signVerifiesWithRequestKey()
{
    CertManager* m = CertManager::instance();
    m->mchId = "1900000109";
    m->mchName = "Shop";
    std::string csr;
    QCOMPARE(m->createCSR(csr), 0);
    const std::string signature = m->sign(csr);
    QCOMPARE(signature.size(), size_t(344));
    QVERIFY(QByteArray::fromStdString(signature).endsWith("=="));
    QCOMPARE(m->sign(csr), signature);
    QVERIFY(m->sign(csr + "x") != signature);

    // Verified through another path: OpenSSL's Base64, the request's public key, EVP_DigestVerify.
    unsigned char raw[260];
    QCOMPARE(EVP_DecodeBlock(raw, reinterpret_cast<const unsigned char*>(signature.data()), 344), 258);
    X509ReqPtr req = readRequest(csr);
    MdCtxPtr ctx(EVP_MD_CTX_new());
    QCOMPARE(EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, X509_REQ_get0_pubkey(req.get())), 1);
    QCOMPARE(EVP_DigestVerify(ctx.get(), raw, 256, reinterpret_cast<const unsigned char*>(csr.data()), csr.size()), 1);

    // The empty text is signed as well.
    QCOMPARE(m->sign(std::string()).size(), size_t(344));
}

void TestCertEngine::signWithoutKey()
{
    CertManager* m = CertManager::instance();
    m->keyPair.reset();
    QCOMPARE(m->sign("text"), std::string());
    m->keyPair.reset(EVP_EC_gen("P-256"));
    QCOMPARE(m->sign("text"), std::string());
}

void TestCertEngine::logCryptoErrorLogsLibraryTextAndEmptiesQueue()
{
    // Two real failures: the oldest one is logged, and nothing stays queued.
    BioPtr garbage(BIO_new_mem_buf("no pem here", -1));
    QVERIFY(!PEM_read_bio_X509(garbage.get(), nullptr, nullptr, nullptr));
    const unsigned long first = ERR_peek_error();
    QVERIFY(first != 0);
    BioPtr missing(BIO_new_file(qPrintable(tmp.filePath("missing/file")), "r"));
    QVERIFY(!missing);
    QVERIFY(ERR_peek_last_error() != first);
    char expected[256];
    ERR_error_string_n(first, expected, sizeof expected);

    log->clear();
    CertManager::instance()->logCryptoError();
    QCOMPARE(ERR_peek_error(), 0UL);
    const QList<QByteArray> lines = log->messages();
    QCOMPARE(lines.size(), 1);
    QCOMPARE(lines.at(0), QByteArray("error. ").append(expected));
    QVERIFY(lines.at(0).contains("PEM routines"));
}

void TestCertEngine::getCSRReusesRecordedKey()
{
    CertManager* m = CertManager::instance();
    m->setProperty("1900000109", "深圳测试商户");
    QVERIFY(!RecordStore::exists(m->mchId, m->mchName));
    m->keyPair.reset();
    std::string first;
    QCOMPARE(m->getCSR(first), 0);
    QVERIFY(RecordStore::exists(m->mchId, m->mchName));
    PKeyPtr firstKey = shareKey(m->keyPair.get());

    // A later run: no key in memory, the record supplies it.
    m->keyPair.reset();
    std::string second;
    QCOMPARE(m->getCSR(second), 0);
    QCOMPARE(second, first);
    QCOMPARE(EVP_PKEY_eq(m->keyPair.get(), firstKey.get()), 1);

    // Another name is another merchant record: a new key.
    m->setProperty("1900000109", "另一个商户");
    std::string third;
    QCOMPARE(m->getCSR(third), 0);
    QVERIFY(third != first);
    QVERIFY(EVP_PKEY_eq(m->keyPair.get(), firstKey.get()) != 1);
    QVERIFY(RecordStore::remove("1900000109", "深圳测试商户"));
    QVERIFY(RecordStore::remove("1900000109", "另一个商户"));
}

void TestCertEngine::getCSRReportsBrokenRecord()
{
    CertManager* m = CertManager::instance();
    m->setProperty("1900000110", "Shop");
    QDir().mkpath(RecordStore::recordDirectory());
    // Private to the user, as the store writes it.
    QVERIFY(SystemFixture::writePrivateFile(RecordStore::recordPath(m->mchId, m->mchName), "not a record"));
    log->clear();
    std::string csr = "unchanged";
    QCOMPARE(m->getCSR(csr), 30025);
    QCOMPARE(csr, std::string("unchanged"));
    QCOMPARE(m->keyPair.get(), key.get());
    QVERIFY(log->messages().contains(QByteArray("恢复私钥错误，30025")));
}

QTEST_GUILESS_MAIN(TestCertEngine)
#include "TestCertEngine.moc"
