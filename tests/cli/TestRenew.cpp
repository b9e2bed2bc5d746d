// Certificates per merchant: check reports a merchant's newest archive, renew renews the
// merchants whose newest archive runs out, against the platform simulator program on a free port.
#include "cert/OsslPtr.h"
#include "cli/DeployHook.h"
#include "common/ArchiveChecks.h"
#include "common/ArchiveFixture.h"
#include "common/SimulatorProcess.h"
#include "common/SystemFixture.h"
#include "store/RecordStore.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>
#include <quazip/quazip.h>
#include <quazip/quazipfile.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

namespace {

const QString kProgram = QStringLiteral(ORVELCERT_PROGRAM);
const QString kSimProgram = QStringLiteral(PLATFORM_SIM_PROGRAM);
const QString kSimState = QStringLiteral(PLATFORM_SIM_STATE);

struct Run
{
    int exit = -1;
    QByteArray out;
    QByteArray err;
    QList<QJsonObject> objects; // the JSON lines of standard output
};

// An archive as the tool writes it, named fileName in dir: a certificate for merchant id, requested
// as name (OU), for key, valid from a day ago for days more days (negative: ended).
bool writeArchive(const QString& dir, const QString& fileName, const QString& id, const QString& name, int days,
                  EVP_PKEY* key)
{
    ArchiveFixture fixture;
    fixture.id = id;
    fixture.name = fileName.toUtf8();
    fixture.ou = name.toUtf8();
    fixture.days = days;
    fixture.certKey = fixture.keyInside = key;
    // One iteration: a fixture made in-process, where the sanitizers' unwinding makes each
    // allocation of the usual 2048 rounds slow.
    fixture.p12Iterations = 1;
    return !::writeArchive(dir, fixture, kSimState).isEmpty();
}

// The private key of an archive.
PKeyPtr archiveKey(const QString& zipPath)
{
    QuaZip zip(zipPath);
    if (!zip.open(QuaZip::mdUnzip) || !zip.setCurrentFile(QStringLiteral("apiclient_key.pem")))
        return nullptr;
    QuaZipFile entry(&zip);
    if (!entry.open(QIODevice::ReadOnly))
        return nullptr;
    const QByteArray pem = entry.readAll();
    BioPtr bio(BIO_new_mem_buf(pem.constData(), pem.size()));
    return PKeyPtr(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Every file below dir with its size and time of change.
QStringList snapshot(const QString& dir)
{
    QStringList entries;
    QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        entries.append(QStringLiteral("%1 %2 %3")
                           .arg(info.filePath())
                           .arg(info.size())
                           .arg(info.lastModified().toMSecsSinceEpoch()));
    }
    entries.sort();
    return entries;
}

// A port on which nothing listens.
QString closedHost()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return QStringLiteral("127.0.0.1:%1").arg(server.serverPort());
}

} // namespace

class TestRenew : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void hookWords_data();
    void hookWords();
    void checkPerMerchant_data();
    void checkPerMerchant();
    void renew_data();
    void renew() { renewRow(); }
    void renewFailures_data();
    void renewFailures() { renewRow(); }

private:
    // Archives of a row, "A_20261201_cert.zip:10" (merchant A, 10 days left; "damaged": cut in
    // half), written into dir with the merchants' IDs for A and B; returns the file names.
    QStringList makeArchives(const QStringList& fixtures, const QString& dir, QMap<QString, QString>& ids);
    Run orvelcert(const QStringList& args, const QString& host);
    void renewColumns();
    void renewRow(); // the rows of renew and renewFailures

    QTemporaryDir home;
    SimulatorProcess sim {kSimProgram, kSimState};
    PKeyPtr oldKey;
    qint64 idBase = 0;
    int idCount = 0;
};

