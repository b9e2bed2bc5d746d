// The command line program end to end: the real orvelcert against the real platform simulator
// program, each in its own process, on a free port.
#include "app/SafeText.h"
#include "cert/OsslPtr.h"
#include "cert/TestCa.h"
#include "common/ArchiveChecks.h"
#include "common/ArchiveFixture.h"
#include "common/SimulatorProcess.h"
#include "common/SystemFixture.h"
#include "store/RecordStore.h"
#include "tools/platform-sim/PlatformSimulator.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QOperatingSystemVersion>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>
#include <quazip/quacrc32.h>
#include <quazip/quazip.h>
#include <quazip/quazipfile.h>

#include <QDirIterator>
#include <QElapsedTimer>
#include <QTcpServer>
#include <cstdio>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/pkcs7.h>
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

QList<QJsonObject> jsonLines(const QByteArray& out)
{
    QList<QJsonObject> objects;
    for (const QByteArray& line : out.split('\n')) {
        const QJsonDocument doc = QJsonDocument::fromJson(line);
        if (doc.isObject())
            objects.append(doc.object());
    }
    return objects;
}

// A certificate for a PEM request, issued with the simulator program's CA, as the merchant web
// site would.
QByteArray issueWithSimulatorCa(const QByteArray& csr)
{
    PlatformSimulator issuer;
    return issuer.initState(kSimState) ? issuer.issueCertificate(csr) : QByteArray();
}

bool writeFile(const QString& path, const QByteArray& data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

// Whether the archive's entry holds exactly this text.
bool archiveEntryIs(const QString& zipPath, const QString& name, const QByteArray& text)
{
    QuaZip zip(zipPath);
    if (!zip.open(QuaZip::mdUnzip) || !zip.setCurrentFile(name))
        return false;
    QuaZipFile entry(&zip);
    return entry.open(QIODevice::ReadOnly) && entry.readAll() == text;
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A zip bomb by hand: one deflated record of 1 MiB of zeros, and count central directory
// records that all point at it, each claiming claimedSize bytes, named names[i] (else "fN").
QByteArray zipBomb(int count, quint32 claimedSize, const QStringList& names = {})
{
    const QByteArray plain(1024 * 1024, '\0');
    const QByteArray zlib = qCompress(plain, 9); // 4 bytes of length, a zlib header, deflate, Adler-32
    const QByteArray deflated = zlib.mid(6, zlib.size() - 10);
    QuaCrc32 crc;
    const quint32 crcValue = crc.calculate(plain.left(static_cast<int>(claimedSize)));
    auto u16 = [](QByteArray& b, quint16 v) { b.append(char(v & 0xff)).append(char(v >> 8)); };
    auto u32 = [&](QByteArray& b, quint32 v) { u16(b, quint16(v & 0xffff)), u16(b, quint16(v >> 16)); };
    auto header = [&](QByteArray& b, bool central, const QByteArray& name) {
        u32(b, central ? 0x02014b50 : 0x04034b50);
        if (central)
            u16(b, 20);
        u16(b, 20), u16(b, 0), u16(b, 8), u16(b, 0), u16(b, 0); // version, flags, deflate, time, date
        u32(b, crcValue), u32(b, quint32(deflated.size())), u32(b, claimedSize);
        u16(b, quint16(name.size())), u16(b, 0);
        if (central) {
            u16(b, 0), u16(b, 0), u16(b, 0), u32(b, 0), u32(b, 0); // comment, disk, attributes, offset 0
        }
        b.append(name);
    };
    QByteArray zip;
    header(zip, false, names.isEmpty() ? QByteArray("f0") : names.first().toUtf8());
    zip.append(deflated);
    const int cdStart = zip.size();
    for (int i = 0; i < count; ++i)
        header(zip, true, i < names.size() ? names.at(i).toUtf8() : QByteArray("f") + QByteArray::number(i));
    const int cdSize = zip.size() - cdStart;
    u32(zip, 0x06054b50), u16(zip, 0), u16(zip, 0), u16(zip, quint16(count)), u16(zip, quint16(count));
    u32(zip, quint32(cdSize)), u32(zip, quint32(cdStart)), u16(zip, 0);
    return zip;
}

// Every file below dir with its size and time of change: what a command that writes nothing leaves as it was.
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
quint16 freePort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

} // namespace

class TestCli : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void requestOnline();
    void requestTimeoutThenImport();
    void csrTwiceReusesTheKey();
    void badInput_data();
    void badInput();
    void usage_data();
    void usage();
    void batchGoodAndBadLines();
    void batchInterrupted();
    void merchantOnStdin_data();
    void merchantOnStdin();
    void argumentsNotUtf8Refused();
    void recordNotKept();
    void sameDayRunsKeepEarlierArchives();
    void importHintIsShellSafe();
    void stopped_data();
    void stopped();
    void batchLines_data();
    void batchLines();
    void batchChildTimeLimit();
    void batchChildrenCannotStart();
    void networkFailures_data();
    void networkFailures();
    void importAgainAndUnderAnotherName();
    void check_data();
    void check();
    void commandLine_data();
    void commandLine();

private:
    QString newMchId() { return QString::number(idBase + ++idCount); }
    Run orvelcert(const QStringList& args, const QString& host = QString(), const QByteArray* input = nullptr);
    QProcess* startOrvelcert(const QStringList& args, const QString& host);
    bool hasRecord(const QString& id, const QString& name)
    {
        return RecordStore::exists(id.toStdString(), name.toStdString());
    }

    QTemporaryDir home;
    QString work;
    SimulatorProcess sim {kSimProgram, kSimState};
    qint64 idBase = 0;
    int idCount = 0;
    QString lineId; // the merchant of commandLine's rows
};

void TestCli::initTestCase()
{
#if !ORVEL_TEST_HOST_OVERRIDE
    QSKIP("this build does not let the program be pointed at a test platform");
#endif
    QVERIFY(home.isValid());
    QVERIFY(QFileInfo(kProgram).isExecutable());
    // The program's state (records, log) goes below this test's own directories.
    qputenv("XDG_STATE_HOME", QFile::encodeName(home.filePath(QStringLiteral("state"))));
    qputenv("HOME", QFile::encodeName(home.path()));
    work = home.filePath(QStringLiteral("work"));
    QVERIFY(QDir().mkpath(work));
    // Merchant IDs of this run only, so that records of other runs never meet ours.
    idBase = QRandomGenerator::global()->bounded(10000000, 90000000) * qint64(10);
    QVERIFY(sim.start());
}

QProcess* TestCli::startOrvelcert(const QStringList& args, const QString& host)
{
    auto* p = new QProcess(this);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ORVEL_PLATFORM_HOST"), host.isEmpty() ? sim.host : host);
    p->setProcessEnvironment(env);
    p->setWorkingDirectory(work);
    p->start(kProgram, args);
    return p;
}

Run TestCli::orvelcert(const QStringList& args, const QString& host, const QByteArray* input)
{
    QProcess* p = startOrvelcert(args, host);
    if (input)
        p->write(*input);
    p->closeWriteChannel();
    Run run;
    if (!p->waitForFinished(120000)) {
        p->kill();
        p->waitForFinished();
    }
    run.exit = p->exitStatus() == QProcess::NormalExit ? p->exitCode() : -1;
    run.out = p->readAllStandardOutput();
    run.err = p->readAllStandardError();
    run.objects = jsonLines(run.out);
    delete p;
    return run;
}

void TestCli::requestOnline()
{
    QTemporaryDir dir;
    const QString id = newMchId();
    // Files of the same names as the loose bundle files, not the program's (another run's, the
    // user's): they are neither overwritten, nor packed, nor deleted.
    const QByteArray theirs = "not this run's file\n";
    QVERIFY(writeFile(dir.filePath("apiclient_key.pem"), theirs));
    QVERIFY(writeFile(dir.filePath("README.txt"), theirs));
    const Run run = orvelcert({"request", "--mch-id", id, "--name", "Online Shop", "--dir", dir.path(), "--json"});
    QCOMPARE(run.exit, 0);
    QCOMPARE(run.objects.size(), 1);
    const QJsonObject o = run.objects.first();
    QCOMPARE(o.value("status").toString(), QStringLiteral("done"));
    QCOMPARE(o.value("code").toInt(), 0);
    QCOMPARE(o.value("mch_id").toString(), id);
    const QFileInfo archive(o.value("archive").toString());
    QVERIFY(archive.isAbsolute() && archive.absolutePath() == QDir(dir.path()).absolutePath());
    QVERIFY(ArchiveChecks::isArchiveName(archive.fileName(), id));
    QVERIFY(readFile(dir.filePath("apiclient_key.pem")) == theirs && readFile(dir.filePath("README.txt")) == theirs);
    QVERIFY(QFile::remove(dir.filePath("apiclient_key.pem")) && QFile::remove(dir.filePath("README.txt")));
    ArchiveChecks::checkBundle(dir.path(), id);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(!archiveEntryIs(o.value("archive").toString(), "README.txt", theirs));
    QVERIFY(!hasRecord(id, "Online Shop"));
}

