// The encrypted operation record: file name, format, encryption, and every failure of reading it.
#include "cert/CertManager.h"
#include "cert/TestLog.h"
#include "common/SystemFixture.h"
#include "store/RecordStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QOperatingSystemVersion>
#include <QTemporaryDir>
#include <QtTest>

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

// A record file as the store leaves it: readable by its owner only.
void writeFile(const QString& path, const QByteArray& content)
{
    QVERIFY(SystemFixture::writePrivateFile(path, content));
}

// Kind and permission bits, to see that an entry was left alone.
QPair<SystemFixture::Kind, int> entryOf(const QString& path)
{
    return {SystemFixture::kindOf(path), SystemFixture::modeOf(path)};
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
    void recordDirectoryPerUser_data();
    void recordDirectoryPerUser();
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
    void recordTrust_data();
    void recordTrust();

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
    QCOMPARE(RecordStore::recordPath(kId, kName), QDir::toNativeSeparators(dir + "/" + name));
    QVERIFY(RecordStore::recordPath(kId, "other") != RecordStore::recordPath(kId, kName));
}

// Records live in the user's own state directory; a relative XDG_STATE_HOME does not count. On
// Windows they live in one fixed directory, where earlier installs left theirs.
void TestRecordStore::recordDirectoryPerUser_data()
{
    QTest::addColumn<QByteArray>("stateHome");
    QTest::addColumn<QString>("expected");
    if (QOperatingSystemVersion::currentType() == QOperatingSystemVersion::Windows) {
        QTest::newRow("fixed, XDG_STATE_HOME ignored")
            << QByteArray("/srv/state") << "C:\\Marvane\\OrvelCertUtil\\opts";
        QTest::newRow("fixed") << QByteArray() << "C:\\Marvane\\OrvelCertUtil\\opts";
        return;
    }
    QTest::newRow("XDG_STATE_HOME") << QByteArray("/srv/state") << "/srv/state/Marvane/OrvelCertUtil/opts";
    QTest::newRow("unset") << QByteArray() << "/home/merchant/.local/state/Marvane/OrvelCertUtil/opts";
    QTest::newRow("relative") << QByteArray("state") << "/home/merchant/.local/state/Marvane/OrvelCertUtil/opts";
}

void TestRecordStore::recordDirectoryPerUser()
{
    QFETCH(QByteArray, stateHome);
    QFETCH(QString, expected);
    const QByteArray oldState = qgetenv("XDG_STATE_HOME");
    const QByteArray oldHome = qgetenv("HOME");
    qputenv("HOME", "/home/merchant");
    if (stateHome.isEmpty())
        qunsetenv("XDG_STATE_HOME");
    else
        qputenv("XDG_STATE_HOME", stateHome);
    RecordStore::setRecordDirectoryForTests(QString());
    const QString dir = RecordStore::recordDirectory();
    qputenv("HOME", oldHome);
    qputenv("XDG_STATE_HOME", oldState);
    RecordStore::setRecordDirectoryForTests(this->dir);
    QCOMPARE(dir, expected);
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
    QCOMPARE(SystemFixture::modeOf(path), 0600);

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
    QVERIFY(SystemFixture::setMode(path, 0604));
    QCOMPARE(RecordStore::save(kId, kName, key.get()), 0);
    QCOMPARE(readFile(path), content);
    QCOMPARE(SystemFixture::modeOf(path), 0600);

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
                                                     "PRIVATE KEY-----\\n\",\"spNo\":\"1900000109\"}")
                                   << 30030 << true << id;
    QTest::newRow("30030 not RSA") << "file" << externalRecord("{\"key\":\"" + ecPem + "\",\"spNo\":\"1900000109\"}")
                                   << 30030 << true << id;
    QTest::newRow("30030 encrypted PEM never prompts")
        << "file"
        << externalRecord("{\"key\":\"-----BEGIN RSA PRIVATE KEY-----\\nProc-Type: 4,ENCRYPTED\\nDEK-Info: "
                          "DES-EDE3-CBC,0011223344556677\\n\\nAAAAAAAAAAAAAAAAAAAAAA==\\n-----END RSA PRIVATE "
                          "KEY-----\\n\",\"spNo\":\"1900000109\"}")
        << 30030 << true << id;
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