void TestRenew::initTestCase()
{
#if !ORVEL_TEST_HOST_OVERRIDE
    QSKIP("this build does not let the program be pointed at a test platform");
#endif
    QVERIFY(home.isValid());
    qputenv("XDG_STATE_HOME", QFile::encodeName(home.filePath(QStringLiteral("state"))));
    qputenv("HOME", QFile::encodeName(home.path()));
    idBase = QRandomGenerator::global()->bounded(10000000, 90000000) * qint64(10);
    oldKey.reset(EVP_RSA_gen(2048));
    QVERIFY(oldKey);
    QVERIFY(sim.start());
}

QStringList TestRenew::makeArchives(const QStringList& fixtures, const QString& dir, QMap<QString, QString>& ids)
{
    QStringList names;
    for (const QString& fixture : fixtures) {
        const QString letter = fixture.left(1);
        if (!ids.contains(letter))
            ids.insert(letter, QString::number(idBase + ++idCount));
        const QString fileName = fixture.section(QLatin1Char(':'), 0, 0).replace(0, 1, ids.value(letter));
        const QString days = fixture.section(QLatin1Char(':'), 1);
        if (!writeArchive(dir, fileName, ids.value(letter), QStringLiteral("Shop ") + letter,
                          days == QLatin1String("damaged") ? 365 : days.toInt(), oldKey.get()))
            return {};
        if (days == QLatin1String("damaged")) {
            QFile f(QDir(dir).filePath(fileName));
            if (!f.open(QIODevice::ReadWrite) || !f.resize(f.size() / 2))
                return {};
        }
        names.append(fileName);
    }
    return names;
}

Run TestRenew::orvelcert(const QStringList& args, const QString& host)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ORVEL_PLATFORM_HOST"), host);
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(home.path());
    p.start(kProgram, args);
    p.closeWriteChannel();
    Run run;
    if (!p.waitForFinished(180000)) {
        p.kill();
        p.waitForFinished();
    }
    run.exit = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    run.out = p.readAllStandardOutput();
    run.err = p.readAllStandardError();
    for (const QByteArray& line : run.out.split('\n')) {
        const QJsonDocument doc = QJsonDocument::fromJson(line);
        if (doc.isObject())
            run.objects.append(doc.object());
    }
    return run;
}

// Each row: a deploy hook as the user writes it, and the words it runs (none: refused). Nothing
// is expanded and no character but blanks and quotes has a meaning: no shell is involved.
void TestRenew::hookWords_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QStringList>("words");
    QTest::newRow("words") << " /usr/bin/deploy  a\tb " << QStringList {"/usr/bin/deploy", "a", "b"};
    QTest::newRow("a shell when asked for") << "sh -c 'cp \"$ORVELCERT_ARCHIVE\" /srv && reload'"
                                            << QStringList {"sh", "-c", "cp \"$ORVELCERT_ARCHIVE\" /srv && reload"};
    QTest::newRow("nothing expanded, no operators")
        << "deploy $HOME;rm * `id` >x" << QStringList {"deploy", "$HOME;rm", "*", "`id`", ">x"};
    QTest::newRow("double quotes: backslash before \" \\ $ `")
        << "echo \"a \\\"b\\\" \\$x \\n\"" << QStringList {"echo", "a \"b\" $x \\n"};
    QTest::newRow("backslash outside quotes, empty word") << "a\\ b '' c\"d\"e" << QStringList {"a b", "", "cde"};
    QTest::newRow("quote not closed") << "sh -c 'x" << QStringList();
    QTest::newRow("ends in a backslash") << "deploy \\" << QStringList();
    QTest::newRow("blanks only") << " \t " << QStringList();
}

void TestRenew::hookWords()
{
    QFETCH(QString, command);
    QFETCH(QStringList, words);
    QStringList split;
    QString problem;
    QCOMPARE(DeployHook::split(command, split, problem), !words.isEmpty());
    QCOMPARE(split, words);
    QCOMPARE(problem.isEmpty(), !words.isEmpty());
}

