// The whole online path in-process, from Next on the merchant info page to the result page,
// against the in-process platform simulator: key pair, request, record, signed download over
// TLS, certificate check, PKCS#12, zip archive. Beside it, in the same run, the parts that
// should dominate it: key generation (ours and the plain library call) and the request for a
// new merchant, and the same path for a merchant whose request is already made (no new key).
//
// Every path iteration uses a new merchant ID, so a new key is made; the records go to a
// temporary directory and the windows are deleted between iterations. Run it with stderr
// redirected: the program's log lines go there.
//
// What the figures of the two path benchmarks hold: the time is the wall time of the Next click
// alone (manual time); the CPU column is this thread's CPU time over the same click, with the
// set-up (main window, merchant page, and for "request made before" its key pair and request)
// and the tear-down paused. For a new key the click itself generates the key pair, so key
// generation is inside both figures. The platform simulator runs in this process on this
// thread: its TLS and its issuing of the certificate are inside both figures as well.
#include "FlowBenchSetup.h"
#include "cert/CertManager.h"
#include "cert/OsslPtr.h"
#include "net/DownloadExchange.h"
#include "net/Reports.h"
#include "store/RecordStore.h"
#include "tools/platform-sim/PlatformSimulator.h"
#include "ui/OrvelDialogApplyCertInfo.h"
#include "ui/OrvelDialogImportCertResult.h"
#include "ui/OrvelMainWindow.h"
#include "ui/WindowStack.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <memory>

namespace {

constexpr int kPathRepetitions = 20;
constexpr int kKeyRepetitions = 60;

QTemporaryDir* certDir = nullptr;
PlatformSimulator* platform = nullptr;
int nextMerchant = 0;

std::string newMerchantId()
{
    // 8 digits, a new one for every use in this run.
    return std::to_string(20000000 + QCoreApplication::applicationPid() % 1000 * 10000 + nextMerchant++);
}

const std::string kMchName = "深圳市青禾文具有限公司";

QPushButton* buttonWithText(QWidget* window, const QString& text)
{
    const auto buttons = window->findChildren<QPushButton*>();
    for (QPushButton* b : buttons) {
        if (b->text() == text && b->isVisible())
            return b;
    }
    return nullptr;
}

// Deletes every window of the stack (main window, pages) and empties the certificate directory.
void tearDownWindows()
{
    WindowStack* stack = WindowStack::instance();
    QList<QWidget*> windows;
    // The stack keeps no list we can walk from outside; go back down collecting the pages.
    while (stack->currentIndex() > 0) {
        windows.append(stack->current());
        stack->back();
    }
    windows.append(stack->current());
    qDeleteAll(windows);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QDir dir(certDir->path());
    const auto files = dir.entryList(QDir::Files);
    for (const QString& f : files)
        dir.remove(f);
}

// Main window shown, directory set, merchant info line on the clipboard, "Request Certificate"
// clicked: returns the merchant info page, filled in for mchId.
OrvelDialogApplyCertInfo* openMerchantInfoPage(const std::string& mchId)
{
    auto* mainWindow = new OrvelMainWindow(nullptr);
    mainWindow->show();
    mainWindow->findChild<QLineEdit*>()->setText(certDir->path());
    QApplication::clipboard()->setText(
        QStringLiteral("mch_id=%1&mch_name=%2").arg(QString::fromStdString(mchId), QString::fromStdString(kMchName)));
    QTest::mouseClick(buttonWithText(mainWindow, QStringLiteral("Request Certificate")), Qt::LeftButton);
    return qobject_cast<OrvelDialogApplyCertInfo*>(WindowStack::instance()->current());
}

// Clicks Next on the merchant info page and times it until the click returns; the result page
// is then current. A box that should not appear is closed after 20 s so the run cannot hang.
bool timeNext(OrvelDialogApplyCertInfo* info, double& seconds)
{
    bool stuck = false;
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [&stuck] {
        stuck = true;
        if (QWidget* modal = QApplication::activeModalWidget())
            modal->close();
    });
    watchdog.start(20000);

    QElapsedTimer timer;
    timer.start();
    QTest::mouseClick(info->nextButton(), Qt::LeftButton);
    seconds = timer.nsecsElapsed() / 1e9;
    return !stuck && qobject_cast<OrvelDialogImportCertResult*>(WindowStack::instance()->current());
}

