// The bundle output: its name, the read-back check that guards the loose files, and what a run
// does to the certificate directory when it succeeds and when any step fails.

#include "app/Platform.h"
#include "cert/CertManager.h"
#include "cert/TestCa.h"
#include "cert/TestLog.h"
#include "common/SystemFixture.h"
#include "net/Reports.h"
#include "store/CertBundle.h"
#include "store/RecordStore.h"
#include "tools/platform-sim/PlatformSimulator.h"
#include "ui/CertBundleWindow.h"
#include "ui/OrvelBaseWindow.h"
#include "ui/OrvelMainWindow.h"

#include <QDate>
#include <QDialog>
#include <QLineEdit>
#include <QtTest>
#include <quazip/JlCompress.h>
#include <quazip/quazip.h>
#include <quazip/quazipfile.h>

#include <openssl/pem.h>
#include <openssl/rsa.h>

namespace {

const QDate kDay(2026, 12, 6);
const char* const kZipName = "12345678_20261206_cert.zip";

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeFile(const QString& path, const QByteArray& content)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(content) == content.size();
}

int modeOf(const QString& path)
{
    return SystemFixture::modeOf(path);
}

// What a directory holds, entry by entry: kind, permissions, owner and content (or link target),
// not followed.
QMap<QString, QByteArray> snapshot(const QString& dir)
{
    QMap<QString, QByteArray> out;
    const QFileInfoList entries
        = QDir(dir).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& info : entries) {
        const SystemFixture::Kind kind = SystemFixture::kindOf(info.filePath());
        QByteArray what = QByteArray::number(int(kind)) + ' ' + QByteArray::number(modeOf(info.filePath()), 8) + ' '
            + info.owner().toUtf8() + ' ';
        if (kind == SystemFixture::Kind::Link)
            what += "-> " + QFile::encodeName(info.symLinkTarget());
        else if (kind == SystemFixture::Kind::File)
            what += readFile(info.filePath());
        out.insert(info.fileName(), what);
    }
    return out;
}

// The one entry of after that is not in before.
QStringList added(const QMap<QString, QByteArray>& before, const QMap<QString, QByteArray>& after)
{
    QStringList names;
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        if (!before.contains(it.key()))
            names << it.key();
    }
    return names;
}

void damageArchive(const QString& zipPath)
{
    QFile zip(zipPath);
    if (!zip.open(QIODevice::ReadWrite))
        return;
    QByteArray bytes = zip.readAll();
    // First local header: 30 fixed bytes, then name and extra field, then the packed data.
    const int nameLen = uchar(bytes[26]) | uchar(bytes[27]) << 8;
    const int extraLen = uchar(bytes[28]) | uchar(bytes[29]) << 8;
    bytes[30 + nameLen + extraLen + 3] = char(bytes[30 + nameLen + extraLen + 3] ^ 0x55);
    zip.seek(0);
    zip.write(bytes);
}

// For the swap hook: the certificate directory and where the link it plants points.
QString swapCertDir;
QString swapTarget;

