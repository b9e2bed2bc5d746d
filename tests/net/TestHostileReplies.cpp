// Replies no platform would send: each is cut off (or runs into the time-out) and ends as a
// failed exchange, and the process's memory stays flat meanwhile. The server speaks TLS under
// the CA the build trusts, so the replies really reach the network worker.
#include "NetTestSupport.h"

#include "common/SystemFixture.h"
#include "net/DownloadExchange.h"
#include "net/HXNetWorker.h"
#include "net/Reports.h"
#include "tools/platform-sim/PlatformSimulator.h"

#include <QDir>
#include <QFile>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <functional>
#include <zlib.h>

namespace {

long peakRssKiB()
{
    return SystemFixture::peakMemoryKiB();
}

// A gzip stream of n zero bytes (about a thousandth of n).
QByteArray gzipOfZeros(qint64 n)
{
    z_stream zs {};
    deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
    const QByteArray zeros(1 << 20, '\0');
    QByteArray out;
    char buffer[1 << 16];
    for (qint64 left = n; left >= 0; left -= zeros.size()) {
        const bool last = left <= zeros.size();
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.constData()));
        zs.avail_in = static_cast<uInt>(qMin<qint64>(left, zeros.size()));
        do {
            zs.next_out = reinterpret_cast<Bytef*>(buffer);
            zs.avail_out = sizeof buffer;
            deflate(&zs, last ? Z_FINISH : Z_NO_FLUSH);
            out.append(buffer, static_cast<int>(sizeof buffer - zs.avail_out));
        } while (zs.avail_out == 0);
        if (last)
            break;
    }
    deflateEnd(&zs);
    return out;
}

// One TLS connection at a time, answered with a fixed head and then a body that a generator
// hands out piece by piece, as fast as the client takes it or one piece per interval.
class HostileServer : public QTcpServer
{
public:
    QByteArray head;
    std::function<QByteArray(qint64 sent)> next; // an empty piece ends the body (and the connection)
    int intervalMs = 0;
    qint64 sentTotal = 0;

    HostileServer(const QSslCertificate& cert, const QSslKey& key)
        : cert(cert)
        , key(key)
    {
    }

protected:
    void incomingConnection(qintptr handle) override
    {
        auto* socket = new QSslSocket(this);
        socket->setSocketDescriptor(handle);
        socket->setLocalCertificate(cert);
        socket->setPrivateKey(key);
        auto* pump = new QTimer(socket);
        connect(socket, &QSslSocket::readyRead, socket, [this, socket, pump] {
            request += socket->readAll();
            const int end = request.indexOf("\r\n\r\n");
            if (end < 0 || pump->isActive())
                return;
            socket->write(head);
            pump->start(intervalMs);
        });
        connect(pump, &QTimer::timeout, socket, [this, socket, pump] {
            // Never more than a little waiting to go out: the server's memory is not the client's.
            if (socket->bytesToWrite() + socket->encryptedBytesToWrite() > 256 * 1024)
                return;
            const QByteArray piece = next(sentTotal);
            if (piece.isEmpty()) {
                pump->stop();
                socket->disconnectFromHost();
                return;
            }
            sentTotal += piece.size();
            socket->write(piece);
        });
        connect(socket, &QSslSocket::disconnected, socket, [pump] { pump->stop(); });
        socket->startServerEncryption();
    }

private:
    QSslCertificate cert;
    QSslKey key;
    QByteArray request;
};

QByteArray chunk(const QByteArray& data)
{
    return QByteArray::number(data.size(), 16) + "\r\n" + data + "\r\n";
}

} // namespace

class TestHostileReplies : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void hostileRepliesEndAsFailedExchanges();

private:
    QTemporaryDir state;
    QSslCertificate serverCert;
    QSslKey serverKey;
};

void TestHostileReplies::initTestCase()
{
    // The build's test CA, with a server certificate of this run under it.
    QVERIFY(state.isValid());
    for (const char* name : {"ca.pem", "ca-key.pem"})
        QVERIFY(QFile::copy(QDir(QStringLiteral(ORVEL_TEST_CA_DIR)).filePath(name), state.filePath(name)));
    PlatformSimulator sim;
    QVERIFY(sim.initState(state.path()));
    serverCert = QSslCertificate::fromPath(state.filePath("server.pem")).value(0);
    QFile keyFile(state.filePath("server-key.pem"));
    QVERIFY(keyFile.open(QIODevice::ReadOnly));
    serverKey = QSslKey(keyFile.readAll(), QSsl::Ec);
    QVERIFY(!serverCert.isNull());
    QVERIFY(!serverKey.isNull());
}

