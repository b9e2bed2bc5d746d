// The encrypted operation record: file name, format, encryption, and every failure of reading it.
#include "cert/CertManager.h"
#include "cert/TestLog.h"
#include "store/RecordStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

namespace {

const std::string kId = "1900000109";
const std::string kName = "深圳测试商户";
const char* const kKeyText = "q7!Lm^2x#Vb9&Rt4";

PKeyPtr shareKey(EVP_PKEY* key)
{
    EVP_PKEY_up_ref(key);
    return PKeyPtr(key);
}

// AES-128-CBC with a zero IV and no padding, straight from OpenSSL.
QByteArray plainAes(const QByteArray& in, bool encrypt, const QByteArray& keyText = kKeyText)
{
    unsigned char key[16] = {};
    memcpy(key, keyText.constData(), std::min(16, int(keyText.size())));
    const unsigned char iv[16] = {};
    CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    QByteArray out(in.size() + 16, '\0');
    int len = 0, tail = 0;
    EVP_CipherInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key, iv, encrypt);
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    EVP_CipherUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &len,
                     reinterpret_cast<const unsigned char*>(in.constData()), in.size());
    EVP_CipherFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + len, &tail);
    out.resize(len + tail);
    return out;
}

// A record made without the program: zero padding, AES, Base64.
QByteArray externalRecord(const QByteArray& json, const QByteArray& keyText = kKeyText)
{
    QByteArray padded = json;
    padded.append(16 - json.size() % 16, '\0');
    return plainAes(padded, true, keyText).toBase64();
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& content)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(content), content.size());
}

} // namespace

class TestRecordStore : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void recordPathIsMd5();
    void paddingLength_data();
    void paddingLength();
    void decryptStopsAtFirstZeroByte();
    void aesBufferChecks();
    void saveWritesExactFormat();
    void recoverExternalRecord();
    void saveReplacesWholeFile();
    void saveFailures_data();
    void saveFailures();
    void recoverFailures_data();
    void recoverFailures();

private:
    QTemporaryDir tmp;
    QString dir;
    std::unique_ptr<TestLog> log;
    PKeyPtr key;
    QByteArray keyPem;
};

void TestRecordStore::initTestCase()
{
    QVERIFY(tmp.isValid());
    log = std::make_unique<TestLog>(tmp.filePath("test.log"));
    key.reset(EVP_RSA_gen(2048));
    QVERIFY(key);
    std::string pem;
    QCOMPARE(CertManager::instance()->keyToPem(key.get(), pem, false), 0);
    keyPem = QByteArray::fromStdString(pem);
}

void TestRecordStore::init()
{
    static int n = 0;
    dir = tmp.filePath(QString("opts%1/sub").arg(++n));
    RecordStore::setRecordDirectoryForTests(dir);
}

void TestRecordStore::cleanup()
{
    QCOMPARE(ERR_peek_error(), 0UL);
}

void TestRecordStore::recordPathIsMd5()
{
    const QByteArray source = QByteArray("MarvaneTmpFileForCertTool_1900000109_") + kName.c_str();
    unsigned char md[16];
    QVERIFY(EVP_Digest(source.constData(), source.size(), md, nullptr, EVP_md5(), nullptr));
    const QString name = QString::fromLatin1(QByteArray(reinterpret_cast<char*>(md), 16).toHex());
    QCOMPARE(RecordStore::recordPath(kId, kName), dir + "/" + name);
    QVERIFY(RecordStore::recordPath(kId, "other") != RecordStore::recordPath(kId, kName));
    RecordStore::setRecordDirectoryForTests(QString());
    QCOMPARE(RecordStore::recordDirectory(), QString("/var/tmp/Marvane/OrvelCertUtil/opts"));
}