// Only the user's own records in the user's own directory are trusted: anything another user could
// have put there, or that would make the reader follow a link, block or swallow memory, is
// unreadable (30023) and left alone; a record of another merchant is damaged (30028). Saving
// again replaces what is at the record's name, never writing through it.
void TestRecordStore::recordTrust_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<int>("recoverCode");
    QTest::addColumn<int>("saveCode");
    QTest::newRow("directory is a link") << "dir link" << 30023 << 30013;
    QTest::newRow("directory writable by the group") << "dir 0770" << 30023 << 30013;
    QTest::newRow("directory of another user") << "dir foreign" << 30023 << 30013;
    QTest::newRow("record is a link") << "link" << 30023 << 0;
    QTest::newRow("record is a link to /dev/zero") << "zero" << 30023 << 0;
    QTest::newRow("record is a FIFO") << "fifo" << 30023 << 0;
    QTest::newRow("record of 5 MiB") << "huge" << 30023 << 0;
    QTest::newRow("record of another user") << "foreign" << 30023 << 30014;
    QTest::newRow("record readable by others") << "0644" << 30023 << 0;
    QTest::newRow("spNo of another merchant") << "spNo 1900000110" << 30028 << 0;
    QTest::newRow("spNo a path") << "spNo ../x" << 30028 << 0;
}

void TestRecordStore::recordTrust()
{
    QFETCH(QString, setup);
    QFETCH(int, recoverCode);
    QFETCH(int, saveCode);
    const bool posixOnly = setup.contains("link") || setup == "zero" || setup == "fifo";
    if (posixOnly && SystemFixture::posixOnlyMissing())
        QSKIP(SystemFixture::posixOnlyMissing());
    if (setup.contains("foreign") && SystemFixture::otherUserMissing())
        QSKIP(SystemFixture::otherUserMissing());

    QByteArray escaped = keyPem;
    escaped.replace("\n", "\\n");
    const QByteArray spNo = setup.startsWith("spNo ") ? setup.mid(5).toUtf8() : QByteArray(kId.c_str());
    const QByteArray record = externalRecord("{\"key\":\"" + escaped + "\",\"spNo\":\"" + spNo + "\"}");
    const QString outside = QFileInfo(dir).path() + "/outside";
    const QString real = QFileInfo(dir).path() + "/real";
    const QString name = QFileInfo(RecordStore::recordPath(kId, kName)).fileName();
    const QString path = dir + "/" + name;
    QVERIFY(QDir().mkpath(QFileInfo(dir).path()));
    writeFile(outside, record);

    if (setup == "dir link") {
        QVERIFY(QDir().mkpath(real));
        writeFile(real + "/" + name, record);
        QVERIFY(SystemFixture::makeLink(real, dir));
    } else {
        QVERIFY(QDir().mkpath(dir));
        QVERIFY(SystemFixture::setMode(dir, setup == "dir 0770" ? 0770 : 0700));
        if (setup == "link")
            QVERIFY(SystemFixture::makeLink(outside, path));
        else if (setup == "zero")
            QVERIFY(SystemFixture::makeLink("/dev/zero", path));
        else if (setup == "fifo")
            QVERIFY(SystemFixture::makeFifo(path));
        else if (setup == "huge")
            writeFile(path, record + QByteArray(5 * 1024 * 1024, 'A'));
        else
            writeFile(path, record);
        if (setup == "foreign")
            QVERIFY(SystemFixture::giveToOtherUser(path));
        else if (setup == "dir foreign")
            QVERIFY(SystemFixture::giveToOtherUser(dir));
        else if (setup == "0644")
            QVERIFY(SystemFixture::setMode(path, 0644));
    }
    const auto typeBefore = entryOf(path);

    // The manager's fields are what a planted record could change.
    CertManager* m = CertManager::instance();
    PKeyPtr sentinel(EVP_EC_gen("P-256"));
    m->keyPair = shareKey(sentinel.get());
    m->mchId = kId;
    log->clear();
    QCOMPARE(RecordStore::recoverKeyPair(m->mchId, kName, m->keyPair), recoverCode);
    QCOMPARE(m->keyPair.get(), sentinel.get());
    QCOMPARE(m->mchId, kId);
    QCOMPARE(entryOf(path), typeBefore); // left alone, never deleted
    QCOMPARE(readFile(outside), record);
    if (recoverCode == 30023)
        QVERIFY2(log->text().contains("refused"), log->text().constData());

    QCOMPARE(RecordStore::save(kId, kName, key.get()), saveCode);
    QCOMPARE(readFile(outside), record);
    if (setup == "dir link")
        QCOMPARE(readFile(real + "/" + name), record);
    std::string id = kId;
    PKeyPtr recovered;
    if (saveCode == 0) {
        // A new regular file of the owner's took the place of whatever was there.
        QCOMPARE(entryOf(path), qMakePair(SystemFixture::Kind::File, 0600));
        QCOMPARE(RecordStore::recoverKeyPair(id, kName, recovered), 0);
        QCOMPARE(EVP_PKEY_eq(recovered.get(), key.get()), 1);
    } else {
        QCOMPARE(entryOf(path), typeBefore);
        QCOMPARE(RecordStore::recoverKeyPair(id, kName, recovered), 30023);
    }
}

QTEST_GUILESS_MAIN(TestRecordStore)
#include "TestRecordStore.moc"