void runPath(benchmark::State& state, bool requestMadeBefore)
{
    for (auto _ : state) {
        // Set-up (and, for a request made before, its key generation) is not measured.
        state.PauseTiming();
        const std::string mchId = newMerchantId();
        if (requestMadeBefore) {
            // As when the user comes back to the page: the manager holds this merchant's request.
            CertManager* manager = CertManager::instance();
            manager->setProperty(mchId, kMchName);
            std::string request;
            if (manager->getCSR(request) != 0) {
                state.SkipWithError("request failed");
                break;
            }
            manager->csr = request;
        }
        OrvelDialogApplyCertInfo* info = openMerchantInfoPage(mchId);
        if (!info) {
            state.SkipWithError("merchant info page did not open");
            tearDownWindows();
            break;
        }
        state.ResumeTiming();

        double seconds = 0;
        const bool reached = timeNext(info, seconds);

        state.PauseTiming();
        state.SetIterationTime(seconds);
        const bool downloaded = platform->downloadRequestCount() > 0;
        platform->clearRecords();
        tearDownWindows();
        if (!reached || !downloaded) {
            state.SkipWithError("the result page was not reached online");
            break;
        }
        state.ResumeTiming();
    }
}

void BM_OnlinePathNewKey(benchmark::State& state)
{
    runPath(state, false);
}

void BM_OnlinePathRequestMadeBefore(benchmark::State& state)
{
    runPath(state, true);
}

// setProperty + getCSR for a merchant without a record: key pair, request, record written.
void BM_GetCSRNewMerchant(benchmark::State& state)
{
    CertManager* manager = CertManager::instance();
    for (auto _ : state) {
        manager->setProperty(newMerchantId(), kMchName);
        std::string request;
        if (manager->getCSR(request) != 0) {
            state.SkipWithError("request failed");
            break;
        }
        benchmark::DoNotOptimize(request);
    }
}

// The rest of the path, for the breakdown: signing the request, and the download as a plain
// Qt POST of the same body to the simulator (TLS, the simulator issuing the certificate).
// Qt's HTTP/1 client leaves Nagle's algorithm on and writes the headers and the body
// separately, so the body often waits for the peer's delayed ACK (about 40 ms on loopback):
// compare this benchmark's wall time with its CPU time.
// A key pair and request for a new merchant; false (and the benchmark skipped) on failure.
bool newRequest(benchmark::State& state, std::string& request)
{
    CertManager* manager = CertManager::instance();
    manager->setProperty(newMerchantId(), kMchName);
    if (manager->getCSR(request) == 0)
        return true;
    state.SkipWithError("request failed");
    return false;
}

void BM_SignRequest(benchmark::State& state)
{
    CertManager* manager = CertManager::instance();
    std::string request;
    if (!newRequest(state, request))
        return;
    for (auto _ : state)
        benchmark::DoNotOptimize(manager->sign(request));
}

void BM_PlainDownloadPost(benchmark::State& state)
{
    CertManager* manager = CertManager::instance();
    std::string request;
    if (!newRequest(state, request))
        return;
    const QByteArray body = DownloadExchange::buildBody(manager->mchId, request, manager->sign(request));
    QNetworkAccessManager network;
    QNetworkRequest post {QUrl(Reports::downloadUrl())};
    post.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
    for (auto _ : state) {
        QNetworkReply* reply = network.post(post, body);
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        const bool issued = !DownloadExchange::certificateFromReply(reply->readAll()).isEmpty();
        reply->deleteLater();
        if (!issued) {
            state.SkipWithError("no certificate in the reply");
            break;
        }
    }
}

} // namespace

BENCHMARK(BM_OnlinePathNewKey)
    ->Iterations(1)
    ->Repetitions(kPathRepetitions)
    ->UseManualTime()
    ->DisplayAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OnlinePathRequestMadeBefore)
    ->Iterations(1)
    ->Repetitions(kPathRepetitions)
    ->UseManualTime()
    ->DisplayAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CertManagerGenerateKeyPair)
    ->Iterations(1)
    ->Repetitions(kKeyRepetitions)
    ->DisplayAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainRsaKeygen2048)
    ->Iterations(1)
    ->Repetitions(kKeyRepetitions)
    ->DisplayAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetCSRNewMerchant)
    ->Iterations(1)
    ->Repetitions(kKeyRepetitions)
    ->DisplayAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

BENCHMARK(BM_SignRequest)->Repetitions(kPathRepetitions)->DisplayAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainDownloadPost)
    ->Iterations(1)
    ->Repetitions(kPathRepetitions)
    ->UseRealTime()
    ->DisplayAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;

    FlowBenchSetup setup;
    if (!setup.start())
        return 1;
    certDir = &setup.certs;
    platform = &setup.sim;

    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
