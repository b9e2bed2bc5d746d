#pragma once

// What the in-process flow benchmarks stand on: certificate and record directories of their own,
// the instruction file beside the program, and a running platform simulator whose certificate the
// requests trust.

#include "cert/CertManager.h"
#include "cert/OsslPtr.h"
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

class FlowBenchSetup
{
public:
    ~FlowBenchSetup() { RecordStore::setRecordDirectoryForTests(QString()); }

    bool start()
    {
        if (!certs.isValid() || !records.isValid())
            return false;
        RecordStore::setRecordDirectoryForTests(records.path());

        // The bundle takes its README from beside the program; give the benchmark one.
        const QString caDir = QCoreApplication::applicationDirPath() + QStringLiteral("/CA");
        QDir().mkpath(caDir);
        QFile readme(caDir + QStringLiteral("/README.txt"));
        if (!readme.exists() && readme.open(QIODevice::WriteOnly))
            readme.write("Merchant API certificate bundle (benchmark copy).\n");

        if (!sim.start())
            return false;
        Reports::setPlatformHost(sim.hostAndPort());
        sim.trustInDefaultConfiguration();
        return true;
    }

    QTemporaryDir certs;
    QTemporaryDir records;
    PlatformSimulator sim;
};

// Key generation alone, ours and the library's plain call: the yardstick of the flow benchmarks.
inline void BM_CertManagerGenerateKeyPair(benchmark::State& state)
{
    CertManager* manager = CertManager::instance();
    for (auto _ : state) {
        if (manager->generateKeyPair() != 0) {
            state.SkipWithError("key generation failed");
            break;
        }
    }
}

inline void BM_PlainRsaKeygen2048(benchmark::State& state)
{
    for (auto _ : state) {
        PKeyPtr key(EVP_RSA_gen(2048));
        if (!key) {
            state.SkipWithError("key generation failed");
            break;
        }
    }
}