// What another user who may write to the certificate directory could do while a run is at work:
// move the run's own directory away and put a link to a directory of theirs in its place.
void swapStagingForLink(const QString&)
{
    const QStringList own = QDir(swapCertDir)
                                .entryList({QStringLiteral("12345678_20261206_cert.*")},
                                           QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    if (own.size() != 1)
        return;
    const QString staging = swapCertDir + QLatin1Char('/') + own.first();
    if (QDir(swapCertDir).rename(own.first(), QStringLiteral("moved")))
        SystemFixture::makeLink(swapTarget, staging);
}

// For the placing hook: the archive another run of the same day puts in place once, just when
// this run has found the name free.
QByteArray otherRunArchive;

void otherRunPlacesItsArchive(const QString& zipPath)
{
    if (otherRunArchive.isEmpty())
        return;
    QFile other(zipPath);
    if (other.open(QIODevice::NewOnly | QIODevice::WriteOnly))
        other.write(otherRunArchive);
    otherRunArchive.clear();
}

// Whether a PEM text holds the given private key.
bool holdsKey(const QByteArray& pem, EVP_PKEY* key)
{
    BioPtr bio(BIO_new_mem_buf(pem.constData(), pem.size()));
    PKeyPtr read(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    return read && EVP_PKEY_eq(read.get(), key) == 1;
}

QMap<QString, QByteArray> archiveEntries(const QString& zipPath)
{
    QMap<QString, QByteArray> entries;
    QuaZip zip(zipPath);
    if (!zip.open(QuaZip::mdUnzip))
        return entries;
    for (bool more = zip.goToFirstFile(); more; more = zip.goToNextFile()) {
        QuaZipFile entry(&zip);
        if (entry.open(QIODevice::ReadOnly))
            entries.insert(entry.getActualFileName(), entry.readAll());
    }
    return entries;
}

// Closes every modal box that opens, and counts them; the first time, runs an action inside the
// box's event loop.
class BoxCloser : public QObject
{
public:
    std::function<void()> whileOpen;
    QList<QWidget*> seen;

    BoxCloser()
    {
        timer.setInterval(20);
        connect(&timer, &QTimer::timeout, this, [this] {
            auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!box)
                return;
            if (!seen.contains(box))
                seen << box;
            if (whileOpen) {
                // From a timer of its own, so this one can still close a box the action opens.
                QTimer::singleShot(0, this, std::move(whileOpen));
                whileOpen = nullptr;
                return;
            }
            box->reject();
        });
        timer.start();
    }

private:
    QTimer timer;
};

} // namespace

class TestCertBundle : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void zipName();
    void archiveReadBack_data();
    void archiveReadBack();
    void userFilesSurvive_data();
    void userFilesSurvive();
    void importRefusesWhatIsInTheWay_data();
    void importRefusesWhatIsInTheWay();
    void namesComeFromTheDirectory();
    void stagingSwappedForALink();
    void sameDayRunsKeepBothArchives_data();
    void sameDayRunsKeepBothArchives();
    void nestedCallWritesOnce();
    void directoryCheck_data();
    void directoryCheck();

private:
    QStringList writeFiles(const QString& dir);
    QString makeCertDir();

    QTemporaryDir tmp;
    PlatformSimulator sim; // the reports of the windows go here, never to the build's host
    std::unique_ptr<TestLog> log;
    PKeyPtr key;
    QString certPem;
    int dirs = 0;
};

void TestCertBundle::initTestCase()
{
    QVERIFY(tmp.isValid());
    QVERIFY(sim.start());
    Reports::setPlatformHost(sim.hostAndPort());
    log = std::make_unique<TestLog>(tmp.filePath(QStringLiteral("test.log")));
    RecordStore::setRecordDirectoryForTests(tmp.filePath(QStringLiteral("opts")));
    key.reset(EVP_RSA_gen(2048));
    QVERIFY(key);
    TestCa ca;
    X509Ptr cert = ca.issueForKey(key.get(), "12345678");
    QVERIFY(cert);
    certPem = QString::fromStdString(TestCa::toPem(cert.get())).trimmed();
}

void TestCertBundle::init()
{
    CertManager* m = CertManager::instance();
    EVP_PKEY_up_ref(key.get());
    m->keyPair.reset(key.get());
    m->mchId = "12345678";
    m->mchName = "Shop";
    m->certDir = makeCertDir();
    log->clear();
    Platform::setProgramDirectoryForTests(QString()); // a failed row may have left it set
}

void TestCertBundle::cleanupTestCase()
{
    setArchiveHookForTests(nullptr);
    setPlacingHookForTests(nullptr);
}

QString TestCertBundle::makeCertDir()
{
    const QString dir = tmp.filePath(QStringLiteral("cert%1").arg(++dirs));
    QDir().mkpath(dir);
    return dir;
}