void TestHostileReplies::hostileRepliesEndAsFailedExchanges()
{
    const QByteArray piece(64 * 1024, 'x');
    const qint64 tenMb = 10 * 1024 * 1024;
    const QByteArray bomb = gzipOfZeros(qint64(48) * 1024 * 1024); // 48 MiB inflated, under 64 KiB sent
    const QByteArray ok = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
    struct Case
    {
        const char* name;
        QByteArray head;
        std::function<QByteArray(qint64)> next;
        int intervalMs;
    };
    const QList<Case> cases {
        {"endless chunked body", ok + "Transfer-Encoding: chunked\r\n\r\n",
         // Bounded all the same: a test server stops by itself.
         [&](qint64 sent) { return sent < qint64(4096) * 1024 * 1024 ? chunk(piece) : QByteArray(); }, 0},
        {"10 MB body, length announced", ok + "Content-Length: " + QByteArray::number(tenMb) + "\r\n\r\n",
         [&](qint64 sent) { return sent < tenMb ? piece : QByteArray(); }, 0},
        {"10 MB body, length not announced", ok + "Connection: close\r\n\r\n",
         [&](qint64 sent) { return sent < tenMb ? piece : QByteArray(); }, 0},
        {"one byte past the bound, length not announced", ok + "Connection: close\r\n\r\n",
         [&](qint64 sent) { return sent == 0 ? QByteArray(int(HXNetWorker::kMaxReplyBytes) + 1, '{') : QByteArray(); },
         0},
        {"gzip bomb", ok + "Content-Encoding: gzip\r\nContent-Length: " + QByteArray::number(bomb.size()) + "\r\n\r\n",
         [&](qint64 sent) { return sent == 0 ? bomb : QByteArray(); }, 0},
        {"slow drip past the time-out", ok + "Content-Length: 100\r\n\r\n",
         [](qint64 sent) { return sent < 100 ? QByteArray("{") : QByteArray(); }, 200},
    };

    const TestMerchant merchant("1230000001");
    const QByteArray body = DownloadExchange::buildBody(merchant.mchId, merchant.csr, merchant.sign);
    std::vector<std::unique_ptr<HostileServer>> servers;
    std::vector<std::unique_ptr<RecordingWindow>> windows;
    const long rssBefore = peakRssKiB();
    for (const Case& c : cases) {
        servers.push_back(std::make_unique<HostileServer>(serverCert, serverKey));
        HostileServer& server = *servers.back();
        server.head = c.head;
        server.next = c.next;
        server.intervalMs = c.intervalMs;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        windows.push_back(std::make_unique<RecordingWindow>());
        Reports::setPlatformHost(QStringLiteral("127.0.0.1:%1").arg(server.serverPort()));
        windows.back()->markSent();
        HXNetWorker::instance()->post(Reports::downloadUrl(), body, windows.back().get());
    }
    for (size_t i = 0; i < windows.size(); ++i) {
        RecordingWindow& window = *windows[i];
        QTRY_COMPARE_WITH_TIMEOUT(window.timeouts, 1, 15000);
        const char* name = cases.at(static_cast<int>(i)).name;
        QVERIFY2(window.replies.isEmpty(), name);
        // The time-out ends every exchange, however the server goes on (the margin: a loaded or
        // instrumented build, whose event loop this test's own servers keep busy).
        QVERIFY2(window.timeoutAfterMs < HXNetWorker::kReplyTimeoutMs + 5000, name);
        qInfo("%s: ended after %lld ms, %lld bytes sent by the server", name, window.timeoutAfterMs,
              servers[i]->sentTotal);
    }
    QTRY_COMPARE(HXNetWorker::instance()->pendingCount(), 0);
    // Peak resident size (getrusage's maxrss) grew by less than this over all of them at once;
    // without the bound, the endless body alone grows the process by gigabytes in 5 s. (The
    // address sanitizer holds freed memory back for a while: more room there.)
#if defined(__SANITIZE_ADDRESS__)
    const long boundKiB = 192 * 1024;
#else
    const long boundKiB = 48 * 1024;
#endif
    const long grownKiB = peakRssKiB() - rssBefore;
    qInfo("peak resident size grew by %ld KiB (bound %ld KiB)", grownKiB, boundKiB);
    QVERIFY2(grownKiB < boundKiB, qPrintable(QString::number(grownKiB)));
    servers.clear();
}

QTEST_MAIN(TestHostileReplies)
#include "TestHostileReplies.moc"