// Each row: the archives of a directory (merchant letter, name, days left), the options, the exit
// status, and the status of each archive reported ("name=status").
void TestRenew::checkPerMerchant_data()
{
    QTest::addColumn<QStringList>("archives");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("exit");
    QTest::addColumn<QStringList>("reported");
    const QStringList renewed {"A_20251201_cert.zip:-3", "A_20261201_cert.zip:365"};
    QTest::newRow("renewed: last year's expired archive is not reported")
        << renewed << QStringList() << 0 << QStringList {"A_20261201_cert.zip=ok"};
    QTest::newRow("renewed, --all: superseded")
        << renewed << QStringList {"--all"} << 0
        << QStringList {"A_20261201_cert.zip=ok", "A_20251201_cert.zip=superseded"};
    // The plain name is the newest of its day; the older ones of the day were numbered in turn.
    const QStringList sameDay {"A_20261201_cert-1.zip:-3", "A_20261201_cert-2.zip:-3", "A_20261201_cert.zip:10"};
    QTest::newRow("same day: the plain name decides, expiring")
        << sameDay << QStringList() << 1 << QStringList {"A_20261201_cert.zip=expiring"};
    QTest::newRow("same day, --all") << sameDay << QStringList {"--all"} << 1
                                     << QStringList {"A_20261201_cert.zip=expiring", "A_20261201_cert-2.zip=superseded",
                                                     "A_20261201_cert-1.zip=superseded"};
    QTest::newRow("-2 is newer than -1") << QStringList {"A_20261201_cert-1.zip:365", "A_20261201_cert-2.zip:-3"}
                                         << QStringList() << 4 << QStringList {"A_20261201_cert-2.zip=expired"};
    QTest::newRow("a later day beats a number") << QStringList {"A_20261130_cert.zip:-3", "A_20261201_cert-1.zip:365"}
                                                << QStringList() << 0 << QStringList {"A_20261201_cert-1.zip=ok"};
    QTest::newRow("a damaged newest archive decides")
        << QStringList {"A_20251201_cert.zip:365", "A_20261201_cert.zip:damaged"} << QStringList() << 4
        << QStringList {"A_20261201_cert.zip=damaged"};
    QTest::newRow("two merchants, each its newest")
        << QStringList {"A_20251201_cert.zip:-3", "A_20261201_cert.zip:365", "B_20261201_cert.zip:10"} << QStringList()
        << 1 << QStringList {"A_20261201_cert.zip=ok", "B_20261201_cert.zip=expiring"};
}

void TestRenew::checkPerMerchant()
{
    QFETCH(QStringList, archives);
    QFETCH(QStringList, options);
    QFETCH(int, exit);
    QFETCH(QStringList, reported);
    QTemporaryDir tmp;
    QMap<QString, QString> ids;
    const QStringList names = makeArchives(archives, tmp.path(), ids);
    QCOMPARE(names.size(), archives.size());
    const Run run = orvelcert(QStringList {"check", tmp.path(), "--json"} + options, closedHost());
    QCOMPARE(run.exit, exit);
    QMap<QString, QString> expected; // archive path -> status
    QMap<QString, QString> newest; // merchant -> its newest archive
    for (QString item : reported) {
        item.replace(0, 1, ids.value(item.left(1)));
        const QString path = QDir(tmp.path()).absoluteFilePath(item.section('=', 0, 0));
        expected.insert(path, item.section('=', 1));
        if (item.section('=', 1) != "superseded")
            newest.insert(item.section('_', 0, 0), path);
    }
    QCOMPARE(run.objects.size(), expected.size());
    for (const QJsonObject& o : run.objects) {
        const QString archive = o.value("archive").toString();
        QVERIFY2(expected.value(archive) == o.value("status").toString(), QJsonDocument(o).toJson().constData());
        QCOMPARE(o.value("newest").toString(), newest.value(o.value("mch_id").toString()));
    }
    // The text form: a line per archive reported (the superseded ones with --all).
    if (!options.contains("--all"))
        return;
    const Run text = orvelcert(QStringList {"check", tmp.path()} + options, closedHost());
    QCOMPARE(text.exit, exit);
    QCOMPARE(text.out.count('\n'), expected.size());
}

