// The certificate engine against the plain library doing the same work.
#include "app/Logger.h"
#include "cert/Base64.h"
#include "cert/CertManager.h"
#include "store/RecordStore.h"
#include "tests/cert/TestCa.h"

#include <benchmark/benchmark.h>

#include <QTemporaryDir>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {

struct Fixture
{
    QTemporaryDir dir;
    PKeyPtr key;
    std::string csr;
    std::string certPem;
    TestCa ca;

    Fixture()
    {
        RecordStore::setRecordDirectoryForTests(dir.filePath("opts"));
        CertManager* m = CertManager::instance();
        m->setProperty("1900000109", "Bench Shop");
        m->generateKeyPair();
        EVP_PKEY_up_ref(m->keyPair.get());
        key.reset(m->keyPair.get());
        m->createCSR(csr);
        X509Ptr cert = ca.issueForRequest(csr);
        certPem = TestCa::toPem(cert.get());
    }

    void useKey()
    {
        EVP_PKEY_up_ref(key.get());
        CertManager::instance()->keyPair.reset(key.get());
    }
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

std::vector<uint8_t> randomBytes(size_t n)
{
    std::vector<uint8_t> v(n);
    RAND_bytes(v.data(), static_cast<int>(n));
    return v;
}

void BM_Base64Encode_Ours(benchmark::State& state)
{
    const auto data = randomBytes(static_cast<size_t>(state.range(0)));
    std::vector<char> out(data.size() / 3 * 4 + 8);
    int len = 0;
    for (auto _ : state) {
        Base64::encode(data.data(), static_cast<int>(data.size()), out.data(), static_cast<int>(out.size()), &len);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_Base64Encode_EVP_EncodeBlock(benchmark::State& state)
{
    const auto data = randomBytes(static_cast<size_t>(state.range(0)));
    std::vector<unsigned char> out(data.size() / 3 * 4 + 8);
    for (auto _ : state) {
        benchmark::DoNotOptimize(EVP_EncodeBlock(out.data(), data.data(), static_cast<int>(data.size())));
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_Base64Decode_Ours(benchmark::State& state)
{
    const auto data = randomBytes(static_cast<size_t>(state.range(0)));
    std::vector<char> text(data.size() / 3 * 4 + 8);
    int textLen = 0;
    Base64::encode(data.data(), static_cast<int>(data.size()), text.data(), static_cast<int>(text.size()), &textLen);
    std::vector<uint8_t> out(data.size() + 8);
    int len = 0;
    for (auto _ : state) {
        Base64::decode(text.data(), textLen, out.data(), static_cast<int>(out.size()), &len);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_Base64Decode_EVP_DecodeBlock(benchmark::State& state)
{
    const auto data = randomBytes(static_cast<size_t>(state.range(0)));
    std::vector<unsigned char> text(data.size() / 3 * 4 + 8);
    const int textLen = EVP_EncodeBlock(text.data(), data.data(), static_cast<int>(data.size()));
    std::vector<unsigned char> out(data.size() + 8);
    for (auto _ : state) {
        benchmark::DoNotOptimize(EVP_DecodeBlock(out.data(), text.data(), textLen));
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

// A request for a merchant without a record: a new key pair, the request, and the record
// written. The plain side does the same three steps with the library and the same record
// store; both remove the record between iterations, outside the measurement.
constexpr const char* kNewMchId = "1900000109";
constexpr const char* kNewMchName = "Bench Shop New";

void BM_GetCSR_NewKey_Ours(benchmark::State& state)
{
    fixture();
    CertManager* m = CertManager::instance();
    m->setProperty(kNewMchId, kNewMchName);
    std::string csr;
    for (auto _ : state) {
        state.PauseTiming();
        RecordStore::remove(m->mchId, m->mchName);
        state.ResumeTiming();
        if (m->getCSR(csr) != 0)
            state.SkipWithError("getCSR failed");
    }
    RecordStore::remove(m->mchId, m->mchName);
}

void BM_GetCSR_NewKey_RawOpenssl(benchmark::State& state)
{
    fixture();
    std::string csr;
    for (auto _ : state) {
        state.PauseTiming();
        RecordStore::remove(kNewMchId, kNewMchName);
        state.ResumeTiming();
        PKeyPtr key(EVP_RSA_gen(2048));
        X509ReqPtr req(X509_REQ_new());
        X509_REQ_set_version(req.get(), 0);
        X509_REQ_set_pubkey(req.get(), key.get());
        X509_NAME* name = X509_REQ_get_subject_name(req.get());
        for (const auto& [field, value] : {std::pair<const char*, const char*> {"C", "CN"},
                                           {"ST", "GuangDong"},
                                           {"L", "ShenZhen"},
                                           {"O", "Lumora商户系统"},
                                           {"OU", kNewMchName},
                                           {"CN", kNewMchId}})
            X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(value), -1,
                                       -1, 0);
        X509_REQ_sign(req.get(), key.get(), EVP_sha256());
        BioPtr bio(BIO_new(BIO_s_mem()));
        PEM_write_bio_X509_REQ(bio.get(), req.get());
        char* data = nullptr;
        const long len = BIO_get_mem_data(bio.get(), &data);
        csr.assign(data, static_cast<size_t>(len));
        if (RecordStore::save(kNewMchId, kNewMchName, key.get()) != 0)
            state.SkipWithError("record not written");
        benchmark::DoNotOptimize(csr);
    }
    RecordStore::remove(kNewMchId, kNewMchName);
}

void BM_GetCSR_FromRecord(benchmark::State& state)
{
    Fixture& f = fixture();
    CertManager* m = CertManager::instance();
    m->setProperty("1900000109", "Bench Shop");
    RecordStore::save(m->mchId, m->mchName, f.key.get());
    std::string csr;
    for (auto _ : state) {
        m->keyPair.reset();
        if (m->getCSR(csr) != 0)
            state.SkipWithError("getCSR failed");
    }
}

void BM_Sign_Ours(benchmark::State& state)
{
    Fixture& f = fixture();
    f.useKey();
    CertManager* m = CertManager::instance();
    for (auto _ : state)
        benchmark::DoNotOptimize(m->sign(f.csr));
}

void BM_Sign_EVP_DigestSign(benchmark::State& state)
{
    Fixture& f = fixture();
    unsigned char sig[256];
    unsigned char text[4 * sizeof sig / 3 + 4];
    for (auto _ : state) {
        // Signature and its Base64 text, as the download request carries it.
        MdCtxPtr ctx(EVP_MD_CTX_new());
        size_t len = sizeof sig;
        EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, f.key.get());
        EVP_DigestSign(ctx.get(), sig, &len, reinterpret_cast<const unsigned char*>(f.csr.data()), f.csr.size());
        const int textLen = EVP_EncodeBlock(text, sig, static_cast<int>(len));
        benchmark::DoNotOptimize(std::string(reinterpret_cast<char*>(text), static_cast<size_t>(textLen)));
    }
}

// The three files of an import named <prefix>cert.p12, <prefix>cert.pem and <prefix>key.pem
// are removed before each iteration, outside the measurement: the wizard writes them into a
// directory that does not hold them yet. (Replacing a file by truncating it costs more on
// some file systems, ext4 among them, which write a truncated file back when it is closed.)
void removeImportFiles(benchmark::State& state, const std::string& prefix)
{
    state.PauseTiming();
    for (const char* name : {"cert.p12", "cert.pem", "key.pem"})
        std::remove((prefix + name).c_str());
    state.ResumeTiming();
}

void BM_ImportP12_Ours(benchmark::State& state)
{
    Fixture& f = fixture();
    f.useKey();
    CertManager* m = CertManager::instance();
    m->mchId = "1900000109";
    const std::string prefix = f.dir.filePath("ours_").toStdString();
    for (auto _ : state) {
        removeImportFiles(state, prefix);
        if (m->importP12Cert(f.certPem, prefix + "cert.p12") != 0)
            state.SkipWithError("import failed");
    }
}

// A library context with the providers the PKCS#12 algorithms need, as the manager has.
struct LegacyContext
{
    LibCtxPtr ctx {OSSL_LIB_CTX_new()};
    ProviderPtr deflt {OSSL_PROVIDER_load(ctx.get(), "default")};
    ProviderPtr legacy {OSSL_PROVIDER_load(ctx.get(), "legacy")};
};

// The import's work done with the plain library calls: the certificate read and checked against
// the key, the PKCS#12 made, and the three files' bytes written to the given outputs.
void rawImport(Fixture& f, OSSL_LIB_CTX* ctx, BIO* p12Out, BIO* certOut, BIO* keyOut)
{
    BioPtr in(BIO_new_mem_buf(f.certPem.c_str(), -1));
    X509Ptr cert(PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr));
    X509_check_private_key(cert.get(), f.key.get());
    Pkcs12Ptr p12(PKCS12_create_ex("1900000109", "Halvex Certificate", f.key.get(), cert.get(), nullptr,
                                   NID_pbe_WithSHA1And3_Key_TripleDES_CBC, NID_pbe_WithSHA1And40BitRC2_CBC, 2048, -1, 0,
                                   ctx, nullptr));
    PKCS12_set_mac(p12.get(), "1900000109", -1, nullptr, 0, 1, EVP_sha1());
    i2d_PKCS12_bio(p12Out, p12.get());
    PEM_write_bio_X509(certOut, cert.get());
    PEM_write_bio_PrivateKey_traditional(keyOut, f.key.get(), nullptr, nullptr, 0, nullptr, nullptr);
}

void BM_ImportP12_RawOpenssl(benchmark::State& state)
{
    Fixture& f = fixture();
    LegacyContext lib;
    const std::string base = f.dir.filePath("raw_").toStdString();
    for (auto _ : state) {
        removeImportFiles(state, base);
        BioPtr a(BIO_new_file((base + "cert.p12").c_str(), "wb"));
        BioPtr b(BIO_new_file((base + "cert.pem").c_str(), "wb"));
        BioPtr c(BIO_new_file((base + "key.pem").c_str(), "wb"));
        rawImport(f, lib.ctx.get(), a.get(), b.get(), c.get());
    }
}

// What the import does to put a file in place: a new 0600 file, its bytes, fsync, rename onto
// the name, fsync of the directory.
bool writeSyncedFile(const std::string& dir, const std::string& name, BIO* mem)
{
    char* data = nullptr;
    const long size = BIO_get_mem_data(mem, &data);
    const std::string temp = dir + "/." + name + ".tmp";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    bool ok = ::write(fd, data, static_cast<size_t>(size)) == size && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    ok = ok && std::rename(temp.c_str(), (dir + "/" + name).c_str()) == 0;
    const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ok = ok && dirFd >= 0 && ::fsync(dirFd) == 0;
    if (dirFd >= 0)
        ::close(dirFd);
    return ok;
}

// The same library calls as BM_ImportP12_RawOpenssl, each file put in place as the import does:
// the like-with-like figure for the import's durable writes.
void BM_ImportP12_RawOpenssl_Synced(benchmark::State& state)
{
    Fixture& f = fixture();
    LegacyContext lib;
    const std::string dir = f.dir.path().toStdString();
    for (auto _ : state) {
        removeImportFiles(state, dir + "/synced_");
        BioPtr a(BIO_new(BIO_s_mem()));
        BioPtr b(BIO_new(BIO_s_mem()));
        BioPtr c(BIO_new(BIO_s_mem()));
        rawImport(f, lib.ctx.get(), a.get(), b.get(), c.get());
        if (!writeSyncedFile(dir, "synced_cert.p12", a.get()) || !writeSyncedFile(dir, "synced_cert.pem", b.get())
            || !writeSyncedFile(dir, "synced_key.pem", c.get()))
            state.SkipWithError("write failed");
    }
}

// For the breakdown of the import: the five log lines it writes (enter, three file paths,
// leave), each appended to the log file and echoed to standard error as the program does.
void BM_ImportP12_LogLinesOnly(benchmark::State& state)
{
    const std::string path = fixture().dir.filePath("log_cert.p12").toStdString();
    for (auto _ : state) {
        Logger::instance()->log("Enter Function:%s", "CertManager::importP12Cert");
        for (int i = 0; i < 3; ++i)
            Logger::instance()->log("fielPath:%s", path.c_str());
        Logger::instance()->log("Leave Function:%s", "CertManager::importP12Cert");
    }
}

} // namespace

BENCHMARK(BM_Base64Encode_Ours)->Arg(1024)->Arg(1 << 20);
BENCHMARK(BM_Base64Encode_EVP_EncodeBlock)->Arg(1024)->Arg(1 << 20);
BENCHMARK(BM_Base64Decode_Ours)->Arg(1024)->Arg(1 << 20);
BENCHMARK(BM_Base64Decode_EVP_DecodeBlock)->Arg(1024)->Arg(1 << 20);
// Key generation time varies a lot (the search for primes): 40 repetitions of 5 requests each;
// compare the medians, and the spread of the ratio (bench/compare.py).
BENCHMARK(BM_GetCSR_NewKey_Ours)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->Repetitions(40)
    ->DisplayAggregatesOnly(true);
BENCHMARK(BM_GetCSR_NewKey_RawOpenssl)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->Repetitions(40)
    ->DisplayAggregatesOnly(true);
BENCHMARK(BM_GetCSR_FromRecord)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sign_Ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Sign_EVP_DigestSign)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ImportP12_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportP12_RawOpenssl)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportP12_RawOpenssl_Synced)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportP12_LogLinesOnly)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    // The log echoes every line to standard error and appends to a file; neither is measured.
    Logger::instance()->filePath = "/dev/null";
    const int devNull = open("/dev/null", O_WRONLY);
    if (devNull >= 0)
        dup2(devNull, 2);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