void TestRecordStore::paddingLength_data()
{
    QTest::addColumn<int>("plainLength");
    QTest::addColumn<int>("cipherLength");
    QTest::newRow("0") << 0 << 16;
    QTest::newRow("15") << 15 << 16;
    QTest::newRow("16") << 16 << 32;
    QTest::newRow("17") << 17 << 32;
    QTest::newRow("1700") << 1700 << 1712;
}

void TestRecordStore::paddingLength()
{
    QFETCH(int, plainLength);
    QFETCH(int, cipherLength);
    const std::string plain(static_cast<size_t>(plainLength), 'p');
    std::string text;
    QCOMPARE(RecordStore::encryptRecordText(plain, kKeyText, text), 0);
    const QByteArray cipher = QByteArray::fromBase64(QByteArray::fromStdString(text));
    QCOMPARE(cipher.size(), cipherLength);
    // The padding is zero bytes, and the whole block decrypts with plain OpenSSL.
    const QByteArray expected = QByteArray::fromStdString(plain) + QByteArray(cipherLength - plainLength, '\0');
    QCOMPARE(plainAes(cipher, false), expected);
    std::string back;
    QCOMPARE(RecordStore::decryptRecordText(text, kKeyText, back), 0);
    QCOMPARE(back, plain);
}

void TestRecordStore::decryptStopsAtFirstZeroByte()
{
    std::string text, back;
    QCOMPARE(RecordStore::encryptRecordText(std::string("ab\0cd", 5), kKeyText, text), 0);
    QCOMPARE(RecordStore::decryptRecordText(text, kKeyText, back), 0);
    QCOMPARE(back, std::string("ab"));
    // A key text is cut to 16 bytes, or filled with zero bytes.
    QCOMPARE(RecordStore::encryptRecordText("secret", "short", text), 0);
    QCOMPARE(plainAes(QByteArray::fromBase64(QByteArray::fromStdString(text)), false, QByteArray("short", 5)).left(6),
             QByteArray("secret"));
    QCOMPARE(RecordStore::encryptRecordText("secret", std::string(kKeyText) + "tail", text), 0);
    QCOMPARE(RecordStore::decryptRecordText(text, kKeyText, back), 0);
    QCOMPARE(back, std::string("secret"));
}

void TestRecordStore::aesBufferChecks()
{
    uint8_t in[32] = {1, 2, 3};
    uint8_t out[32];
    QCOMPARE(RecordStore::aesEncrypt(in, 16, out, 31, kKeyText), -1); // needs 32
    QCOMPARE(RecordStore::aesEncrypt(in, 16, out, 32, kKeyText), 0);
    QCOMPARE(RecordStore::aesDecrypt(in, 32, out, 31, kKeyText), -1);
    QCOMPARE(RecordStore::aesDecrypt(in, 20, out, 32, kKeyText), -1); // not whole blocks
    QCOMPARE(RecordStore::aesDecrypt(in, 32, out, 32, kKeyText), 0);
}

void TestRecordStore::saveWritesExactFormat()
{
    QVERIFY(!RecordStore::exists(kId, kName));
    QCOMPARE(RecordStore::save(kId, kName, key.get()), 0);
    QVERIFY(RecordStore::exists(kId, kName));
    const QString path = RecordStore::recordPath(kId, kName);
    struct stat st
    {
    };
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
    QCOMPARE(st.st_mode & 07777, mode_t(0600));

    // One line of Base64, no line break; under it AES of the compact JSON with sorted keys.
    const QByteArray content = readFile(path);
    QVERIFY(!content.contains('\n'));
    const QByteArray cipher = QByteArray::fromBase64(content, QByteArray::AbortOnBase64DecodingErrors);
    QCOMPARE(cipher.toBase64(), content);
    QByteArray escaped = keyPem;
    escaped.replace("\n", "\\n");
    const QByteArray json = "{\"key\":\"" + escaped + "\",\"spNo\":\"1900000109\"}";
    QCOMPARE(cipher.size(), (json.size() / 16 + 1) * 16);
    QCOMPARE(plainAes(cipher, false), json + QByteArray(cipher.size() - json.size(), '\0'));

    // Saving the same key again leaves the same bytes, and the owner-only permissions.
    QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther));
    QCOMPARE(RecordStore::save(kId, kName, key.get()), 0);
    QCOMPARE(readFile(path), content);
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
    QCOMPARE(st.st_mode & 07777, mode_t(0600));

    QVERIFY(RecordStore::remove(kId, kName));
    QVERIFY(!RecordStore::remove(kId, kName));
    QVERIFY(!RecordStore::exists(kId, kName));
}