void TestCli::requestTimeoutThenImport()
{
    SimulatorProcess slow(kSimProgram, kSimState);
    QVERIFY(slow.start({QStringLiteral("--delay-ms"), QStringLiteral("8000")}));
    QTemporaryDir dir;
    const QString id = newMchId();
    const QString name = QStringLiteral("Slow Shop");

    const Run request = orvelcert({"request", "--mch-id", id, "--name", name, "--dir", dir.path()}, slow.host);
    QCOMPARE(request.exit, 3);
    QVERIFY(request.out.startsWith("-----BEGIN CERTIFICATE REQUEST-----"));
    QVERIFY(request.out.trimmed().endsWith("-----END CERTIFICATE REQUEST-----"));
    QVERIFY2(request.err.contains("orvelcert import --mch-id " + id.toUtf8()), request.err.constData());
    QVERIFY(hasRecord(id, name));
    QVERIFY(QDir(dir.path()).isEmpty());

    // The merchant web site issues the certificate; it comes back with CRLF and blanks around it.
    QByteArray cert = issueWithSimulatorCa(request.out);
    QVERIFY(cert.startsWith("-----BEGIN CERTIFICATE-----"));
    cert.replace("\n", "\r\n");
    const QByteArray pasted = "  \r\n" + cert + "\r\n\r\n ";
    const Run import = orvelcert(
        {"import", "--mch-id", id, "--name", name, "--dir", dir.path(), "--cert", "-", "--json"}, {}, &pasted);
    QCOMPARE(import.exit, 0);
    QCOMPARE(import.objects.size(), 1);
    QCOMPARE(import.objects.first().value("status").toString(), QStringLiteral("done"));
    ArchiveChecks::checkBundle(dir.path(), id);
    QVERIFY(!hasRecord(id, name));
}

void TestCli::csrTwiceReusesTheKey()
{
    const QString id = newMchId();
    const Run first = orvelcert({"csr", "--mch-id", id, "--name", "Twice"});
    const Run second = orvelcert({"csr", "--mch-id", id, "--name", "Twice", "--json"});
    QCOMPARE(first.exit, 0);
    QCOMPARE(second.exit, 0);
    QVERIFY(first.out.startsWith("-----BEGIN CERTIFICATE REQUEST-----"));
    QCOMPARE(second.objects.size(), 1);
    // Standard output is text: on Windows its lines end in CR LF.
    QCOMPARE(second.objects.first().value("csr").toString().toUtf8(), QByteArray(first.out).replace("\r\n", "\n"));
    QVERIFY(hasRecord(id, "Twice"));
    // Another name is another merchant: a new key.
    const Run other = orvelcert({"csr", "--mch-id", id, "--name", "Twice B"});
    QCOMPARE(other.exit, 0);
    QVERIFY(other.out != first.out);
}

// Each row: a command with placeholders ({id}, {dir}, {file}, {tmp}, {garbage}, {foreign}), whether a
// request (record) is made first, and what must come out. The record of the merchant must be
// there afterwards exactly when one was made before: bad input never loses the key.
void TestCli::badInput_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("withRecord");
    QTest::addColumn<QByteArray>("input"); // standard input of the program
    QTest::addColumn<int>("exit");
    QTest::addColumn<QString>("status");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message"); // a part of the message

    const QString n65(65, QLatin1Char('n'));
    const QStringList request {"request", "--mch-id", "{id}", "--name", "Bad Input", "--dir", "{dir}"};
    const QStringList import {"import", "--mch-id", "{id}", "--name", "Bad Input", "--dir", "{dir}", "--cert"};
    QTest::newRow("7 digits") << QStringList {"request", "--mch-id", "1234567", "--name", "X", "--dir", "{dir}"}
                              << false << QByteArray() << 2 << "invalid" << 0 << "mch_id: Invalid format";
    QTest::newRow("11 digits") << QStringList {"csr", "--mch-id", "12345678901", "--name", "X"} << false << QByteArray()
                               << 2 << "invalid" << 0 << "mch_id: Invalid format";
    QTest::newRow("letter in id") << QStringList {"csr", "--mch-id", "1234567a", "--name", "X"} << false << QByteArray()
                                  << 2 << "invalid" << 0 << "Invalid format";
    QTest::newRow("name of 65") << QStringList {"csr", "--mch-id", "{id}", "--name", n65} << false << QByteArray() << 2
                                << "invalid" << 0 << "Merchant name is too long";
    QTest::newRow("blank name") << QStringList {"csr", "--mch-id", "{id}", "--name", "  "} << false << QByteArray() << 2
                                << "invalid" << 0 << "name: Cannot be empty";
    // Characters that would reach the request's subject and terminals as they are.
    for (const char* name : {"a\x1b[31mb", "line\nbreak", "tab\tinside", "del\x7f", "c1\xc2\x9b",
                             "bidi \xe2\x80\xae"
                             "evil",
                             "isolate \xe2\x81\xa6x", "mark \xe2\x80\x8f"}) {
        QTest::newRow(qPrintable(QStringLiteral("name with ") + QString::fromUtf8(name).toUtf8().toPercentEncoding()))
            << QStringList {"csr", "--mch-id", "{id}", "--name", QString::fromUtf8(name)} << false << QByteArray() << 2
            << "invalid" << 0 << "name: Invalid format";
    }
    QStringList args = request;
    args.last() = "{tmp}/missing/sub";
    QTest::newRow("no such parent dir") << args << false << QByteArray() << 2 << "invalid" << 10007
                                        << "nor does its parent";
    args.last() = "{file}";
    QTest::newRow("dir is a file") << args << false << QByteArray() << 2 << "invalid" << 10007 << "is not a directory";
    args.last() = "{file}/sub";
    QTest::newRow("dir below a file") << args << true << QByteArray() << 2 << "invalid" << 10007 << "";
    // An input that cannot be read is refused input, as an unreadable --file is.
    QTest::newRow("cert is a directory") << (import + QStringList {"{tmp}"}) << true << QByteArray() << 2 << "invalid"
                                         << 20001 << "cannot be read";
    QTest::newRow("cert missing") << (import + QStringList {"{tmp}/none.pem"}) << true << QByteArray() << 2 << "invalid"
                                  << 20001 << "cannot be read";
    QTest::newRow("cert below a file") << (import + QStringList {"{file}/cert.pem"}) << true << QByteArray() << 2
                                       << "invalid" << 20001 << "cannot be read";
    QTest::newRow("cert not PEM") << (import + QStringList {"{garbage}"}) << true << QByteArray() << 1 << "failed"
                                  << 10009 << "Wrong certificate format";
    QTest::newRow("cert of another key") << (import + QStringList {"{foreign}"}) << true << QByteArray() << 1
                                         << "failed" << 10026 << "Certificate does not match local keys";
    QTest::newRow("stdin closed") << (import + QStringList {"-"}) << true << QByteArray() << 1 << "failed" << 10009
                                  << "no certificate text";
    QTest::newRow("import without a request") << (import + QStringList {"{foreign}"}) << false << QByteArray() << 1
                                              << "failed" << 30022 << "run request or csr first";
    QTest::newRow("csr file exists") << QStringList {"csr",       "--mch-id", "{id}",  "--name",
                                                     "Bad Input", "--out",    "{file}"}
                                     << false << QByteArray() << 2 << "invalid" << 0 << "never overwritten";
}

void TestCli::badInput()
{
    QFETCH(QStringList, args);
    QFETCH(bool, withRecord);
    QFETCH(QByteArray, input);
    QFETCH(int, exit);
    QFETCH(QString, status);
    QFETCH(int, code);
    QFETCH(QString, message);

    QTemporaryDir tmp;
    const QString id = newMchId();
    const QString file = tmp.filePath("plain-file");
    const QByteArray fileContent = "the user's own file\n";
    QVERIFY(writeFile(file, fileContent));
    QVERIFY(writeFile(tmp.filePath("garbage.pem"), "-----BEGIN CERTIFICATE-----\nnot base64 at all\n"));
    QVERIFY(QDir().mkpath(tmp.filePath("out")));
    QVERIFY(writeFile(tmp.filePath("foreign.pem"), issueWithSimulatorCa(ArchiveChecks::foreignRequest())));
    if (withRecord) {
        const Run csr = orvelcert({"csr", "--mch-id", id, "--name", "Bad Input"});
        QCOMPARE(csr.exit, 0);
    }
    for (QString& a : args) {
        a.replace("{id}", id)
            .replace("{dir}", tmp.filePath("out"))
            .replace("{file}", file)
            .replace("{garbage}", tmp.filePath("garbage.pem"))
            .replace("{foreign}", tmp.filePath("foreign.pem"))
            .replace("{tmp}", tmp.path());
    }
    const Run run = orvelcert(args + QStringList {"--json"}, {}, &input);
    QCOMPARE(run.exit, exit);
    QCOMPARE(run.objects.size(), 1);
    const QJsonObject o = run.objects.first();
    QCOMPARE(o.value("status").toString(), status);
    QCOMPARE(o.value("code").toInt(), code);
    QVERIFY2(o.value("message").toString().contains(message), qPrintable(o.value("message").toString()));
    QVERIFY(run.err.contains("orvelcert: "));
    QCOMPARE(hasRecord(id, "Bad Input"), withRecord);
    QCOMPARE(readFile(file), fileContent);
    QVERIFY(QDir(tmp.filePath("out")).isEmpty());
}

