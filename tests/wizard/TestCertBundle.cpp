// The bundle archive: its name, the read-back check that guards the loose files, the README copy.

#include "cert/CertManager.h"
#include "store/CertBundle.h"

#include <QDate>
#include <QtTest>
#include <quazip/JlCompress.h>

class TestCertBundle : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void zipName();
    void archiveReadBack_data();
    void archiveReadBack();
    void existingReadmeIsKept();

private:
    QStringList writeFiles(const QString& dir);

    QTemporaryDir tmp;
};

void TestCertBundle::initTestCase()
{
    QVERIFY(tmp.isValid());
    CertManager::instance()->certDir = tmp.path();
}

void TestCertBundle::zipName()
{
    CertManager::instance()->mchId = "12345678";
    QCOMPARE(bundleZipName(),
             QStringLiteral("12345678_") + QDate::currentDate().toString(QStringLiteral("yyyyMMdd"))
                 + QStringLiteral("_cert.zip"));
}

QStringList TestCertBundle::writeFiles(const QString& dir)
{
    QStringList files;
    const char* names[] = {"apiclient_cert.p12", "apiclient_cert.pem", "apiclient_key.pem", "README.txt"};
    int i = 0;
    for (const char* name : names) {
        const QString path = dir + QLatin1Char('/') + QLatin1String(name);
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly)) {
            return {};
        }
        f.write(QByteArray(2000 + 100 * i, char('a' + i)) + name);
        ++i;
        files << path;
    }
    return files;
}

void TestCertBundle::archiveReadBack_data()
{
    QTest::addColumn<QString>("damage");
    QTest::addColumn<bool>("whole");
    QTest::newRow("whole") << "none" << true;
    QTest::newRow("flipped byte in packed data") << "flip" << false;
    QTest::newRow("entry missing") << "missing" << false;
    QTest::newRow("entry too many") << "extra" << false;
    QTest::newRow("file changed after packing") << "changed" << false;
    QTest::newRow("cut short") << "truncated" << false;
    QTest::newRow("not an archive") << "garbage" << false;
}

void TestCertBundle::archiveReadBack()
{
    QFETCH(QString, damage);
    QFETCH(bool, whole);
    QTemporaryDir dir;
    const QStringList files = writeFiles(dir.path());
    QCOMPARE(files.size(), 4);
    const QString zipPath = dir.filePath(QStringLiteral("bundle.zip"));

    QStringList packed = files;
    if (damage == "missing") {
        packed.removeLast();
    } else if (damage == "extra") {
        QFile extra(dir.filePath(QStringLiteral("extra.txt")));
        QVERIFY(extra.open(QIODevice::WriteOnly));
        extra.write("x");
        extra.close();
        packed << extra.fileName();
    }
    QVERIFY(JlCompress::compressFiles(zipPath, packed));

    QFile zip(zipPath);
    QVERIFY(zip.open(QIODevice::ReadWrite));
    QByteArray bytes = zip.readAll();
    if (damage == "flip") {
        // First local header: 30 fixed bytes, then name and extra field, then the packed data.
        const int nameLen = uchar(bytes[26]) | uchar(bytes[27]) << 8;
        const int extraLen = uchar(bytes[28]) | uchar(bytes[29]) << 8;
        bytes[30 + nameLen + extraLen + 3] = char(bytes[30 + nameLen + extraLen + 3] ^ 0x55);
    } else if (damage == "truncated") {
        bytes.chop(bytes.size() / 2);
    } else if (damage == "garbage") {
        bytes = "PK not really";
    } else if (damage == "changed") {
        QFile f(files.at(1));
        QVERIFY(f.open(QIODevice::Append));
        f.write("more");
    }
    zip.resize(0);
    zip.write(bytes);
    zip.close();

    QCOMPARE(bundleArchiveIsWhole(zipPath, files), whole);
}

void TestCertBundle::existingReadmeIsKept()
{
    const QString readme = tmp.filePath(QStringLiteral("README.txt"));
    QFile f(readme);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("mine");
    f.close();
    copyReadme();
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("mine"));
    f.close();
    removeBundleFile(QStringLiteral("README.txt"));
    QVERIFY(!QFile::exists(readme));
    removeBundleFile(QStringLiteral("README.txt")); // a missing file is fine
}

QTEST_MAIN(TestCertBundle)
#include "TestCertBundle.moc"