void TestRecordStore::recoverExternalRecord()
{
    // Members in the other order and indented: still a record.
    QByteArray escaped = keyPem;
    escaped.replace("\n", "\\n");
    const QByteArray json = "{\n    \"spNo\": \"1900000109\",\n    \"key\": \"" + escaped + "\"\n}\n";
    QDir().mkpath(dir);
    writeFile(RecordStore::recordPath(kId, kName), externalRecord(json));

    std::string id = kId;
    PKeyPtr recovered;
    QCOMPARE(RecordStore::recoverKeyPair(id, kName, recovered), 0);
    QCOMPARE(id, kId);
    QVERIFY(recovered);
    QCOMPARE(EVP_PKEY_eq(recovered.get(), key.get()), 1);
    QVERIFY(RecordStore::exists(kId, kName));
}

void TestRecordStore::saveReplacesWholeFile()
{
    QCOMPARE(RecordStore::save(kId, kName, key.get()), 0);
    const QString path = RecordStore::recordPath(kId, kName);
    writeFile(path, QByteArray(100000, 'x'));
    QCOMPARE(RecordStore::save(kId, kName, key.get()), 0);
    std::string id = kId;
    PKeyPtr recovered;
    QCOMPARE(RecordStore::recoverKeyPair(id, kName, recovered), 0);
    QCOMPARE(EVP_PKEY_eq(recovered.get(), key.get()), 1);
    // No temporary file is left beside the record.
    QCOMPARE(QDir(dir).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden),
             QStringList({QFileInfo(path).fileName()}));
}

void TestRecordStore::saveFailures_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<bool>("withKey");
    QTest::addColumn<QString>("id");
    QTest::addColumn<int>("code");
    QTest::newRow("no key") << "" << false << QString::fromStdString(kId) << 30010;
    QTest::newRow("empty id") << "" << true << "" << 30010;
    QTest::newRow("directory below a file") << "file-as-parent" << true << QString::fromStdString(kId) << 30013;
    QTest::newRow("directory at the record") << "dir-as-record" << true << QString::fromStdString(kId) << 30014;
}

void TestRecordStore::saveFailures()
{
    QFETCH(QString, setup);
    QFETCH(bool, withKey);
    QFETCH(QString, id);
    QFETCH(int, code);
    if (setup == "file-as-parent") {
        QDir().mkpath(QFileInfo(dir).path());
        writeFile(dir, "a regular file");
    } else if (setup == "dir-as-record") {
        QVERIFY(QDir().mkpath(RecordStore::recordPath(id.toStdString(), kName)));
    }
    QCOMPARE(RecordStore::save(id.toStdString(), kName, withKey ? key.get() : nullptr), code);
    if (setup == "dir-as-record")
        QVERIFY(QFileInfo(RecordStore::recordPath(id.toStdString(), kName)).isDir());
}