void TestCli::usage_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exit");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");

    QTest::newRow("help") << QStringList {"--help"} << 0 << "request --mch-id ID --name NAME --dir DIR"
                          << "";
    QTest::newRow("version") << QStringList {"--version"} << 0 << "orvelcert 1."
                             << "";
    QTest::newRow("help request") << QStringList {"help", "request"} << 0 << "orvelcert request --mch-id ID"
                                  << "";
    QTest::newRow("request --help") << QStringList {"request", "--help"} << 0 << "orvelcert request --mch-id ID"
                                    << "";
    QTest::newRow("help check") << QStringList {"help", "check"} << 0 << "--days N"
                                << "";
    QTest::newRow("check --help") << QStringList {"check", "--help"} << 0 << "4 some damaged or expired"
                                  << "";
    QTest::newRow("help, unknown command") << QStringList {"help", "fetch"} << 2 << ""
                                           << "no such command: fetch";
    QTest::newRow("check, no path") << QStringList {"check"} << 2 << ""
                                    << "at least one archive";
    QTest::newRow("no command") << QStringList {} << 2 << ""
                                << "no command given";
    QTest::newRow("unknown command") << QStringList {"fetch"} << 2 << ""
                                     << "unknown command: fetch";
    QTest::newRow("unknown option") << QStringList {"csr", "--id", "12345678"} << 2 << ""
                                    << "Unknown option '--id'";
    QTest::newRow("option of another command")
        << QStringList {"csr", "--mch-id", "12345678", "--name", "X", "--jobs", "2"} << 2 << ""
        << "--jobs does not go with csr";
    QTest::newRow("import without --cert")
        << QStringList {"import", "--mch-id", "12345678", "--name", "X", "--dir", "."} << 2 << ""
        << "import needs --cert";
    QTest::newRow("batch, no such file") << QStringList {"batch", "--file", "nothere.csv", "--dir", "."} << 2 << ""
                                         << "nothere.csv: no such file";
    QTest::newRow("batch, file is a directory") << QStringList {"batch", "--file", ".", "--dir", "."} << 2 << ""
                                                << "not a regular file";
    QTest::newRow("batch, header only") << QStringList {"batch", "--file", "{header}", "--dir", "."} << 2 << ""
                                        << "no merchant lines";
    QTest::newRow("batch, bad jobs") << QStringList {"batch", "--file", "x.csv", "--dir", ".", "--jobs", "0"} << 2 << ""
                                     << "--jobs must be a number";
}

void TestCli::usage()
{
    QFETCH(QStringList, args);
    QFETCH(int, exit);
    QFETCH(QString, out);
    QFETCH(QString, err);
    QTemporaryDir tmp;
    QVERIFY(writeFile(tmp.filePath("header.csv"), "mch_id,mch_name\r\n\r\n"));
    for (QString& a : args)
        a.replace("{header}", tmp.filePath("header.csv"));
    const Run run = orvelcert(args);
    QCOMPARE(run.exit, exit);
    QVERIFY2(QString::fromUtf8(run.out).contains(out), run.out.constData());
    QVERIFY2(QString::fromUtf8(run.err).contains(err), run.err.constData());
}

void TestCli::batchGoodAndBadLines()
{
    QTemporaryDir tmp;
    const QString dir = tmp.filePath("out");
    QVERIFY(QDir().mkpath(dir));
    const QString a = newMchId(), b = newMchId(), c = newMchId(), d = newMchId(), e = newMchId(), f = newMchId();
    const QString csv = QStringLiteral("mch_id,mch_name\r\n"
                                       "%1,Shop One\r\n"
                                       "%2, \"Shop, Two \"\"quoted\"\"\" \r\n"
                                       "1234567,Short ID\n"
                                       "12345678901,Long ID\n"
                                       "\n"
                                       "%3,Magasin été 商户\n"
                                       "%1,Shop One again\n"
                                       "%4,%5\n"
                                       "\"%6,a quote never closed\n"
                                       "%6\n")
                            .arg(a, b, c, d, QString(65, QLatin1Char('n')), e);
    // A byte order mark before the header, and a line that is not UTF-8.
    QVERIFY(writeFile(tmp.filePath("m.csv"), "\xEF\xBB\xBF" + csv.toUtf8() + f.toUtf8() + ",Caf\xE9\n"));

    const Run run = orvelcert({"batch", "--file", tmp.filePath("m.csv"), "--dir", dir, "--jobs", "2", "--json"});
    QCOMPARE(run.exit, 1);
    // JSON Lines: one object per merchant, then the summary.
    QVERIFY(!run.objects.isEmpty());
    const QJsonObject summary = run.objects.last().value("summary").toObject();
    QCOMPARE(summary.value("merchants").toInt(), 10);
    QCOMPARE(summary.value("done").toInt(), 3);
    QCOMPARE(summary.value("failed").toInt(), 6);
    QCOMPARE(summary.value("skipped").toInt(), 1);
    QCOMPARE(summary.value("exit_status").toInt(), 1);
    QMap<int, QJsonObject> byLine;
    for (const QJsonObject& o : run.objects.mid(0, run.objects.size() - 1))
        byLine.insert(o.value("line").toInt(), o);
    QCOMPARE(byLine.keys(), (QList<int> {2, 3, 4, 5, 7, 8, 9, 10, 11, 12}));
    const QMap<int, QString> expected {{2, "done"},     {3, "done"},    {4, "invalid"}, {5, "invalid"},
                                       {7, "done"},     {8, "skipped"}, {9, "invalid"}, {10, "invalid"},
                                       {11, "invalid"}, {12, "invalid"}};
    for (auto it = expected.begin(); it != expected.end(); ++it) {
        const QJsonObject o = byLine.value(it.key());
        QVERIFY2(o.value("status").toString() == it.value(), QJsonDocument(o).toJson().constData());
    }
    QVERIFY(byLine.value(8).value("message").toString().contains("line 2"));
    // The name as read, so that the output can be given to batch again.
    QCOMPARE(byLine.value(3).value("mch_name").toString(), QStringLiteral("Shop, Two \"quoted\""));
    QVERIFY(byLine.value(9).value("message").toString().contains("too long"));
    QVERIFY(byLine.value(10).value("message").toString().contains("quote"));
    QVERIFY(byLine.value(11).value("message").toString().contains("two fields"));
    QVERIFY(byLine.value(12).value("message").toString().contains("not UTF-8"));
    QVERIFY(byLine.value(12).value("message").toString().contains("iconv -f GBK -t UTF-8"));
    QCOMPARE(byLine.value(12).value("mch_id").toString(), f); // the ID is read even so

    // One progress line per merchant and a summary.
    QCOMPARE(run.err.count("] line "), 10);
    QVERIFY(run.err.contains("10 merchants: 3 done, 0 to be fetched by hand, 6 failed, 1 skipped as repeated"));
    // Each thing said once: the line number is not repeated inside the message.
    QVERIFY2(!run.err.contains(QByteArray("line 9: ") + d.toUtf8() + ": invalid, line"), run.err.constData());

    // The three archives, each named for its merchant, and nothing else.
    QStringList zips;
    for (int line : {2, 3, 7}) {
        const QJsonObject o = byLine.value(line);
        const QFileInfo archive(o.value("archive").toString());
        QCOMPARE(archive.absolutePath(), QDir(dir).absolutePath());
        QVERIFY(ArchiveChecks::isArchiveName(archive.fileName(), o.value("mch_id").toString()));
        ArchiveChecks::checkArchive(archive.filePath(), o.value("mch_id").toString());
        if (QTest::currentTestFailed())
            return;
        zips.append(archive.fileName());
    }
    QCOMPARE(QSet<QString>(zips.begin(), zips.end()).size(), 3);
    zips.sort();
    QCOMPARE(QDir(dir).entryList(QDir::Files, QDir::Name), zips);
    QVERIFY(!hasRecord(b, "Shop, Two \"quoted\""));
}

void TestCli::batchInterrupted()
{
    if (SystemFixture::posixOnlyMissing())
        QSKIP(SystemFixture::posixOnlyMissing());
    // Slow answers, so that merchants are on their way when the stop comes.
    SimulatorProcess slow(kSimProgram, kSimState);
    QVERIFY(slow.start({QStringLiteral("--delay-ms"), QStringLiteral("1500")}));
    QTemporaryDir tmp;
    const QString dir = tmp.filePath("out");
    QVERIFY(QDir().mkpath(dir));
    QStringList ids;
    QByteArray csv;
    for (int i = 0; i < 6; ++i) {
        ids.append(newMchId());
        csv += ids.last().toUtf8() + ",Stop Shop\n";
    }
    QVERIFY(writeFile(tmp.filePath("m.csv"), csv));

    QProcess* p
        = startOrvelcert({"batch", "--file", tmp.filePath("m.csv"), "--dir", dir, "--jobs", "2", "--json"}, slow.host);
    // Ctrl+C once the first merchant is through.
    QByteArray err;
    while (!err.contains("[1/6]") && p->waitForReadyRead(60000))
        err += p->readAllStandardError();
    QVERIFY(err.contains("[1/6]"));
    QVERIFY(SystemFixture::sendSignal(p->processId(), "INT"));
    QVERIFY(p->waitForFinished(60000));
    QCOMPARE(p->exitStatus(), QProcess::NormalExit);
    QCOMPARE(p->exitCode(), 130);
    QList<QJsonObject> objects = jsonLines(p->readAllStandardOutput());
    delete p;

    QCOMPARE(objects.size(), 7);
    const QJsonObject summary = objects.takeLast().value("summary").toObject();
    QCOMPARE(summary.value("exit_status").toInt(), 130);
    QCOMPARE(summary.value("done").toInt() + summary.value("interrupted").toInt(), 6);
    QStringList zips;
    for (const QJsonObject& o : objects) {
        const QString id = o.value("mch_id").toString();
        const QString status = o.value("status").toString();
        if (status == "done") {
            const QFileInfo archive(o.value("archive").toString());
            QVERIFY(ArchiveChecks::isArchiveName(archive.fileName(), id));
            zips.append(archive.fileName());
            ArchiveChecks::checkArchive(archive.filePath(), id);
            if (QTest::currentTestFailed())
                return;
            QVERIFY(!hasRecord(id, "Stop Shop"));
        } else {
            QCOMPARE(status, QStringLiteral("interrupted"));
            // A merchant stopped on its way keeps its key for the next run.
            if (o.value("message").toString().contains("the key is kept"))
                QVERIFY(hasRecord(id, "Stop Shop"));
        }
    }
    QVERIFY(!zips.isEmpty());
    zips.sort();
    // Whole archives only: no half-written one, no loose files.
    QCOMPARE(QDir(dir).entryList(QDir::Files | QDir::Hidden, QDir::Name), zips);
}

