// One merchant of the command line in-process, from the merchant's data to the archive, against
// the in-process platform simulator: key pair, request and record (prepareRequest), the signed
// download through the network worker (fetchCertificate), the certificate check, PKCS#12 and
// the archive (writeBundle). Beside it, in the same run, key generation alone (ours and the
// plain library call) and each step alone, for the breakdown.
//
// Every iteration uses a new merchant ID, so a new key is made; the records and archives go to
// temporary directories. Run it with stderr redirected: the program's log lines go there.
#include "FlowBenchSetup.h"
#include "cert/CertManager.h"
#include "cert/OsslPtr.h"
#include "flow/CertFlow.h"
#include "net/Reports.h"
#include "store/RecordStore.h"
#include "tools/platform-sim/PlatformSimulator.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

namespace {

constexpr int kRepetitions = 40;

QTemporaryDir* certDir = nullptr;
int nextMerchant = 0;
const std::string kMchName = "深圳市青禾文具有限公司";

std::string newMerchantId()
{
    return std::to_string(30000000 + QCoreApplication::applicationPid() % 1000 * 10000 + nextMerchant++);
}

bool prepare(benchmark::State& state)
{
    if (CertFlow::prepareRequest(newMerchantId(), kMchName) == 0)
        return true;
    state.SkipWithError("request failed");
    return false;
}

bool fetch(benchmark::State& state, QString& cert)
{
    if (CertFlow::fetchCertificate(cert) == CertFlow::Fetch::Usable)
        return true;
    state.SkipWithError("no certificate came back");
    return false;
}

bool bundle(benchmark::State& state, const QString& cert)
{
    QString archive;
    if (CertFlow::writeBundle(cert, certDir->path(), archive) != 0) {
        state.SkipWithError("bundle failed");
        return false;
    }
    QFile::remove(archive);
    return true;
}

// What `orvelcert request` does for one merchant, without the process around it.
void BM_RequestOneMerchant(benchmark::State& state)
{
    for (auto _ : state) {
        QString cert;
        if (!prepare(state) || !fetch(state, cert) || !bundle(state, cert))
            break;
    }
}

// The steps alone: each iteration prepares what the step needs outside the timing.
void BM_StepPrepareRequest(benchmark::State& state)
{
    for (auto _ : state) {
        if (!prepare(state))
            break;
    }
}

// The request without the key generation: a merchant whose record exists (key read back,
// request made, record written again).
void BM_StepPrepareRecordedMerchant(benchmark::State& state)
{
    if (!prepare(state))
        return;
    CertManager* manager = CertManager::instance();
    const std::string id = manager->mchId;
    for (auto _ : state) {
        manager->csr.clear();
        if (CertFlow::prepareRequest(id, kMchName) != 0) {
            state.SkipWithError("request failed");
            break;
        }
    }
}

void BM_StepFetchCertificate(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        const bool ok = prepare(state);
        state.ResumeTiming();
        QString cert;
        if (!ok || !fetch(state, cert))
            break;
    }
}

void BM_StepWriteBundle(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        QString cert;
        const bool ok = prepare(state) && fetch(state, cert);
        state.ResumeTiming();
        if (!ok || !bundle(state, cert))
            break;
    }
}

} // namespace

#define ORVEL_CLI_BENCH(name)                                                                                          \
    BENCHMARK(name)                                                                                                    \
        ->Iterations(1)                                                                                                \
        ->Repetitions(kRepetitions)                                                                                    \
        ->UseRealTime()                                                                                                \
        ->DisplayAggregatesOnly(true)                                                                                  \
        ->Unit(benchmark::kMillisecond)

ORVEL_CLI_BENCH(BM_RequestOneMerchant);
ORVEL_CLI_BENCH(BM_CertManagerGenerateKeyPair);
ORVEL_CLI_BENCH(BM_PlainRsaKeygen2048);
ORVEL_CLI_BENCH(BM_StepPrepareRequest);
ORVEL_CLI_BENCH(BM_StepPrepareRecordedMerchant);
ORVEL_CLI_BENCH(BM_StepFetchCertificate);
ORVEL_CLI_BENCH(BM_StepWriteBundle);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;

    FlowBenchSetup setup;
    if (!setup.start())
        return 1;
    certDir = &setup.certs;

    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