void TestCertBundle::zipName()
{
    CertManager::instance()->mchId = "12345678";
    QCOMPARE(bundleZipName(kDay), QStringLiteral("12345678_20261206_cert.zip"));
    QCOMPARE(bundleZipName(QDate(2027, 1, 9)), QStringLiteral("12345678_20270109_cert.zip"));
}

QStringList TestCertBundle::writeFiles(const QString& dir)
{
    QStringList files;
    const char* names[] = {"apiclient_cert.p12", "apiclient_cert.pem", "apiclient_key.pem", "README.txt"};
    int i = 0;
    for (const char* name : names) {
        const QString path = dir + QLatin1Char('/') + QLatin1String(name);
        if (!writeFile(path, QByteArray(2000 + 100 * i, char('a' + i)) + name))
            return {};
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
        QVERIFY(writeFile(dir.filePath(QStringLiteral("extra.txt")), "x"));
        packed << dir.filePath(QStringLiteral("extra.txt"));
    }
    QVERIFY(JlCompress::compressFiles(zipPath, packed));

    if (damage == "flip") {
        damageArchive(zipPath);
    } else if (damage == "truncated") {
        QFile zip(zipPath);
        QVERIFY(zip.resize(zip.size() / 2));
    } else if (damage == "garbage") {
        QVERIFY(writeFile(zipPath, "PK not really"));
    } else if (damage == "changed") {
        QFile f(files.at(1));
        QVERIFY(f.open(QIODevice::Append));
        f.write("more");
    }
    QCOMPARE(bundleArchiveIsWhole(zipPath, files), whole);
}

// The certificate directory holds an older archive of the same day, the user's own
// apiclient_key.pem and README.txt, a link and a FIFO named like the other loose files. Whatever
// step fails, all of them stay as they were, and the record stays; a success keeps the older
// archive under the first numbered name (as it was, byte for byte) and puts the new one at the
// archive name, and then the directory has gained nothing else.
void TestCertBundle::userFilesSurvive_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("filesKept"); // the loose files are left in a place the log names
    QTest::newRow("success") << "" << 0 << false;
    QTest::newRow("certificate of another key") << "other key" << 10026 << false;
    QTest::newRow("certificate directory is a file") << "dir is file" << 10103 << false;
    QTest::newRow("disk full while writing") << "full" << 10104 << false;
    QTest::newRow("disk full while writing the instruction file") << "readme full" << 50001 << true;
    QTest::newRow("instruction file missing") << "no readme" << 50001 << true;
    QTest::newRow("directory at the archive name") << "zip dir" << 50001 << true;
    QTest::newRow("link at the archive name") << "zip link" << 50001 << true;
    QTest::newRow("FIFO at the archive name") << "zip fifo" << 50001 << true;
    QTest::newRow("archive of another user") << "zip foreign" << 50001 << true;
    QTest::newRow("archive damaged after packing") << "damaged" << 50001 << true;
}