void TestCli::merchantOnStdin_data()
{
    // A batch's child takes its merchant as one JSON object on standard input; anything else
    // there is refused before any work.
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<bool>("idOption");
    QTest::addColumn<int>("exit");
    QTest::addColumn<QByteArray>("message");
    QTest::newRow("merchant") << QByteArray("{\"mch_id\":\"@ID@\",\"name\":\" -Stdin \\\"Shop\\\", \\u00e9 \"}")
                              << false << 0 << QByteArray();
    QTest::newRow("empty") << QByteArray() << false << 2 << QByteArray("no merchant object on standard input");
    QTest::newRow("not JSON") << QByteArray("mch_id=12345678&mch_name=x") << false << 2
                              << QByteArray("no merchant object on standard input");
    QTest::newRow("no name") << QByteArray("{\"mch_id\":\"12345678\"}") << false << 2
                             << QByteArray("no merchant object on standard input");
    QTest::newRow("ID not text") << QByteArray("{\"mch_id\":12345678,\"name\":\"x\"}") << false << 2
                                 << QByteArray("no merchant object on standard input");
    QTest::newRow("bad ID") << QByteArray("{\"mch_id\":\"12\",\"name\":\"x\"}") << false << 2 << QByteArray("mch_id: ");
    QTest::newRow("and --mch-id") << QByteArray("{\"mch_id\":\"12345678\",\"name\":\"x\"}") << true << 2
                                  << QByteArray("standard input only");
}

void TestCli::merchantOnStdin()
{
    QFETCH(QByteArray, input);
    QFETCH(bool, idOption);
    QFETCH(int, exit);
    QFETCH(QByteArray, message);
    QTemporaryDir dir;
    const QString id = newMchId();
    input.replace("@ID@", id.toUtf8());
    QStringList args {"request", "--merchant-on-stdin", "--dir", dir.path(), "--json"};
    if (idOption)
        args << "--mch-id" << id;
    const Run run = orvelcert(args, QString(), &input);
    QCOMPARE(run.exit, exit);
    QVERIFY2(run.err.contains(message), run.err.constData());
    if (exit != 0)
        return;
    QCOMPARE(run.objects.size(), 1);
    QCOMPARE(run.objects.first().value("status").toString(), QStringLiteral("done"));
    QCOMPARE(run.objects.first().value("mch_id").toString(), id);
    const QString archive = run.objects.first().value("archive").toString();
    ArchiveChecks::checkArchive(archive, id);
}

void TestCli::argumentsNotUtf8Refused()
{
    if (SystemFixture::posixOnlyMissing())
        QSKIP(SystemFixture::posixOnlyMissing()); // a shell, and arguments that are bytes
    // QProcess passes text; the shell passes the raw byte.
    QProcess p;
    p.start(QStringLiteral("/bin/sh"),
            {QStringLiteral("-c"), QStringLiteral("exec \"$0\" csr --mch-id 12345678 --name \"Caf$(printf '\\351')\""),
             kProgram});
    QVERIFY(p.waitForFinished(60000));
    QCOMPARE(p.exitCode(), 2);
    QVERIFY(p.readAllStandardOutput().isEmpty());
    QVERIFY(p.readAllStandardError().contains("argument 5 is not valid UTF-8"));
}

void TestCli::recordNotKept()
{
    // A record directory that cannot be made, for root too: its parent is a regular file.
    if (QOperatingSystemVersion::currentType() == QOperatingSystemVersion::Windows)
        QSKIP("on Windows the records' directory is fixed: C:\\Marvane\\OrvelCertUtil\\opts");
    QTemporaryDir state;
    QVERIFY(writeFile(state.filePath("Marvane"), "a file where a directory is expected\n"));
    const QByteArray ownState = qgetenv("XDG_STATE_HOME");
    qputenv("XDG_STATE_HOME", QFile::encodeName(state.path()));
    auto restore = qScopeGuard([&] { qputenv("XDG_STATE_HOME", ownState); });
    QTemporaryDir dir;
    const QString recordDir = state.filePath("Marvane/OrvelCertUtil/opts");

    // csr: nothing could use the request string.
    const QString id = newMchId();
    const Run csr = orvelcert({"csr", "--mch-id", id, "--name", "No Record", "--json"});
    QCOMPARE(csr.exit, 1);
    QCOMPARE(csr.objects.size(), 1);
    QCOMPARE(csr.objects.first().value("status").toString(), QStringLiteral("failed"));
    QCOMPARE(csr.objects.first().value("code").toInt(), 30013);
    QVERIFY(!csr.out.contains("CERTIFICATE REQUEST"));
    QVERIFY2(csr.err.contains(recordDir.toUtf8()), csr.err.constData());
    QVERIFY(!csr.err.contains("the key is kept"));

    // request without an answer: the save error instead of the request string and the hint.
    SimulatorProcess slow(kSimProgram, kSimState);
    QVERIFY(slow.start({QStringLiteral("--delay-ms"), QStringLiteral("8000")}));
    const Run manual = orvelcert({"request", "--mch-id", id, "--name", "No Record", "--dir", dir.path()}, slow.host);
    QCOMPARE(manual.exit, 1);
    QVERIFY(!manual.out.contains("CERTIFICATE REQUEST"));
    QVERIFY(manual.err.contains("error 30013"));
    QVERIFY(manual.err.contains(recordDir.toUtf8()));
    QVERIFY(!manual.err.contains("orvelcert import"));

    // request online: the key is used at once, the record is not needed.
    const Run online = orvelcert({"request", "--mch-id", id, "--name", "No Record", "--dir", dir.path(), "--json"});
    QCOMPARE(online.exit, 0);
    QCOMPARE(online.objects.first().value("status").toString(), QStringLiteral("done"));
}

void TestCli::sameDayRunsKeepEarlierArchives()
{
    QTemporaryDir dir;
    const QString id = newMchId();
    const QString name = QStringLiteral("Same Day");
    const QStringList online {"request", "--mch-id", id, "--name", name, "--dir", dir.path(), "--json"};
    const Run first = orvelcert(online);
    QCOMPARE(first.exit, 0);
    const QString zip = first.objects.first().value("archive").toString();
    const QByteArray firstBytes = readFile(zip);
    QVERIFY(!firstBytes.isEmpty());

    // The second run of the day makes a new key; the first archive holds the only copy of the first.
    const Run second = orvelcert(online);
    QCOMPARE(second.exit, 0);
    QCOMPARE(second.objects.first().value("archive").toString(), zip);
    const QString kept1 = zip.chopped(4) + "-1.zip";
    QVERIFY2(second.err.contains(kept1.toUtf8()), second.err.constData());
    QCOMPARE(readFile(kept1), firstBytes);
    const QByteArray secondBytes = readFile(zip);
    QVERIFY(secondBytes != firstBytes);

    // The third by import: the manual way ends the same.
    const Run csr = orvelcert({"csr", "--mch-id", id, "--name", name});
    QCOMPARE(csr.exit, 0);
    const QByteArray cert = issueWithSimulatorCa(csr.out);
    const Run import = orvelcert(
        {"import", "--mch-id", id, "--name", name, "--dir", dir.path(), "--cert", "-", "--json"}, {}, &cert);
    QCOMPARE(import.exit, 0);
    const QString kept2 = zip.chopped(4) + "-2.zip";
    QVERIFY2(import.objects.first().value("message").toString().contains(kept2), import.out.constData());
    QCOMPARE(readFile(kept1), firstBytes);
    QCOMPARE(readFile(kept2), secondBytes);
    ArchiveChecks::checkArchive(zip, id);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 3);
}