// Each row: the archives of the directory (as for checkPerMerchant), a record kept for merchant A
// before the run (none, "old": the key of its archives, "other": a request still open), the
// deploy hook (a shell line that logs its variables, or another command), extra options, whether
// the platform is up, the exit status, each merchant's outcome ("A=done"), and the merchants
// whose archive is new.
void TestRenew::renewColumns()
{
    QTest::addColumn<QStringList>("archives");
    QTest::addColumn<QString>("record");
    QTest::addColumn<QString>("hook");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<bool>("platformUp");
    QTest::addColumn<int>("exit");
    QTest::addColumn<QStringList>("outcomes");
    QTest::addColumn<QStringList>("renewed");
}

void TestRenew::renew_data()
{
    renewColumns();
    const QString logHook = "log";
    // The platform is down: a request would show as exit 3.
    QTest::newRow("nothing due, no request")
        << QStringList {"A_20251201_cert.zip:-3", "A_20261201_cert.zip:365", "B_20261201_cert.zip:31"} << QString()
        << logHook << QStringList() << false << 0 << QStringList() << QStringList();
    const QStringList oneDue {"A_20251201_cert.zip:-3", "A_20261201_cert.zip:10", "B_20261201_cert.zip:365"};
    QTest::newRow("one due") << oneDue << QString() << logHook << QStringList() << true << 0 << QStringList {"A=done"}
                             << QStringList {"A"};
    QTest::newRow("expired, a record left with the old key")
        << QStringList {"A_20261201_cert.zip:-3"} << "old" << logHook << QStringList() << true << 0
        << QStringList {"A=done"} << QStringList {"A"};
    QTest::newRow("a request still open is finished with its key")
        << QStringList {"A_20261201_cert.zip:10"} << "other" << logHook << QStringList() << true << 0
        << QStringList {"A=done"} << QStringList {"A"};
    QTest::newRow("--days 400: all due, two jobs")
        << oneDue << QString() << logHook << QStringList {"--days", "400", "--jobs", "2"} << true << 0
        << QStringList {"A=done", "B=done"} << QStringList {"A", "B"};
    QTest::newRow("--dry-run") << oneDue << QString() << logHook << QStringList {"--dry-run"} << true << 0
                               << QStringList {"A=expiring"} << QStringList();
}

void TestRenew::renewFailures_data()
{
    renewColumns();
    const QStringList oneDue {"A_20261201_cert.zip:10", "B_20261201_cert.zip:365"};
    QTest::newRow("hook fails") << oneDue << QString() << "false" << QStringList() << true << 1
                                << QStringList {"A=failed"} << QStringList {"A"};
    QTest::newRow("hook runs too long") << oneDue << QString() << "sleep 60" << QStringList {"--hook-timeout", "1"}
                                        << true << 1 << QStringList {"A=failed"} << QStringList {"A"};
    QTest::newRow("hook cannot be started") << oneDue << QString() << "/nonexistent/hook" << QStringList() << true << 1
                                            << QStringList {"A=failed"} << QStringList {"A"};
    QTest::newRow("platform down: request strings")
        << oneDue << QString() << "log" << QStringList() << false << 3 << QStringList {"A=manual"} << QStringList();
    QTest::newRow("damaged newest archive")
        << QStringList {"A_20261201_cert.zip:damaged", "B_20261201_cert.zip:10"} << QString() << "log" << QStringList()
        << true << 1 << QStringList {"A=invalid", "B=done"} << QStringList {"B"};
}

