// One whole certificate download through the network worker against the same POST made
// directly with QNetworkAccessManager. Each iteration of either side does the same work: the
// body built, the POST over real TLS to the in-process platform simulator, the reply read and
// the certificate taken out of it.
//
// Clocks: iterations are counted and reported on wall time (UseRealTime), the time a user waits
// for the download. The CPU column is the whole process (MeasureProcessCPUTime): the simulator
// runs in this process and on this thread, so it includes the server's TLS and its issuing of
// the certificate, on both sides alike. The comparison is about wall time; CPU shows how much
// of it is work rather than waiting.
#include "net/DownloadExchange.h"
#include "net/HXNetWorker.h"
#include "net/PlatformTrust.h"
#include "net/QRequestBase.h"
#include "net/Reports.h"
#include "tools/platform-sim/PlatformSimulator.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <vector>

namespace {

struct Merchant
{
    std::string mchId = "1230000001";
    std::string csr;
    std::string sign;
};
Merchant merchant;

template <auto Free> struct Freer
{
    template <class T> void operator()(T* p) const noexcept { Free(p); }
};

Merchant makeMerchant()
{
    Merchant m;
    std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY_free>> key(EVP_RSA_gen(2048));
    std::unique_ptr<X509_REQ, Freer<X509_REQ_free>> req(X509_REQ_new());
    X509_NAME_add_entry_by_txt(X509_REQ_get_subject_name(req.get()), "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(m.mchId.c_str()), -1, -1, 0);
    X509_REQ_set_pubkey(req.get(), key.get());
    X509_REQ_sign(req.get(), key.get(), EVP_sha256());
    std::unique_ptr<BIO, Freer<BIO_free_all>> bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_X509_REQ(bio.get(), req.get());
    char* data = nullptr;
    const long len = BIO_get_mem_data(bio.get(), &data);
    m.csr.assign(data, static_cast<size_t>(len));

    std::unique_ptr<EVP_MD_CTX, Freer<EVP_MD_CTX_free>> ctx(EVP_MD_CTX_new());
    size_t sigLen = 0;
    EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get());
    EVP_DigestSign(ctx.get(), nullptr, &sigLen, reinterpret_cast<const unsigned char*>(m.csr.data()), m.csr.size());
    QByteArray sig(static_cast<int>(sigLen), '\0');
    EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &sigLen,
                   reinterpret_cast<const unsigned char*>(m.csr.data()), m.csr.size());
    m.sign = sig.left(static_cast<int>(sigLen)).toBase64().toStdString();
    return m;
}

class WaitingWindow : public QRequestBase
{
public:
    QEventLoop loop;
    QByteArray body;
    void handleReply(QByteArray reply) override
    {
        body = reply;
        loop.quit();
    }
    void handleTimeout() override { loop.quit(); }
};

// One download through the network worker: the certificate, or empty.
QString downloadThroughWorker(WaitingWindow& window)
{
    const QByteArray body = DownloadExchange::buildBody(merchant.mchId, merchant.csr, merchant.sign);
    HXNetWorker::instance()->post(Reports::downloadUrl(), body, &window);
    window.loop.exec();
    return DownloadExchange::certificateFromReply(window.body);
}

// The same POST made directly, as Qt makes it by default (the body in a buffer).
QString downloadDirectly(QNetworkAccessManager& manager)
{
    const QByteArray body = DownloadExchange::buildBody(merchant.mchId, merchant.csr, merchant.sign);
    QNetworkRequest request(QUrl(Reports::downloadUrl()));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
    QNetworkReply* reply = manager.post(request, body);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    const QByteArray answer = reply->readAll();
    const bool failed = reply->error() != QNetworkReply::NoError;
    reply->deleteLater();
    return failed ? QString() : DownloadExchange::certificateFromReply(answer);
}