void TestCli::importHintIsShellSafe()
{
    if (SystemFixture::posixOnlyMissing())
        QSKIP(SystemFixture::posixOnlyMissing()); // the hint is read by a POSIX shell
    // The printed command, run by the shell with a stand-in for orvelcert, must hand over the
    // name and the directory exactly.
    QTemporaryDir tmp;
    const QString name = QStringLiteral("O'Brien \"x\" $HOME `id`; touch pwned 'y");
    const QString dir = tmp.filePath(QStringLiteral("it's $dir; `x` \"q\""));
    QVERIFY(QDir().mkpath(dir));
    SimulatorProcess slow(kSimProgram, kSimState);
    QVERIFY(slow.start({QStringLiteral("--delay-ms"), QStringLiteral("8000")}));
    const Run run = orvelcert({"request", "--mch-id", newMchId(), "--name", name, "--dir", dir}, slow.host);
    QCOMPARE(run.exit, 3);
    const int at = run.err.indexOf("  orvelcert import ");
    QVERIFY2(at >= 0, run.err.constData());
    const QByteArray line = run.err.mid(at, run.err.indexOf('\n', at) - at);
    QProcess sh;
    sh.setWorkingDirectory(tmp.path());
    sh.start(
        QStringLiteral("/bin/sh"),
        {QStringLiteral("-c"), QStringLiteral("orvelcert() { printf '%s\\0' \"$@\"; }\n") + QString::fromUtf8(line)});
    QVERIFY(sh.waitForFinished(10000));
    QCOMPARE(sh.exitCode(), 0);
    const QList<QByteArray> args = sh.readAllStandardOutput().split('\0');
    QCOMPARE(args.value(4), name.toUtf8());
    QCOMPARE(args.value(6), dir.toUtf8());
    QVERIFY(!QFile::exists(tmp.filePath("pwned")));
}

void TestCli::stopped_data()
{
    // import and batch: waiting on standard input; request: waiting for the platform
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("signal");
    for (const char* command : {"import", "request", "batch"}) {
        for (const char* signal : {"INT", "TERM", "HUP"})
            QTest::newRow(qPrintable(QStringLiteral("%1, SIG%2").arg(command, signal))) << command << signal;
    }
}

void TestCli::stopped()
{
    QFETCH(QString, command);
    QFETCH(QString, signal);
    if (SystemFixture::posixOnlyMissing())
        QSKIP(SystemFixture::posixOnlyMissing());
    SimulatorProcess slow(kSimProgram, kSimState);
    QVERIFY(slow.start({QStringLiteral("--delay-ms"), QStringLiteral("8000")}));
    QTemporaryDir dir;
    const QString id = newMchId();
    const QString name = QStringLiteral("Stopped");
    QCOMPARE(orvelcert({"csr", "--mch-id", id, "--name", name}).exit, 0);

    QStringList args {command, "--mch-id", id, "--name", name, "--dir", dir.path()};
    if (command == QLatin1String("import"))
        args << "--cert"
             << "-";
    if (command == QLatin1String("batch"))
        args = QStringList {command, "--file", "-", "--dir", dir.path()};
    QProcess* p = startOrvelcert(args, slow.host);
    auto cleanup = qScopeGuard([p] { delete p; });
    QVERIFY(p->waitForStarted());
    // Standard input stays open: the import waits on it; the request waits for the platform (or
    // sees the stop before it sends). Either way once the program catches the signal.
    const QByteArray signalName = signal.toLatin1();
    QTRY_VERIFY_WITH_TIMEOUT(SystemFixture::catchesSignal(p->processId(), signalName.constData()), 10000);
    // Holding the key by now (or about to): it never goes into a core file.
    QVERIFY(SystemFixture::limitsOf(p->processId())
                .contains(QByteArray("Max core file size        0                    0")));
    QVERIFY(SystemFixture::sendSignal(p->processId(), signalName.constData()));
    QElapsedTimer stopping;
    stopping.start();
    QVERIFY(p->waitForFinished(10000));
    QVERIFY2(stopping.elapsed() < 3000, qPrintable(QString::number(stopping.elapsed())));
    QCOMPARE(p->exitStatus(), QProcess::NormalExit);
    QCOMPARE(p->exitCode(), 130);
    QVERIFY(p->readAllStandardError().contains("interrupted"));
    // Nothing left behind, and the key is still kept.
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    QVERIFY(hasRecord(id, name));
}

// Standard input as the list; the status and summary of small lists ({a}: a merchant ID of this run).
void TestCli::batchLines_data()
{
    QTest::addColumn<QByteArray>("csv");
    QTest::addColumn<int>("exit");
    QTest::addColumn<QString>("summary");
    QTest::addColumn<int>("skipped");
    QTest::newRow("repeated merchant skipped")
        << QByteArray("mch_id,mch_name\n{a},One\n{a},One again\n") << 0
        << "2 merchants: 1 done, 0 to be fetched by hand, 0 failed, 1 skipped" << 1;
    QTest::newRow("one merchant") << QByteArray("{a},Solo\n") << 0 << "1 merchant: 1 done, 0 to be fetched by hand"
                                  << 0;
    // "商户" in GBK, as a Chinese Windows spreadsheet saves it.
    QTest::newRow("GBK line") << QByteArray("{a},\xC9\xCC\xBB\xA7\n") << 1
                              << "1 merchant: 0 done, 0 to be fetched by hand, 1 failed" << 0;
    // JSON Lines, told apart by the first character; the batch's own output can be read back
    // (other members ignored, its summary skipped).
    QTest::newRow("JSON Lines") << QByteArray(" {\"mch_id\": \"{a}\", \"mch_name\": \"Json, \\\"Shop\\\"\"}\n") << 0
                                << "1 merchant: 1 done, 0 to be fetched by hand" << 0;
    QTest::newRow("CSV and output read back")
        << QByteArray("mch_id,mch_name\n{a},One\n"
                      "{\"code\":0,\"line\":2,\"mch_id\":\"{a}\",\"mch_name\":\"One\",\"status\":\"done\"}\n"
                      "{\"summary\":{\"done\":1,\"exit_status\":0}}\n")
        << 0 << "2 merchants: 1 done, 0 to be fetched by hand, 0 failed, 1 skipped" << 1;
    QTest::newRow("JSON Lines, bad lines") << QByteArray(
        "{\"mch_id\": {a}, \"mch_name\": \"x\"}\n{\"mch_id\": \"{a}\"}\n{\"mch_id\": \"{a}\",\n[\"{a}\", \"x\"]\n"
        "{\"mch_id\": \"{a}\", \"mch_name\": [\"x\"]}\n")
                                           << 1 << "5 merchants: 0 done, 0 to be fetched by hand, 5 failed" << 0;
    // Quotes inside an unquoted field, up to the size limit: read in linear time.
    QTest::newRow("16 MiB of quotes") << QByteArray("{a},x") + QByteArray(16 * 1024 * 1024 - 32, '"') + '\n'
                                      << 1 << "1 merchant: 0 done, 0 to be fetched by hand, 1 failed" << 0;
    // Tiny lines: refused whole above a million (nothing made, nothing started).
    QTest::newRow("too many lines") << QByteArray("1\n").repeated(1000001) << 2 << "more than 1000000 lines" << 0;
}

void TestCli::batchLines()
{
    QFETCH(QByteArray, csv);
    QFETCH(int, exit);
    QFETCH(QString, summary);
    QFETCH(int, skipped);
    QTemporaryDir tmp;
    const QString id = newMchId();
    csv.replace("{a}", id.toUtf8());
    // The directory is made: only its parent exists.
    const QString dir = tmp.filePath("certs");
    QElapsedTimer timer;
    timer.start();
    const Run run = orvelcert({"batch", "--file", "-", "--dir", dir, "--json"}, {}, &csv);
    QVERIFY2(timer.elapsed() < 30000, qPrintable(QString::number(timer.elapsed())));
    QCOMPARE(run.exit, exit);
    QVERIFY2(run.err.contains(summary.toUtf8()), run.err.right(2000).constData());
    if (exit == 2) {
        QVERIFY(run.out.isEmpty());
        QVERIFY(!QFileInfo::exists(dir));
        return;
    }
    QCOMPARE(run.err.count("] line "), run.objects.size() - 1); // each merchant once
    // JSON Lines: every line one object, the last the summary.
    for (const QByteArray& line : run.out.trimmed().split('\n'))
        QVERIFY2(QJsonDocument::fromJson(line).isObject(), line.constData());
    const QJsonObject last = run.objects.last().value("summary").toObject();
    QCOMPARE(last.value("skipped").toInt(), skipped);
    QCOMPARE(last.value("exit_status").toInt(), exit);
    QCOMPARE(SystemFixture::modeOf(dir), 0700);
    if (csv.contains('\xC9')) {
        const QJsonObject o = run.objects.first();
        QCOMPARE(o.value("mch_id").toString(), id);
        QVERIFY(o.value("message").toString().contains("iconv -f GBK -t UTF-8"));
    }
}