void TestRenew::renewRow()
{
    QFETCH(QStringList, archives);
    QFETCH(QString, record);
    QFETCH(QString, hook);
    if (hook == "log" && SystemFixture::posixOnlyMissing())
        QSKIP("the hook that logs its variables is a POSIX shell line");
    QFETCH(QStringList, options);
    QFETCH(bool, platformUp);
    QFETCH(int, exit);
    QFETCH(QStringList, outcomes);
    QFETCH(QStringList, renewed);
    QTemporaryDir tmp;
    const QString dir = tmp.filePath("certs");
    QVERIFY(QDir().mkpath(dir));
    QMap<QString, QString> ids;
    const QStringList names = makeArchives(archives, dir, ids);
    QCOMPARE(names.size(), archives.size());
    QMap<QString, QByteArray> before; // the archives as they were
    for (const QString& name : names)
        before.insert(name, readFile(QDir(dir).filePath(name)));
    const std::string idA = ids.value("A").toStdString();
    PKeyPtr pending(record == "other" ? EVP_RSA_gen(2048) : nullptr);
    if (record == "old")
        QCOMPARE(RecordStore::save(idA, "Shop A", oldKey.get()), 0);
    else if (record == "other")
        QCOMPARE(RecordStore::save(idA, "Shop A", pending.get()), 0);
    const QString log = tmp.filePath("hook.log");
    const QString hookLine = hook == "log"
        ? QStringLiteral("sh -c 'printf \"%s|%s|%s\\n\" \"$ORVELCERT_MCH_ID\" \"$ORVELCERT_ARCHIVE\" "
                         "\"$ORVELCERT_DIR\" >> \"$0\"' ")
            + log
        : hook;
    const QStringList state = snapshot(home.filePath("state"));

    const Run run = orvelcert(QStringList {"renew", "--dir", dir, "--json", "--deploy-hook", hookLine} + options,
                              platformUp ? sim.host : closedHost());
    QVERIFY2(run.exit == exit, run.err.constData());

    // Every archive that was there is still there, unchanged.
    for (auto it = before.constBegin(); it != before.constEnd(); ++it)
        QVERIFY2(readFile(QDir(dir).filePath(it.key())) == it.value(), qPrintable(it.key()));
    if (options.contains("--dry-run")) {
        QCOMPARE(QDir(dir).entryList(QDir::Files).size(), names.size());
        QCOMPARE(snapshot(home.filePath("state")), state);
    }

    // One object per merchant due, then the summary.
    QCOMPARE(run.objects.size(), outcomes.size() + 1);
    QCOMPARE(run.objects.last().value("summary").toObject().value("exit_status").toInt(), exit);
    QStringList hookLines;
    for (const QString& outcome : outcomes) {
        const QString id = ids.value(outcome.left(1));
        const auto found = std::find_if(run.objects.begin(), run.objects.end(),
                                        [&id](const QJsonObject& o) { return o.value("mch_id").toString() == id; });
        QVERIFY2(found != run.objects.end(), run.out.constData());
        QVERIFY2(found->value("status").toString() == outcome.mid(2), QJsonDocument(*found).toJson().constData());
        if (outcome.mid(2) == "manual") {
            QVERIFY(found->value("csr").toString().startsWith("-----BEGIN CERTIFICATE REQUEST-----"));
            QVERIFY(RecordStore::exists(id.toStdString(), "Shop " + outcome.left(1).toStdString()));
        }
        if (!renewed.contains(outcome.left(1)))
            continue;
        // A new archive beside the old ones, whole, with a key of its own.
        const QString archive = found->value("archive").toString();
        QVERIFY2(QFileInfo(archive).isFile() && !before.contains(QFileInfo(archive).fileName()), qPrintable(archive));
        ArchiveChecks::checkArchive(archive, id);
        const PKeyPtr newKey = archiveKey(archive);
        QVERIFY(newKey);
        QVERIFY(EVP_PKEY_eq(newKey.get(), oldKey.get()) != 1);
        if (record == "other" && outcome.left(1) == "A")
            QVERIFY(EVP_PKEY_eq(newKey.get(), pending.get()) == 1);
        hookLines.append(id + "|" + archive + "|" + QFileInfo(dir).absoluteFilePath());
    }
    if (hook == "log") {
        QStringList logged = QString::fromUtf8(readFile(log)).split('\n', Qt::SkipEmptyParts);
        logged.sort();
        hookLines.sort();
        QCOMPARE(logged, hookLines);
    }
    if (exit == 0 && !options.contains("--dry-run")) {
        // Renewed: check has nothing more to say.
        const Run check = orvelcert({"check", dir}, closedHost());
        QVERIFY2(check.exit == 0, check.out.constData());
    }
}

QTEST_GUILESS_MAIN(TestRenew)
#include "TestRenew.moc"