void TestCertBundle::userFilesSurvive()
{
    QFETCH(QString, fault);
    QFETCH(int, code);
    QFETCH(bool, filesKept);
    const bool posixOnly = fault == "full" || fault == "readme full" || fault == "zip link" || fault == "zip fifo";
    if (posixOnly && SystemFixture::posixOnlyMissing())
        QSKIP(SystemFixture::posixOnlyMissing());
    if (fault == "zip foreign" && SystemFixture::otherUserMissing())
        QSKIP(SystemFixture::otherUserMissing());

    CertManager* m = CertManager::instance();
    const QString dir = m->certDir;
    const QString zipPath = dir + QLatin1Char('/') + QLatin1String(kZipName);
    const QString outside = tmp.filePath(QStringLiteral("outside%1").arg(dirs));
    QVERIFY(writeFile(outside, "not yours to touch"));
    QVERIFY(writeFile(zipPath, "older archive of the same day"));
    QVERIFY(writeFile(dir + "/apiclient_key.pem", "the user's own key"));
    QVERIFY(writeFile(dir + "/README.txt", "the user's own notes"));
    // Whatever the system has of what may be in the way of the loose files.
    if (!SystemFixture::posixOnlyMissing()) {
        QVERIFY(SystemFixture::makeLink(outside, dir + "/apiclient_cert.p12"));
        QVERIFY(SystemFixture::makeFifo(dir + "/apiclient_cert.pem"));
    }
    QCOMPARE(RecordStore::save(m->mchId, m->mchName, key.get()), 0);

    QString text = certPem;
    const QString readme = QCoreApplication::applicationDirPath() + "/CA/README.txt";
    setArchiveHookForTests(nullptr);
    if (fault == "other key") {
        TestCa ca;
        PKeyPtr other(EVP_EC_gen("P-256"));
        text = QString::fromStdString(TestCa::toPem(ca.issueForKey(other.get(), "12345678").get())).trimmed();
    } else if (fault == "dir is file") {
        m->certDir = outside;
    } else if (fault == "no readme") {
        // A program directory without the instruction file, beside or installed.
        const QString programDir = tmp.filePath(QStringLiteral("program%1/bin").arg(dirs));
        QVERIFY(QDir().mkpath(programDir));
        Platform::setProgramDirectoryForTests(programDir);
    } else if (fault == "readme full") {
        // An instruction file larger than the room left: the certificate files fit, it does not.
        const QString programDir = tmp.filePath(QStringLiteral("program%1").arg(dirs));
        QVERIFY(QDir().mkpath(programDir + "/CA"));
        QVERIFY(writeFile(programDir + "/CA/README.txt", QByteArray(256 * 1024, 'r')));
        Platform::setProgramDirectoryForTests(programDir);
    } else if (fault == "zip dir") {
        QVERIFY(QFile::remove(zipPath));
        QVERIFY(QDir().mkpath(zipPath + "/inside"));
    } else if (fault == "zip link") {
        QVERIFY(QFile::remove(zipPath));
        QVERIFY(SystemFixture::makeLink(outside, zipPath));
    } else if (fault == "zip fifo") {
        QVERIFY(QFile::remove(zipPath));
        QVERIFY(SystemFixture::makeFifo(zipPath));
    } else if (fault == "zip foreign") {
        QVERIFY(SystemFixture::giveToOtherUser(zipPath));
    } else if (fault == "damaged") {
        setArchiveHookForTests(damageArchive);
    }
    const QMap<QString, QByteArray> before = snapshot(dir);

    QString archivePath;
    if (fault == "full" || fault == "readme full") {
        // No room for the first file, the PKCS#12 (or for the instruction file only).
        QVERIFY(SystemFixture::limitFileSize(fault == "full" ? 1024 : 64 * 1024));
    }
    const int result = writeCertBundleFiles(text, archivePath, kDay);
    if (fault == "full" || fault == "readme full")
        QVERIFY(SystemFixture::restoreFileSize());
    Platform::setProgramDirectoryForTests(QString());
    setArchiveHookForTests(nullptr);
    QCOMPARE(result, code);

    const QMap<QString, QByteArray> after = snapshot(dir);
    QCOMPARE(readFile(outside), QByteArray("not yours to touch"));
    if (code == 0) {
        QCOMPARE(archivePath, zipPath);
        QVERIFY(!RecordStore::exists(m->mchId, m->mchName));
        QCOMPARE(modeOf(zipPath), 0600);
        QMap<QString, QByteArray> expected = before;
        expected.insert(QStringLiteral("12345678_20261206_cert-1.zip"), expected.take(QLatin1String(kZipName)));
        QMap<QString, QByteArray> rest = after;
        rest.remove(QLatin1String(kZipName));
        QCOMPARE(rest, expected);
        const QMap<QString, QByteArray> entries = archiveEntries(zipPath);
        QCOMPARE(entries.keys(),
                 QStringList({"README.txt", "apiclient_cert.p12", "apiclient_cert.pem", "apiclient_key.pem"}));
        QCOMPARE(entries.value("README.txt"), readFile(readme));
        QVERIFY(entries.value("README.txt").contains("-legacy"));
        QCOMPARE(entries.value("apiclient_cert.pem").trimmed(), certPem.toUtf8());
        QVERIFY(holdsKey(entries.value("apiclient_key.pem"), key.get()));
        return;
    }

    QVERIFY(archivePath.isEmpty());
    QVERIFY(RecordStore::exists(m->mchId, m->mchName));
    const QStringList newEntries = added(before, after);
    for (auto it = before.cbegin(); it != before.cend(); ++it)
        QCOMPARE(after.value(it.key()), it.value());
    if (!filesKept) {
        QCOMPARE(newEntries, QStringList());
        return;
    }
    // One new directory, private, named by the error's log line, with the complete loose files
    // and nothing that looks like an archive.
    QCOMPARE(newEntries.size(), 1);
    const QString kept = dir + QLatin1Char('/') + newEntries.first();
    QCOMPARE(modeOf(kept), 0700);
    const QByteArray logText = log->text();
    QVERIFY2(logText.contains("certificate files kept in " + QFile::encodeName(kept) + "\n"), logText.constData());
    QStringList keptFiles = QDir(kept).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    keptFiles.removeAll(QStringLiteral("README.txt"));
    QCOMPARE(keptFiles, QStringList({"apiclient_cert.p12", "apiclient_cert.pem", "apiclient_key.pem"}));
    QCOMPARE(modeOf(kept + "/apiclient_key.pem"), 0600);
    QCOMPARE(modeOf(kept + "/apiclient_cert.p12"), 0600);
    QVERIFY(holdsKey(readFile(kept + "/apiclient_key.pem"), key.get()));
}