void BM_DownloadThroughWorker(benchmark::State& state)
{
    WaitingWindow window;
    for (auto _ : state) {
        const QString cert = downloadThroughWorker(window);
        if (cert.isEmpty()) {
            state.SkipWithError("no certificate");
            break;
        }
        benchmark::DoNotOptimize(cert);
    }
}

void BM_DownloadDirectQnam(benchmark::State& state)
{
    QNetworkAccessManager manager;
    for (auto _ : state) {
        const QString cert = downloadDirectly(manager);
        if (cert.isEmpty()) {
            state.SkipWithError("no certificate");
            break;
        }
        benchmark::DoNotOptimize(cert);
    }
}

// One download, timed from the POST to the certificate taken out of the reply.
template <class Download> double timedDownload(Download&& download)
{
    QElapsedTimer timer;
    timer.start();
    const QString cert = download();
    const double ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    return cert.isEmpty() ? -1 : ms;
}

// Every download of a run, one by one: the slowest and how many took over 20 ms. A request whose
// body waits behind Nagle's algorithm for the server's delayed acknowledgement takes 40 ms more.
void reportEachDownload(benchmark::State& state, std::vector<double>& times)
{
    if (times.empty())
        return;
    std::sort(times.begin(), times.end());
    state.counters["median_ms"] = times[times.size() / 2];
    state.counters["p90_ms"] = times[times.size() * 9 / 10];
    state.counters["max_ms"] = times.back();
    state.counters["over_20ms"]
        = static_cast<double>(std::count_if(times.begin(), times.end(), [](double t) { return t > 20; }));
}

// Times every download of the run; download gives the certificate or empty.
template <class Download> void eachDownload(benchmark::State& state, Download&& download)
{
    std::vector<double> times;
    for (auto _ : state) {
        const double ms = timedDownload(download);
        if (ms < 0) {
            state.SkipWithError("no certificate");
            break;
        }
        state.SetIterationTime(ms / 1000);
        times.push_back(ms);
    }
    reportEachDownload(state, times);
}

void BM_EachDownloadThroughWorker(benchmark::State& state)
{
    WaitingWindow window;
    eachDownload(state, [&] { return downloadThroughWorker(window); });
}

// The same POST as Qt makes it by default (the body in a buffer, Nagle's algorithm on).
void BM_EachDownloadDirectQnam(benchmark::State& state)
{
    QNetworkAccessManager manager;
    eachDownload(state, [&] { return downloadDirectly(manager); });
}

BENCHMARK(BM_EachDownloadThroughWorker)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(100);
BENCHMARK(BM_EachDownloadDirectQnam)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(100);

// Repeated, so that the medians and their spread can be compared; the loaded shared machine
// makes single runs wander.
BENCHMARK(BM_DownloadThroughWorker)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->MinTime(0.5)
    ->Repetitions(10)
    ->DisplayAggregatesOnly(true);
BENCHMARK(BM_DownloadDirectQnam)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->MinTime(0.5)
    ->Repetitions(10)
    ->DisplayAggregatesOnly(true);

void dropMessages(QtMsgType, const QMessageLogContext&, const QString&) { }

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    // Both sides format their debug lines; neither pays for terminal output.
    qInstallMessageHandler(dropMessages);
    // ORVEL_BENCH_PLATFORM=host:port: a simulator in a process of its own (tools/bench-downloads.sh),
    // as the programs meet the platform; else one in this process, on this thread.
    const QString external = QString::fromLocal8Bit(qgetenv("ORVEL_BENCH_PLATFORM"));
    PlatformSimulator sim;
    if (external.isEmpty()) {
        if (!sim.start())
            return 1;
        sim.trustInDefaultConfiguration();
        Reports::setPlatformHost(sim.hostAndPort());
    } else {
        // The plain side trusts the build's CA as the worker does.
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.setCaCertificates(config.caCertificates() + PlatformTrust::builtInCaCertificates());
        QSslConfiguration::setDefaultConfiguration(config);
        Reports::setPlatformHost(external);
    }
    merchant = makeMerchant();

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