void TestRecordStore::recoverFailures_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("kept");
    QTest::addColumn<QString>("idAfter");

    QByteArray escaped = keyPem;
    escaped.replace("\n", "\\n");
    const QByteArray good = externalRecord("{\"key\":\"" + escaped + "\",\"spNo\":\"1900000109\"}");
    const QByteArray ecPem = [] {
        PKeyPtr ec(EVP_EC_gen("P-256"));
        BioPtr bio(BIO_new(BIO_s_mem()));
        PEM_write_bio_PrivateKey(bio.get(), ec.get(), nullptr, nullptr, 0, nullptr, nullptr);
        char* data = nullptr;
        const long len = BIO_get_mem_data(bio.get(), &data);
        return QByteArray(data, int(len)).replace("\n", "\\n");
    }();
    const QString id = QString::fromStdString(kId);

    QTest::newRow("30022 missing") << "missing" << QByteArray() << 30022 << false << id;
    QTest::newRow("30023 unreadable") << "directory" << QByteArray() << 30023 << true << id;
    QTest::newRow("30024 empty") << "file" << QByteArray() << 30024 << true << id;
    QTest::newRow("30025 bad Base64") << "file" << QByteArray("@@@@not+Base64==") << 30025 << false << id;
    QTest::newRow("30025 line break appended") << "file" << good + "\n" << 30025 << false << id;
    QTest::newRow("30025 not whole blocks") << "file" << QByteArray(20, 'k').toBase64() << 30025 << false << id;
    QTest::newRow("30026 other key text")
        << "file" << externalRecord("{\"key\":\"k\",\"spNo\":\"1\"}", "another key text") << 30026 << true << id;
    QTest::newRow("30027 JSON array") << "file" << externalRecord("[\"key\",\"spNo\"]") << 30027 << true << id;
    QTest::newRow("30028 no key") << "file" << externalRecord("{\"spNo\":\"2900000209\"}") << 30028 << true << id;
    QTest::newRow("30028 no spNo") << "file" << externalRecord("{\"key\":\"" + escaped + "\"}") << 30028 << true << id;
    QTest::newRow("30028 spNo a number") << "file"
                                         << externalRecord("{\"key\":\"" + escaped + "\",\"spNo\":1900000109}") << 30028
                                         << true << id;
    QTest::newRow("30030 bad PEM") << "file"
                                   << externalRecord("{\"key\":\"-----BEGIN RSA PRIVATE KEY-----\\nAAAA\\n-----END RSA "
                                                     "PRIVATE KEY-----\\n\",\"spNo\":\"2900000209\"}")
                                   << 30030 << true << "2900000209";
    QTest::newRow("30030 not RSA") << "file" << externalRecord("{\"key\":\"" + ecPem + "\",\"spNo\":\"2900000209\"}")
                                   << 30030 << true << "2900000209";
    QTest::newRow("30030 encrypted PEM never prompts")
        << "file"
        << externalRecord("{\"key\":\"-----BEGIN RSA PRIVATE KEY-----\\nProc-Type: 4,ENCRYPTED\\nDEK-Info: "
                          "DES-EDE3-CBC,0011223344556677\\n\\nAAAAAAAAAAAAAAAAAAAAAA==\\n-----END RSA PRIVATE "
                          "KEY-----\\n\",\"spNo\":\"2900000209\"}")
        << 30030 << true << "2900000209";
}

void TestRecordStore::recoverFailures()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, content);
    QFETCH(int, code);
    QFETCH(bool, kept);
    QFETCH(QString, idAfter);
    const QString path = RecordStore::recordPath(kId, kName);
    QDir().mkpath(dir);
    if (kind == "directory")
        QVERIFY(QDir().mkpath(path));
    else if (kind == "file")
        writeFile(path, content);

    // The manager's fields are what a failing recovery could damage.
    CertManager* m = CertManager::instance();
    m->keyPair = shareKey(key.get());
    m->mchId = kId;
    log->clear();
    QCOMPARE(RecordStore::recoverKeyPair(m->mchId, kName, m->keyPair), code);
    QCOMPARE(m->keyPair.get(), key.get());
    QCOMPARE(QString::fromStdString(m->mchId), idAfter);
    QCOMPARE(QFileInfo::exists(path), kept);
    if (kept && kind == "file")
        QCOMPARE(readFile(path), content);
    if (code == 30030)
        QVERIFY(log->text().contains("error. "));
}

QTEST_GUILESS_MAIN(TestRecordStore)
#include "TestRecordStore.moc"