// Called on its own, the import writes its three files beside each other, replacing the user's
// own files of those names, but never through what else may be there.
void TestCertBundle::importRefusesWhatIsInTheWay_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("code");
    QTest::newRow("link as PKCS#12") << "apiclient_cert.p12"
                                     << "link" << 10103;
    QTest::newRow("FIFO as certificate") << "apiclient_cert.pem"
                                         << "fifo" << 10105;
    QTest::newRow("link as key") << "apiclient_key.pem"
                                 << "link" << 10107;
    QTest::newRow("FIFO as key") << "apiclient_key.pem"
                                 << "fifo" << 10107;
    QTest::newRow("key of another user") << "apiclient_key.pem"
                                         << "foreign" << 10107;
    QTest::newRow("own files are replaced") << "apiclient_key.pem"
                                            << "own" << 0;
}

void TestCertBundle::importRefusesWhatIsInTheWay()
{
    QFETCH(QString, name);
    QFETCH(QString, kind);
    QFETCH(int, code);
    if ((kind == "link" || kind == "fifo") && SystemFixture::posixOnlyMissing())
        QSKIP(SystemFixture::posixOnlyMissing());
    if (kind == "foreign" && SystemFixture::otherUserMissing())
        QSKIP(SystemFixture::otherUserMissing());
    const QString dir = CertManager::instance()->certDir;
    const QString path = dir + QLatin1Char('/') + name;
    const QString outside = tmp.filePath(QStringLiteral("outside%1").arg(dirs));
    QVERIFY(writeFile(outside, "not yours to touch"));
    if (kind == "link") {
        QVERIFY(SystemFixture::makeLink(outside, path));
    } else if (kind == "fifo") {
        QVERIFY(SystemFixture::makeFifo(path));
    } else {
        QVERIFY(writeFile(path, "not yours to touch"));
        QVERIFY(SystemFixture::setMode(path, 0604));
        if (kind == "foreign")
            QVERIFY(SystemFixture::giveToOtherUser(path));
    }
    QCOMPARE(CertManager::instance()->importP12Cert(certPem.toStdString(), (dir + "/apiclient_cert.p12").toStdString()),
             code);
    QCOMPARE(readFile(outside), QByteArray("not yours to touch"));
    if (code == 0) {
        QVERIFY(holdsKey(readFile(path), key.get()));
        QCOMPARE(modeOf(path), 0600);
        QCOMPARE(modeOf(dir + "/apiclient_cert.p12"), 0600);
        return;
    }
    QVERIFY(log->text().contains("error. error:"));
    const SystemFixture::Kind after = SystemFixture::kindOf(path);
    QCOMPARE(kind == "link", after == SystemFixture::Kind::Link);
    QCOMPARE(kind == "fifo", after == SystemFixture::Kind::Fifo);
    if (kind == "foreign")
        QCOMPARE(readFile(path), QByteArray("not yours to touch"));
    // No temporary file is left behind.
    for (const QString& entry : QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System))
        QVERIFY2(!entry.startsWith(QLatin1Char('.')), qPrintable(entry));
}