// A child that works past its time limit is stopped and its merchant failed.
void TestCli::batchChildTimeLimit()
{
    // The platform answers after the exchange's 5 s: without the limit the merchant would end
    // "manual".
    SimulatorProcess slow(kSimProgram, kSimState);
    QVERIFY(slow.start({QStringLiteral("--delay-ms"), QStringLiteral("8000")}));
    QTemporaryDir tmp;
    const QByteArray csv = newMchId().toUtf8() + ",Slow Shop\n";
    qputenv("ORVELCERT_CHILD_LIMIT_MS", "300");
    auto restore = qScopeGuard([] { qunsetenv("ORVELCERT_CHILD_LIMIT_MS"); });
    const Run run = orvelcert({"batch", "--file", "-", "--dir", tmp.path(), "--json"}, slow.host, &csv);
    QCOMPARE(run.exit, 1);
    QCOMPARE(run.objects.size(), 2);
    QCOMPARE(run.objects.first().value("status").toString(), QStringLiteral("failed"));
    QVERIFY2(run.objects.first().value("message").toString().contains("time limit of 0.3 s"), run.out.constData());
    QCOMPARE(QDir(tmp.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
}

// Children the system will not start: each such merchant fails with the cause, the batch ends,
// and no signal reaches a process it did not start. The batch runs with a low limit on open
// files (which binds root too, unlike the process limit), from so low that no child gets its
// pipes, through the limits where Qt 5 reports a child that was never made as running with the
// id -1, up to the first limit where a child starts. Each run gets SIGTERM while its started
// children wait for a slow platform; a canary of the same user must survive it. In a PID
// namespace where the system allows one, so that a fault kills nothing outside it.
void TestCli::batchChildrenCannotStart()
{
    if (SystemFixture::posixOnlyMissing())
        QSKIP(SystemFixture::posixOnlyMissing()); // a shell's ulimit, signals
    SimulatorProcess slow(kSimProgram, kSimState);
    QVERIFY(slow.start({QStringLiteral("--delay-ms"), QStringLiteral("3000")}));
    QTemporaryDir tmp;
    QByteArray csv;
    for (int i = 0; i < 4; ++i)
        csv += newMchId().toUtf8() + ",Limited Shop\n";
    QVERIFY(writeFile(tmp.filePath("m.csv"), csv));
    QProcess probe;
    probe.start(QStringLiteral("unshare"), {"-p", "-f", "--kill-child", "true"});
    const bool namespaced
        = probe.waitForFinished(10000) && probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0;
    qInfo("in a PID namespace: %s", namespaced ? "yes" : "no");
    // $1: the limit. The test's "go" on standard input sends the SIGTERM.
    const QString script = QStringLiteral(
        "sleep 600 & canary=$!\n"
        "(ulimit -n \"$1\" && exec \"$0\" batch --file \"$2\" --dir \"$3\" --jobs 2 --json) & batch=$!\n"
        "read go\n"
        "kill -TERM $batch 2>/dev/null\n"
        "wait $batch; echo \"batch exit $?\" >&2\n"
        "kill -0 $canary && echo 'canary alive' >&2\n"
        "kill $canary\n");

    bool someFailed = false;
    bool someStarted = false;
    for (int limit = 8; limit <= 40 && !someStarted; ++limit) {
        const QString dir = tmp.filePath(QStringLiteral("out%1").arg(limit));
        QVERIFY(QDir().mkpath(dir));
        QStringList args {QStringLiteral("-c"), script, kProgram, QString::number(limit), tmp.filePath("m.csv"), dir};
        args.prepend(QStringLiteral("sh"));
        if (namespaced)
            args = QStringList {"-p", "-f", "--kill-child"} + args;
        auto* p = new QProcess;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("ORVEL_PLATFORM_HOST"), slow.host);
        p->setProcessEnvironment(env);
        p->start(namespaced ? QStringLiteral("unshare") : args.takeFirst(), args);
        auto cleanup = qScopeGuard([p] {
            p->kill();
            p->waitForFinished();
            delete p;
        });
        QVERIFY(p->waitForStarted());
        QElapsedTimer timer;
        timer.start();
        // The stop once the first merchant is through (a failed start comes at once), or the
        // batch has ended.
        QByteArray err;
        while (!err.contains("[1/4]") && !err.contains("orvelcert: ") && p->waitForReadyRead(60000))
            err += p->readAllStandardError();
        p->write("go\n");
        QVERIFY2(p->waitForFinished(60000), err.constData());
        err += p->readAllStandardError();
        const qint64 ms = timer.elapsed();
        const QList<QJsonObject> objects = jsonLines(p->readAllStandardOutput());
        qInfo("limit %d: %lld ms", limit, ms);
        QVERIFY2(err.contains("canary alive"), err.constData());
        // Too few for the batch itself to read its list (more so under the sanitizers).
        if (err.contains("batch exit 2\n") && err.contains("m.csv: cannot be read") && objects.isEmpty())
            continue;
        QVERIFY2(err.contains("batch exit 130") || err.contains("batch exit 1\n"), err.constData());
        QVERIFY2(!objects.isEmpty() && objects.last().contains("summary"), err.constData());
        // Each merchant once, a failed start with its cause.
        QCOMPARE(objects.size(), 5);
        for (const QJsonObject& o : objects.mid(0, 4)) {
            const QString message = o.value("message").toString();
            if (message.contains("could not be started")) {
                someFailed = true;
                QCOMPARE(o.value("status").toString(), QStringLiteral("failed"));
                if (message.contains("no process id"))
                    qInfo("limit %d: a child reported running without a process id", limit);
            } else {
                someStarted = true;
            }
        }
    }
    QVERIFY(someFailed);
    QVERIFY(someStarted);
}

// A request whose download fails: the cause named at once (no 5 s wait), the request string
// printed, exit status 3. Only a server that does not answer waits for the 5 s bound.
void TestCli::networkFailures_data()
{
    QTest::addColumn<QStringList>("simArgs"); // empty: nothing listens
    QTest::addColumn<QString>("cause");
    QTest::addColumn<QString>("kind"); // the JSON's cause
    QTest::addColumn<bool>("slow");
    QTest::newRow("nothing listening") << QStringList() << "Connection refused"
                                       << "refused" << false;
    QTest::newRow("TLS, another CA") << QStringList {"--state-dir", "{otherca}"} << "TLS: "
                                     << "tls" << false;
    QTest::newRow("TLS, another host name")
        << QStringList {"--server-names", "DNS:other.example"} << "host name did not match"
        << "tls" << false;
    QTest::newRow("HTTP 500") << QStringList {"--fault", "http-error"} << "HTTP status 500"
                              << "http" << false;
    QTest::newRow("not JSON") << QStringList {"--fault", "not-json"} << "not a JSON object"
                              << "reply" << false;
    QTest::newRow("slow server") << QStringList {"--delay-ms", "7000"} << "no reply from {url} in time"
                                 << "timeout" << true;
}

void TestCli::networkFailures()
{
    QFETCH(QStringList, simArgs);
    QFETCH(QString, cause);
    QFETCH(QString, kind);
    QFETCH(bool, slow);
    QTemporaryDir tmp;
    for (QString& a : simArgs)
        a.replace("{otherca}", tmp.filePath("otherca"));
    SimulatorProcess server(kSimProgram, kSimState);
    QString host = QStringLiteral("127.0.0.1:%1").arg(freePort());
    if (!simArgs.isEmpty()) {
        QVERIFY(server.start(simArgs));
        host = server.host;
    }
    // The key first, so that the time measured is the exchange's, not the key's making.
    const QString id = newMchId();
    QCOMPARE(orvelcert({"csr", "--mch-id", id, "--name", "Net Shop"}).exit, 0);
    QElapsedTimer timer;
    timer.start();
    const Run run = orvelcert(
        {"request", "--mch-id", id, "--name", "Net Shop", "--dir", tmp.path(), "--verbose", "--json"}, host);
    const qint64 ms = timer.elapsed();
    qInfo("%s: %lld ms", QTest::currentDataTag(), ms);
    QVERIFY2(run.exit == 3, run.err.right(2000).constData());
    // The message names the server asked, and the JSON the kind of failure.
    const QString url = QStringLiteral("https://") + host;
    cause.replace("{url}", url);
    QVERIFY2(run.err.contains(cause.toUtf8()), run.err.constData());
    QCOMPARE(run.objects.size(), 1);
    const QJsonObject o = run.objects.first();
    QCOMPARE(o.value("status").toString(), QStringLiteral("manual"));
    QCOMPARE(o.value("cause").toString(), kind);
    QVERIFY2(o.value("message").toString().contains(url), qPrintable(o.value("message").toString()));
    QVERIFY(o.value("csr").toString().startsWith("-----BEGIN CERTIFICATE REQUEST-----"));
    // --verbose shows the log's line of a failed exchange once (not again as a warning); a reply
    // that came is no failure of the exchange.
    QCOMPARE(run.err.count("download request to " + url.toUtf8()), kind == QLatin1String("reply") ? 0 : 1);
#if defined(__SANITIZE_ADDRESS__)
    const qint64 fast = 4500; // the sanitizers slow the start of every process
#else
    const qint64 fast = 1500;
#endif
    if (slow)
        QVERIFY2(ms >= 4900, qPrintable(QString::number(ms)));
    else
        QVERIFY2(ms < fast, qPrintable(QString::number(ms)));
    QVERIFY(hasRecord(id, "Net Shop"));
}

void TestCli::importAgainAndUnderAnotherName()
{
    QTemporaryDir dir;
    const QString id = newMchId();
    const Run csr = orvelcert({"csr", "--mch-id", id, "--name", "Kept Name"});
    QCOMPARE(csr.exit, 0);
    QVERIFY(writeFile(dir.filePath("cert.pem"), issueWithSimulatorCa(csr.out)));
    const QStringList import {
        "import", "--mch-id", id, "--dir", dir.filePath("out"), "--cert", dir.filePath("cert.pem"), "--json", "--name"};
    // Another name: the name whose key is kept is named.
    const Run other = orvelcert(import + QStringList {"Other Name"});
    QCOMPARE(other.exit, 1);
    QCOMPARE(other.objects.first().value("code").toInt(), 30022);
    QVERIFY2(other.objects.first().value("message").toString().contains("--name \"Kept Name\""), other.err.constData());
    const Run first = orvelcert(import + QStringList {"Kept Name"});
    QCOMPARE(first.exit, 0);
    const QString archive = first.objects.first().value("archive").toString();
    QVERIFY(QFileInfo(archive).isFile());
    // The same again: the archive exists, nothing is written.
    const QStringList before = snapshot(dir.path());
    const Run again = orvelcert(import + QStringList {"Kept Name"});
    QCOMPARE(again.exit, 0);
    QCOMPARE(again.objects.first().value("status").toString(), QStringLiteral("done"));
    QCOMPARE(again.objects.first().value("archive").toString(), archive);
    QVERIFY(again.objects.first().value("message").toString().contains("already imported"));
    QCOMPARE(snapshot(dir.path()), before);
    // In text mode too, unless only errors are asked for.
    QStringList text = import;
    text.removeAll("--json");
    const Run said = orvelcert(text + QStringList {"Kept Name"});
    QCOMPARE(said.exit, 0);
    QCOMPARE(said.out.trimmed(), archive.toUtf8());
    QVERIFY2(said.err.contains("already imported"), said.err.constData());
    const Run quiet = orvelcert(text + QStringList {"Kept Name", "-q"});
    QCOMPARE(quiet.exit, 0);
    QCOMPARE(quiet.err, QByteArray());
}

// Each row: archives to make in a directory, the check's options, the exit status and each
// archive's status ("-": not listed). An archive is "kind" or "kind|merchant|name tail": archives
// with the same merchant letter share a merchant ID; the tail ("20260101_cert-1") gives the date
// and number of the name. Kinds: ok (365 days left), soon (10), expired, damaged (cut in half),
// mismatch (key of another certificate), not-yet (valid from tomorrow), two-cn, foreign-ca,
// mac-iterations and key-iterations (2^31-1 for the PKCS#12 MAC, for its key's encryption),
// bomb (3,000 central directory records on one deflated MiB), small-claims (the four names on
// that MiB, each claiming 1000 bytes), fifo, fifo-link (a link to a FIFO), dev-null-link, device (/dev/null as the
// path), and names or texts with escape sequences (esc-name, esc-cn, esc-entry) or not UTF-8 (not-utf8, expired). Every
// run ends within a bound of time and of memory, and writes no control character.
void TestCli::check_data()
{
    QTest::addColumn<QStringList>("archives");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("exit");
    QTest::addColumn<QStringList>("statuses");
    QTest::addColumn<QString>("problem"); // in the JSON output, when given
    using L = QStringList;
    QTest::newRow("whole") << L {"ok"} << L() << 0 << L {"ok"} << QString("");
    QTest::newRow("damaged zip") << L {"damaged"} << L() << 4 << L {"damaged"} << QString("");
    QTest::newRow("key of another certificate")
        << L {"mismatch"} << L() << 4 << L {"damaged"} << QString("the key does not match");
    QTest::newRow("expired") << L {"expired"} << L() << 4 << L {"expired"} << QString("");
    QTest::newRow("10 days left, --days 30") << L {"soon"} << L {"--days", "30"} << 1 << L {"expiring"} << QString("");
    QTest::newRow("10 days left, --days 5") << L {"soon"} << L {"--days", "5"} << 0 << L {"ok"} << QString("");
    QTest::newRow("a directory of several")
        << L {"ok", "soon", "expired"} << L() << 4 << L {"ok", "expiring", "expired"} << QString("");
    QTest::newRow("bad --days") << L {"ok"} << L {"--days", "x"} << 2 << L() << QString("");
    // What import refuses is not ok either.
    QTest::newRow("not valid yet") << L {"not-yet"} << L() << 4 << L {"damaged"} << QString("valid only from");
    QTest::newRow("two CNs") << L {"two-cn"} << L() << 4 << L {"damaged"} << QString("no single common name");
    QTest::newRow("foreign CA") << L {"foreign-ca"} << L() << 4 << L {"damaged"}
                                << QString("not issued by the platform's CA");
    // Hostile archives: refused fast, with small memory, without blocking.
    QTest::newRow("MAC iterations 2^31-1")
        << L {"mac-iterations", "ok"} << L() << 4 << L {"damaged", "ok"} << QString("beyond 20480 for its MAC");
    QTest::newRow("key encryption iterations 2^31-1")
        << L {"key-iterations", "ok"} << L() << 4 << L {"damaged", "ok"} << QString("iteration count beyond 20480");
    QTest::newRow("zip bomb") << L {"bomb", "ok"} << L() << 4 << L {"damaged", "ok"} << QString("3000 entries");
    QTest::newRow("sizes understated") << L {"small-claims"} << L() << 4 << L {"damaged"} << QString("");
    QTest::newRow("FIFO") << L {"fifo", "ok"} << L() << 4 << L {"damaged", "ok"} << QString("a FIFO");
    QTest::newRow("link to a FIFO") << L {"fifo-link", "ok"} << L() << 4 << L {"damaged", "ok"}
                                    << QString("a symbolic link");
    QTest::newRow("link to /dev/null") << L {"dev-null-link"} << L() << 4 << L {"damaged"}
                                       << QString("a symbolic link");
    QTest::newRow("device") << L {"device"} << L() << 4 << L {"damaged"} << QString("a device");
    QTest::newRow("escape sequence in the file name") << L {"esc-name"} << L() << 0 << L {"ok"} << QString("");
    QTest::newRow("escape sequence in the CN")
        << L {"esc-cn"} << L() << 4 << L {"damaged"} << QString("its certificate %1\\\\x1b]0;pwned\\\\x07\\\\x1b[2J");
    QTest::newRow("escape sequence in an entry name")
        << L {"esc-entry"} << L() << 4 << L {"damaged"} << QString("\\\\x1b]0;pwned\\\\x07\\\\x1b[2J is far too large");
    QTest::newRow("name not UTF-8, expired") << L {"not-utf8", "ok"} << L() << 4 << L {"expired", "ok"} << QString("");
}

void TestCli::check()
{
    QFETCH(QStringList, archives);
    QFETCH(QStringList, options);
    QFETCH(int, exit);
    QFETCH(QStringList, statuses);
    QFETCH(QString, problem);
    for (const QString& archive : archives) {
        const QString kind = archive.section('|', 0, 0);
        if (QStringList {"fifo", "fifo-link", "dev-null-link", "device"}.contains(kind)
            && SystemFixture::posixOnlyMissing())
            QSKIP(SystemFixture::posixOnlyMissing());
        if ((kind == "esc-name" || kind == "not-utf8") && SystemFixture::rawNamesMissing())
            QSKIP(SystemFixture::rawNamesMissing());
    }
    static const PKeyPtr key(EVP_RSA_gen(2048));
    static const PKeyPtr otherKey(EVP_RSA_gen(2048));
    QTemporaryDir tmp;
    const QString dir = tmp.filePath("certs");
    QVERIFY(QDir().mkpath(dir));
    const QByteArray nativeDir = QFile::encodeName(dir);
    // Names that are not UTF-8 are out of QTemporaryDir's reach (Qt's iterator drops them).
    struct RawNames
    {
        ~RawNames()
        {
            for (const QByteArray& p : paths)
                std::remove(p.constData());
        }
        QList<QByteArray> paths;
    } rawNames;
    QStringList paths {dir};
    QMap<QString, QString> ids; // merchant letter -> ID
    QMap<QString, QString> expected; // archive as the JSON shows it -> status
    for (int i = 0; i < archives.size(); ++i) {
        const QStringList parts = archives.at(i).split('|');
        const QString kind = parts.at(0);
        ArchiveFixture fixture;
        fixture.id = parts.size() > 1 ? ids.value(parts.at(1)) : newMchId();
        if (i == 0 && parts.size() == 1)
            ids.insert("first", fixture.id);
        if (fixture.id.isEmpty())
            fixture.id = ids[parts.at(1)] = newMchId();
        fixture.name
            = (fixture.id + '_' + (parts.size() > 2 ? parts.at(2) : QStringLiteral("20261201_cert")) + ".zip").toUtf8();
        fixture.certKey = fixture.keyInside = key.get();
        fixture.days = kind == "expired" || kind == "not-utf8" ? -3 : kind == "soon" ? 10 : 365;
        if (kind == "mismatch")
            fixture.keyInside = otherKey.get();
        else if (kind == "not-yet")
            fixture.startSeconds = 24 * 3600L;
        else if (kind == "two-cn")
            fixture.extraCn = "1900000109";
        else if (kind == "foreign-ca")
            fixture.foreignCa = true;
        else if (kind == "mac-iterations")
            fixture.hugeMacIterations = true;
        else if (kind == "key-iterations")
            fixture.hugeKeyIterations = true;
        else if (kind == "esc-name")
            fixture.name = (fixture.id + "_20261201_cert\x1b]0;pwned\x07\x1b[2J.zip").toUtf8();
        else if (kind == "esc-cn")
            fixture.cnOverride = (fixture.id + "\x1b]0;pwned\x07\x1b[2J").toUtf8();
        else if (kind == "esc-entry")
            fixture.replaceReadme = {{"\x1b]0;pwned\x07\x1b[2J", QByteArray(100 * 1024, 'x')}};
        else if (kind == "not-utf8")
            fixture.name = (fixture.id + "_20261201_cert").toUtf8() + "\xff\xfe.zip";
        const QByteArray path = nativeDir + '/' + fixture.name;
        if (!SafeText::isValidUtf8(fixture.name))
            rawNames.paths.append(path);
        if (kind == "bomb" || kind == "small-claims") {
            const QByteArray bomb = kind == "bomb"
                ? zipBomb(3000, 1024 * 1024)
                : zipBomb(4, 1000, {"apiclient_cert.p12", "apiclient_cert.pem", "apiclient_key.pem", "README.txt"});
            QVERIFY(writeFile(QFile::decodeName(path), bomb));
        } else if (kind == "fifo") {
            QVERIFY(SystemFixture::makeFifo(QFile::decodeName(path)));
        } else if (kind == "fifo-link") {
            QVERIFY(SystemFixture::makeFifo(dir + "/fifo"));
            QVERIFY(SystemFixture::makeLink("fifo", QFile::decodeName(path)));
        } else if (kind == "dev-null-link") {
            QVERIFY(SystemFixture::makeLink("/dev/null", QFile::decodeName(path)));
        } else if (kind == "device") {
            paths = QStringList {"/dev/null"};
            expected.insert("/dev/null", statuses.value(i));
            continue;
        } else {
            QVERIFY(!writeArchive(dir, fixture, kSimState).isEmpty());
            if (kind == "damaged") {
                QFile f(QFile::decodeName(path));
                QVERIFY(f.open(QIODevice::ReadWrite));
                QVERIFY(f.resize(f.size() / 2));
            }
        }
        if (statuses.value(i) != "-")
            expected.insert(
                SafeText::escapedBytes(QFile::encodeName(QFileInfo(dir).absoluteFilePath()) + '/' + fixture.name),
                statuses.value(i));
    }
    QVERIFY(writeFile(QDir(dir).filePath("notes.zip"), "not one of ours")); // not an archive name: left out
    const QString state = home.filePath(QStringLiteral("state"));
    const QStringList before = snapshot(dir) + snapshot(state);
    for (const bool json : {true, false}) {
        SystemFixture::ChildrenUsage usageBefore;
        const bool measured = SystemFixture::childrenUsage(usageBefore);
        const Run run
            = orvelcert(QStringList {"check"} + options + paths + (json ? QStringList {"--json"} : QStringList()));
        // Generous bounds, on the processor time the run used (a busy machine stretches the time
        // on the clock, not this): the unbounded reader took minutes and gigabytes on these
        // archives. A run that blocks is ended by the wait's limit, and fails on its exit status.
        SystemFixture::ChildrenUsage usageAfter;
        if (measured) {
            QVERIFY(SystemFixture::childrenUsage(usageAfter));
            const qint64 cpuMs = usageAfter.cpuMs - usageBefore.cpuMs;
            QVERIFY2(cpuMs < 10000, qPrintable(QString::number(cpuMs)));
            QVERIFY2(usageAfter.peakKiB < 1024 * 1024, qPrintable(QString::number(usageAfter.peakKiB)));
        }
        QCOMPARE(run.exit, exit);
        QVERIFY2(!run.out.contains('\x1b') && !run.out.contains('\x07') && !run.out.contains("\\u001b"),
                 run.out.constData());
        QCOMPARE(snapshot(dir) + snapshot(state), before);
        if (statuses.isEmpty())
            continue;
        if (!json) {
            // The text form names each archive listed on a line of its own.
            QCOMPARE(run.out.count('\n'), expected.size());
            continue;
        }
        // %1: the merchant ID of the first archive.
        const QString shown = problem.contains("%1") ? problem.arg(ids.value("first")) : problem;
        QVERIFY2(run.out.contains(shown.toUtf8()), run.out.constData());
        QCOMPARE(run.objects.size(), expected.size());
        for (const QJsonObject& o : run.objects) {
            const QString archive = o.value("archive").toString();
            QVERIFY2(expected.contains(archive), qPrintable(archive));
            QVERIFY2(o.value("status").toString() == expected.value(archive), QJsonDocument(o).toJson().constData());
            if (o.value("status").toString() != "damaged") {
                QVERIFY(o.value("days_left").isDouble());
                QVERIFY(QDateTime::fromString(o.value("not_after").toString(), Qt::ISODate).isValid());
            }
        }
    }
}

// The command line as a whole: options of every command anywhere on the line, help of help, unknown
// options shown as typed, a near command suggested, unreadable inputs refused (2), -q quiet. Each
// row: arguments ({id}, {tmp}, {file}, {csv}), the exit status, a text standard output and one
// standard error must hold, one standard error must not hold ("" for none; "*" for an empty one).
void TestCli::commandLine_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exit");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");
    QTest::addColumn<QString>("notErr");

    const QStringList csr {"csr", "--mch-id", "{id}", "--name", "Line Shop"};
    QTest::newRow("check --verbose") << QStringList {"check", "--verbose", "{tmp}/none"} << 2 << ""
                                     << "{tmp}/none: no such file"
                                     << "Unknown option";
    QTest::newRow("check -q") << QStringList {"check", "{tmp}/none", "-q"} << 2 << ""
                              << "{tmp}/none: no such file"
                              << "Unknown option";
    QTest::newRow("--json before check") << QStringList {"--json", "check", "{tmp}/none"} << 2 << ""
                                         << "{tmp}/none: no such file"
                                         << "unknown command";
    QTest::newRow("--help before help") << QStringList {"--help", "help"} << 0 << "Usage: orvelcert <command>"
                                        << ""
                                        << "*";
    QTest::newRow("--verbose before the command")
        << (QStringList {"--verbose"} + csr) << 0 << "BEGIN CERTIFICATE REQUEST"
        << "CertFlow::prepareRequest"
        << "";
    QTest::newRow("--json before, -q after")
        << (QStringList {"--json"} + csr + QStringList {"-q"}) << 0 << "\"status\":\"done\""
        << ""
        << "*";
    QTest::newRow("a value that looks like -q")
        << QStringList {"csr", "--mch-id", "{id}", "--name", "-q"} << 0 << "BEGIN CERTIFICATE REQUEST"
        << ""
        << "";
    QTest::newRow("--verbose with --quiet") << (csr + QStringList {"--verbose", "--quiet"}) << 2 << ""
                                            << "do not go together"
                                            << "";
    QTest::newRow("help --help") << QStringList {"help", "--help"} << 0 << "Usage: orvelcert <command>"
                                 << ""
                                 << "*";
    QTest::newRow("help request --verbose")
        << QStringList {"help", "request", "--verbose"} << 0 << "orvelcert request --mch-id ID"
        << ""
        << "*";
    QTest::newRow("unknown short option") << (csr + QStringList {"-x"}) << 2 << ""
                                          << "Unknown option '-x'"
                                          << "";
    QTest::newRow("unknown option with a value") << (csr + QStringList {"--dirr=/tmp"}) << 2 << ""
                                                 << "Unknown option '--dirr'"
                                                 << "";
    QTest::newRow("near command") << QStringList {"reqest"} << 2 << ""
                                  << "did you mean 'request'?"
                                  << "";
    QTest::newRow("near command, swapped letters") << QStringList {"imoprt"} << 2 << ""
                                                   << "did you mean 'import'?"
                                                   << "";
    QTest::newRow("help, near command") << QStringList {"help", "chek"} << 2 << ""
                                        << "did you mean 'check'?"
                                        << "";
    QTest::newRow("far from every command") << QStringList {"fetch"} << 2 << ""
                                            << "unknown command: fetch"
                                            << "did you mean";
    QTest::newRow("unreadable --cert") << QStringList {"import", "--mch-id", "{id}",   "--name",         "Line Shop",
                                                       "--dir",  "{tmp}",    "--cert", "{file}/cert.pem"}
                                       << 2 << ""
                                       << "cannot be read"
                                       << "";
    QTest::newRow("unreadable --file") << QStringList {"batch", "--file", "{file}/list.csv", "--dir", "{tmp}"} << 2
                                       << ""
                                       << "list.csv"
                                       << "";
    QTest::newRow("batch -q: no progress, no summary")
        << QStringList {"batch", "--file", "{csv}", "--dir", "{tmp}", "-q"} << 0 << ""
        << ""
        << "*";
}

