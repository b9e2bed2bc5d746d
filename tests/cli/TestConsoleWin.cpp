// orvelcert.exe as a Windows console program: its arguments come from the wide command line, and a
// batch worker stops between its steps when its parent sets its stop event.
#include "cert/OsslPtr.h"
#include "cli/ChildProcess.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <openssl/pem.h>
#include <openssl/x509.h>

namespace {

// Under Wine the build's path is a Linux one, found on drive Z:.
const QString kProgram
    = (QStringLiteral(ORVELCERT_PROGRAM).startsWith(QLatin1Char('/')) ? QStringLiteral("Z:") : QString())
    + QStringLiteral(ORVELCERT_PROGRAM);

// A merchant ID of this run: the record directory is the same for every run on the machine.
QString newMchId()
{
    return QString::number(QRandomGenerator::global()->bounded(10000000u, 99999999u));
}

// The organisational unit of a PEM request's subject (where the merchant name goes), as text.
QString requestUnit(const QByteArray& pem)
{
    BioPtr in(BIO_new_mem_buf(pem.constData(), pem.size()));
    std::unique_ptr<X509_REQ, decltype(&X509_REQ_free)> req(PEM_read_bio_X509_REQ(in.get(), nullptr, nullptr, nullptr),
                                                            &X509_REQ_free);
    if (!req)
        return QString();
    const X509_NAME* subject = X509_REQ_get_subject_name(req.get());
    const int at = X509_NAME_get_index_by_NID(subject, NID_organizationalUnitName, -1);
    if (at < 0)
        return QString();
    unsigned char* text = nullptr;
    const int n = ASN1_STRING_to_UTF8(&text, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, at)));
    if (n < 0)
        return QString();
    const QString unit = QString::fromUtf8(reinterpret_cast<const char*>(text), n);
    OPENSSL_free(text);
    return unit;
}

} // namespace

class TestConsoleWin : public QObject
{
    Q_OBJECT

private slots:
    void wideArguments_data();
    void wideArguments();
    void workerStopsOnItsEvent();
};

void TestConsoleWin::wideArguments_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("valid");
    // Outside every ANSI code page at once: the C runtime's argv has '?' for them.
    QTest::newRow("Chinese and an emoji") << QStringLiteral("茶馆 \U0001F600 Shop") << true;
    // In the ANSI code page 1252, where argv has the byte 0xE9, which is not UTF-8.
    QTest::newRow("accented letter") << QStringLiteral("Café") << true;
    // Quotes and backslashes: the wide command line is split as QProcess (and a shell) quoted it.
    QTest::newRow("quotes and backslashes") << QStringLiteral("Tea \"House\" \\ 2\\") << true;
    // Not text in UTF-16 either.
    QTest::newRow("lone surrogate") << (QStringLiteral("Shop ") + QChar(0xD800)) << false;
}

void TestConsoleWin::wideArguments()
{
    QFETCH(QString, name);
    QFETCH(bool, valid);
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("req.pem"));
    QProcess p;
    p.start(kProgram,
            {QStringLiteral("csr"), QStringLiteral("--mch-id"), newMchId(), QStringLiteral("--name"), name,
             QStringLiteral("--out"), out});
    QVERIFY(p.waitForFinished(60000));
    const QByteArray err = p.readAllStandardError();
    if (!valid) {
        QCOMPARE(p.exitCode(), 2);
        QVERIFY2(err.contains("argument 5 is not valid UTF-8"), err.constData());
        QVERIFY(!QFile::exists(out));
        return;
    }
    QVERIFY2(p.exitCode() == 0, err.constData());
    QFile pem(out);
    QVERIFY(pem.open(QIODevice::ReadOnly));
    QCOMPARE(requestUnit(pem.readAll()), name);
}

void TestConsoleWin::workerStopsOnItsEvent()
{
    // A platform that takes the connection and never answers: the worker waits for it, between
    // its steps, until it is asked to stop.
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
    QList<QTcpSocket*> held;
    connect(&silent, &QTcpServer::newConnection, [&] {
        while (QTcpSocket* s = silent.nextPendingConnection())
            held.append(s);
    });
    QTemporaryDir dir;
    const QString id = newMchId();

    auto* worker = new QProcess;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("ORVEL_PLATFORM_HOST"), QStringLiteral("127.0.0.1:%1").arg(silent.serverPort()));
    worker->setProcessEnvironment(environment);
    ChildProcess::prepareStopRequest(worker);
    worker->start(kProgram,
                  {QStringLiteral("request"), QStringLiteral("--merchant-on-stdin"),
                   QStringLiteral("--dir=") + dir.path(), QStringLiteral("--json")});
    QVERIFY(worker->waitForStarted(30000));
    worker->write(QJsonDocument(QJsonObject {{QStringLiteral("mch_id"), id},
                                             {QStringLiteral("name"), QStringLiteral("Stop Shop")}})
                      .toJson(QJsonDocument::Compact));
    worker->closeWriteChannel();

    // Its download is under way: the key is made and kept.
    QTRY_VERIFY_WITH_TIMEOUT(!held.isEmpty(), 60000);
    QVERIFY(ChildProcess::signal(worker, false));
    // Stopped in the wait: not the manual way (exit 3) that the platform's 5 s would end in.
    QVERIFY(worker->waitForFinished(60000));
    QCOMPARE(worker->exitStatus(), QProcess::NormalExit);
    QCOMPARE(worker->exitCode(), 130);
    const QJsonObject outcome = QJsonDocument::fromJson(worker->readAllStandardOutput().trimmed()).object();
    QCOMPARE(outcome.value(QStringLiteral("status")).toString(), QStringLiteral("interrupted"));
    QVERIFY(outcome.value(QStringLiteral("message")).toString().contains(QStringLiteral("the key is kept")));
    QVERIFY(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
    delete worker;
    qDeleteAll(held);
}

QTEST_GUILESS_MAIN(TestConsoleWin)
#include "TestConsoleWin.moc"