void TestCertBundle::namesComeFromTheDirectory()
{
    const QString dir = CertManager::instance()->certDir;
    QVERIFY(QDir(dir).mkdir("my.p12dir") && QDir(dir).mkdir("my.pemdir"));
    QCOMPARE(CertManager::instance()->importP12Cert(certPem.toStdString(),
                                                    (dir + "/my.p12dir/apiclient_cert.p12").toStdString()),
             0);
    QCOMPARE(QDir(dir + "/my.p12dir").entryList(QDir::Files | QDir::Hidden, QDir::Name),
             QStringList({"apiclient_cert.p12", "apiclient_cert.pem", "apiclient_key.pem"}));
    QVERIFY(QDir(dir + "/my.pemdir").isEmpty());
}

// The run keeps working in the directory it made, whatever is put under that directory's name:
// nothing is read from or written to the place a planted link points to.
void TestCertBundle::stagingSwappedForALink()
{
    if (SystemFixture::posixOnlyMissing())
        QSKIP(SystemFixture::posixOnlyMissing());
    CertManager* m = CertManager::instance();
    swapCertDir = m->certDir;
    swapTarget = tmp.filePath(QStringLiteral("theirs%1").arg(dirs));
    QVERIFY(QDir().mkpath(swapTarget));
    setArchiveHookForTests(swapStagingForLink);
    QString archivePath;
    const int result = writeCertBundleFiles(certPem, archivePath, kDay);
    setArchiveHookForTests(nullptr);
    QCOMPARE(result, 0);
    QVERIFY(QDir(swapCertDir).exists(QStringLiteral("moved"))); // the hook did its work
    QVERIFY(QDir(swapTarget).isEmpty());
    const QMap<QString, QByteArray> entries = archiveEntries(swapCertDir + QLatin1Char('/') + QLatin1String(kZipName));
    QCOMPARE(entries.keys(),
             QStringList({"README.txt", "apiclient_cert.p12", "apiclient_cert.pem", "apiclient_key.pem"}));
    QVERIFY(holdsKey(entries.value("apiclient_key.pem"), key.get()));
}

// A modal box of the first run delivers a second call: it must not write a second time.
// Another run of the same day puts its archive under the name between this run's look at the
// name and its rename: neither archive is replaced, the other one moves to the next numbered name,
// and both are named.
void TestCertBundle::sameDayRunsKeepBothArchives_data()
{
    QTest::addColumn<bool>("olderBefore"); // an archive of an earlier run was there from the start
    QTest::addColumn<QString>("otherName"); // where the other run's archive ends up
    QTest::newRow("name free at first") << false << "12345678_20261206_cert-1.zip";
    QTest::newRow("older archive there too") << true << "12345678_20261206_cert-2.zip";
}