void TestCli::commandLine()
{
    QFETCH(QStringList, args);
    QFETCH(int, exit);
    QFETCH(QString, out);
    QFETCH(QString, err);
    QFETCH(QString, notErr);
    QTemporaryDir tmp;
    // One merchant for every row: its key is made once and then reused (until batch writes its
    // archive).
    if (lineId.isEmpty())
        lineId = newMchId();
    const QString id = lineId;
    QVERIFY(writeFile(tmp.filePath("file"), "a plain file\n"));
    QVERIFY(writeFile(tmp.filePath("list.csv"), id.toUtf8() + ",Line Shop\n"));
    const auto fill = [&](QString text) {
        return text.replace("{id}", id)
            .replace("{tmp}", tmp.path())
            .replace("{file}", tmp.filePath("file"))
            .replace("{csv}", tmp.filePath("list.csv"));
    };
    for (QString& a : args)
        a = fill(a);
    const Run run = orvelcert(args);
    QVERIFY2(run.exit == exit, run.err.constData());
    QVERIFY2(QString::fromUtf8(run.out).contains(fill(out)), run.out.constData());
    QVERIFY2(QString::fromUtf8(run.err).contains(fill(err)), run.err.constData());
    if (notErr == QLatin1String("*"))
        QVERIFY2(run.err.isEmpty(), run.err.constData());
    else if (!notErr.isEmpty())
        QVERIFY2(!run.err.contains(notErr.toUtf8()), run.err.constData());
}

QTEST_GUILESS_MAIN(TestCli)
#include "TestCli.moc"