void TestCertBundle::sameDayRunsKeepBothArchives()
{
    QFETCH(bool, olderBefore);
    QFETCH(QString, otherName);
    const QString dir = CertManager::instance()->certDir;
    const QString zipPath = dir + QLatin1Char('/') + QLatin1String(kZipName);
    if (olderBefore)
        QVERIFY(writeFile(zipPath, "older archive of the same day"));
    // A whole archive of another run: packed from files of its own.
    QTemporaryDir otherDir;
    const QStringList otherFiles = writeFiles(otherDir.path());
    QCOMPARE(otherFiles.size(), 4);
    QVERIFY(JlCompress::compressFiles(otherDir.filePath(QStringLiteral("other.zip")), otherFiles));
    otherRunArchive = readFile(otherDir.filePath(QStringLiteral("other.zip")));

    setPlacingHookForTests(otherRunPlacesItsArchive);
    QString archivePath;
    QString keptOlder;
    const int result = writeCertBundleFiles(certPem, archivePath, kDay, &keptOlder);
    setPlacingHookForTests(nullptr);
    QCOMPARE(result, 0);
    QVERIFY(otherRunArchive.isEmpty()); // the hook ran

    QCOMPARE(archivePath, zipPath);
    const QString otherPath = dir + QLatin1Char('/') + otherName;
    QCOMPARE(keptOlder, otherPath);
    QVERIFY(bundleArchiveIsWhole(otherPath, otherFiles));
    QCOMPARE(archiveEntries(zipPath).value("apiclient_cert.pem").trimmed(), certPem.toUtf8());
    QStringList expected {QLatin1String(kZipName), otherName};
    if (olderBefore) {
        QCOMPARE(readFile(dir + "/12345678_20261206_cert-1.zip"), QByteArray("older archive of the same day"));
        expected << QStringLiteral("12345678_20261206_cert-1.zip");
    }
    QStringList names = QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    names.sort();
    expected.sort();
    QCOMPARE(names, expected);
    const QByteArray logText = log->text();
    QVERIFY2(logText.contains("kept as " + QFile::encodeName(otherPath) + "; the new one is "), logText.constData());
}

void TestCertBundle::nestedCallWritesOnce()
{
    const QString dir = CertManager::instance()->certDir;
    const QMap<QString, QByteArray> before = snapshot(dir);
    setArchiveHookForTests(damageArchive); // the run fails: 50001

    OrvelBaseWindow owner(nullptr, false);
    bool busy = false;
    BoxCloser closer;
    bool nested = false;
    closer.whileOpen = [&] {
        nested = true;
        writeCertBundle(&owner, certPem, busy);
    };
    writeCertBundle(&owner, certPem, busy);
    setArchiveHookForTests(nullptr);
    QVERIFY(!busy);
    QVERIFY(nested);
    QCOMPARE(closer.seen.size(), 1);
    QCOMPARE(added(before, snapshot(dir)).size(), 1); // one place with the kept files, not two
}

// The main window takes only a directory as the certificate directory, and keeps it absolute.
void TestCertBundle::directoryCheck_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("stored"); // relative to the temporary directory
    QTest::newRow("a regular file") << "file" << false << "";
    QTest::newRow("below a regular file") << "file/cert" << false << "";
    QTest::newRow("relative directory") << "rel" << true << "rel";
    QTest::newRow("trailing blank") << "blank " << true << "blank ";
}

void TestCertBundle::directoryCheck()
{
    QFETCH(QString, typed);
    QFETCH(bool, accepted);
    QFETCH(QString, stored);
    QVERIFY(writeFile(tmp.filePath("file"), "a file"));
    QVERIFY(QDir().mkpath(tmp.filePath("blank ")) && QDir().mkpath(tmp.filePath("rel")));
    const QString before = QDir::currentPath();
    QVERIFY(QDir::setCurrent(tmp.path()));
    CertManager::instance()->certDir = QStringLiteral("unchanged");
    OrvelMainWindow window;
    window.findChild<QLineEdit*>()->setText(typed);
    BoxCloser closer;
    const bool ok = window.checkDir();
    QVERIFY(QDir::setCurrent(before));
    QCOMPARE(ok, accepted);
    QCOMPARE(closer.seen.size(), accepted ? 0 : 1);
    QCOMPARE(CertManager::instance()->certDir, accepted ? tmp.filePath(stored) : QStringLiteral("unchanged"));
}

QTEST_MAIN(TestCertBundle)
#include "TestCertBundle.moc"
