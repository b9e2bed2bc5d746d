#include "store/CertBundle.h"

#include "app/Logger.h"
#include "app/Platform.h"
#include "cert/CertManager.h"
#include "cert/OsslPtr.h"
#include "net/CertPattern.h"
#include "store/RecordStore.h"
#include "store/SafeFile.h"

#include <QDate>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <cerrno>
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <quazip/JlCompress.h>
#include <quazip/quacrc32.h>
#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <sys/stat.h>

namespace {

constexpr int kOpenFailed = 10103;
constexpr int kZipFailed = 50001;

const char* const kP12Name = "apiclient_cert.p12";
const char* const kCertName = "apiclient_cert.pem";
const char* const kKeyName = "apiclient_key.pem";
const char* const kReadmeName = "README.txt";

ArchiveHook archiveHook = nullptr;
PlacingHook placingHook = nullptr;

constexpr int kMaxOlderArchives = 999;

bool readWhole(const QString& path, QByteArray& data)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    data = file.readAll();
    return file.error() == QFileDevice::NoError;
}

// The run's own directory inside the certificate directory (mode 0700), where the loose files are
// made, so they never meet the user's files. Emptied and removed after a successful run; after a
// failure it keeps what was written, and the error's log line names it. Its files are reached
// through the open directory, not its name: whoever else may write to the certificate directory
// cannot move it and put a link to another place under its name.
class Staging
{
public:
    Staging(int certDirFd, const QString& certDir, const QString& prefix)
        : certDirFd(certDirFd)
    {
        QString why;
        if (SafeFile::makeTemporaryDirectory(certDirFd, prefix, name)) {
            path = certDir + QLatin1Char('/') + name;
            fd = SafeFile::openPrivateDirectory(path, why);
            workPath = SafeFile::pathOf(fd.get(), path);
        }
    }
    ~Staging()
    {
        if (!done && !name.isEmpty()) {
            fd.close();
            SafeFile::removeEntry(certDirFd, name, true); // only when nothing was written
        }
    }
    Staging(const Staging&) = delete;
    Staging& operator=(const Staging&) = delete;

    bool valid() const { return fd.valid(); }
    int dirFd() const { return fd.get(); }
    QString filePath(const QString& file) const { return workPath + QLatin1Char('/') + file; }
    QString filePath(const char* file) const { return filePath(QString::fromLatin1(file)); }

    // A failure: logs it, naming the place of the files written so far.
    int fail(int code, const QString& what)
    {
        done = true;
        fd.close();
        if (SafeFile::removeEntry(certDirFd, name, true)) {
            Logger::instance()->log("error. %s", qUtf8Printable(what));
        } else {
            Logger::instance()->log("error. %s; certificate files kept in %s", qUtf8Printable(what),
                                    qUtf8Printable(path));
        }
        return code;
    }

    // Success: the loose files and the directory go.
    void clear(const QStringList& names)
    {
        done = true;
        for (const QString& file : names) {
            SafeFile::removeEntry(fd.get(), file);
        }
        fd.close();
        SafeFile::removeEntry(certDirFd, name, true);
    }

private:
    int certDirFd;
    QString name;
    QString path; // its name, for the log
    QString workPath; // by which its files are written and read
    SafeFile::Fd fd;
    bool done = false;
};

// Puts the user instruction file into the staging directory as README.txt; text gets what was
// written. A copy that fails leaves no README.txt (the archive then cannot be made).
void copyReadme(int stagingFd, QByteArray& text)
{
    text.clear();
    if (!readWhole(Platform::userInstructionFile(), text)) {
        Logger::instance()->log("copy cert user instruction file fail");
        return;
    }
    const QString name = QString::fromLatin1(kReadmeName);
    SafeFile::Fd fd = SafeFile::createExclusive(stagingFd, name, 0644);
    if (!fd.valid()) {
        Logger::instance()->log("copy cert user instruction file fail");
        return;
    }
    // A loose file, deleted once packed: the archive is what is synced.
    if (!SafeFile::writeAll(fd.get(), text, false) || !fd.close()) {
        Logger::instance()->log("copy cert user instruction file fail");
        SafeFile::removeEntry(stagingFd, name);
    }
}

QByteArray pemOf(X509* cert)
{
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_X509(bio.get(), cert) != 1) {
        return QByteArray();
    }
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio.get(), &data);
    return QByteArray(data, static_cast<int>(n));
}

// Reads back what was written for the archive: the certificate PEM is the certificate issued for
// the key, the key PEM holds that key, the PKCS#12's MAC checks with the merchant ID, and
// README.txt is the instruction file's text. A short or damaged write fails here, before anything
// is packed; the reason goes to why.
bool writtenFilesAreWhole(const QStringList& files, const QByteArray& readme, QString& why)
{
    CertManager* manager = CertManager::instance();
    EVP_PKEY* key = manager->keyPair.get();
    QByteArray p12Data, certData, keyData, readmeData;
    if (!readWhole(files.at(0), p12Data) || !readWhole(files.at(1), certData) || !readWhole(files.at(2), keyData)
        || !readWhole(files.at(3), readmeData)) {
        why = QStringLiteral("a certificate file does not read back");
        return false;
    }
    BioPtr certBio(BIO_new_mem_buf(certData.constData(), certData.size()));
    X509Ptr cert(certBio ? PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!cert || !key || X509_check_private_key(cert.get(), key) != 1 || pemOf(cert.get()) != certData) {
        why = QStringLiteral("apiclient_cert.pem does not read back whole");
        return false;
    }
    BioPtr keyBio(BIO_new_mem_buf(keyData.constData(), keyData.size()));
    PKeyPtr writtenKey(keyBio ? PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!writtenKey || EVP_PKEY_eq(writtenKey.get(), key) != 1) {
        why = QStringLiteral("apiclient_key.pem does not read back whole");
        return false;
    }
    // Its bags are encrypted with algorithms of their own library context; the MAC over the
    // whole content, keyed by the merchant ID, shows that it is whole.
    const auto* p = reinterpret_cast<const unsigned char*>(p12Data.constData());
    Pkcs12Ptr p12(d2i_PKCS12(nullptr, &p, p12Data.size()));
    if (!p12 || p != reinterpret_cast<const unsigned char*>(p12Data.constData()) + p12Data.size()
        || PKCS12_verify_mac(p12.get(), manager->mchId.c_str(), -1) != 1) {
        why = QStringLiteral("apiclient_cert.p12 does not read back whole");
        return false;
    }
    if (readmeData != readme) {
        why = QStringLiteral("README.txt does not read back whole");
        return false;
    }
    ERR_clear_error();
    return true;
}

// An archive at zipName holds a key the platform may have issued a certificate for: it moves to
// the next free numbered name, never onto another file, so that zipName is free for the new
// archive. keptName is empty when there was none (or another run has moved it meanwhile).
bool keepOlderArchive(int dirFd, const QString& zipName, QString& keptName, QString& why)
{
    keptName.clear();
    const QString stem = zipName.chopped(4); // without ".zip"
    for (int n = 1; n <= kMaxOlderArchives; ++n) {
        const QString candidate = stem + QStringLiteral("-%1.zip").arg(n);
        if (SafeFile::renameNoReplace(dirFd, zipName, dirFd, candidate, why)) {
            keptName = candidate;
            return true;
        }
        if (errno == ENOENT) {
            return true;
        }
        if (errno != EEXIST) {
            return false;
        }
    }
    why = QStringLiteral("no free numbered name");
    return false;
}

} // namespace

QString bundleZipName(const QDate& day)
{
    return QString::fromStdString(CertManager::instance()->mchId) + QLatin1Char('_')
        + day.toString(QStringLiteral("yyyyMMdd")) + QStringLiteral("_cert.zip");
}

QString bundleZipName()
{
    return bundleZipName(QDate::currentDate());
}

void setArchiveHookForTests(ArchiveHook hook)
{
    archiveHook = hook;
}

void setPlacingHookForTests(PlacingHook hook)
{
    placingHook = hook;
}

bool bundleArchiveIsWhole(const QString& zipPath, const QStringList& files)
{
    QuaZip zip(zipPath);
    if (!zip.open(QuaZip::mdUnzip)) {
        return false;
    }
    QHash<QString, QString> expected; // bare name -> path on disk
    for (const QString& f : files) {
        expected.insert(QFileInfo(f).fileName(), f);
    }
    if (zip.getEntriesCount() != files.size()) {
        return false;
    }
    bool whole = true;
    QSet<QString> seen;
    for (bool more = zip.goToFirstFile(); more && whole; more = zip.goToNextFile()) {
        QuaZipFileInfo64 info;
        if (!zip.getCurrentFileInfo(&info) || !expected.contains(info.name) || seen.contains(info.name)) {
            whole = false;
            break;
        }
        seen.insert(info.name);

        QByteArray onDisk;
        if (!readWhole(expected.value(info.name), onDisk)) {
            whole = false;
            break;
        }
        QuaZipFile entry(&zip);
        if (!entry.open(QIODevice::ReadOnly)) {
            whole = false;
            break;
        }
        const QByteArray packed = entry.readAll();
        entry.close(); // checks the stored CRC against what was read
        QuaCrc32 diskCrc;
        whole = entry.getZipError() == UNZ_OK && packed == onDisk
            && info.uncompressedSize == static_cast<quint64>(onDisk.size()) && info.crc == diskCrc.calculate(onDisk);
    }
    if (zip.getZipError() != UNZ_OK) {
        whole = false;
    }
    zip.close();
    return whole && seen.size() == expected.size() && expected.size() == files.size();
}

int writeCertBundleFiles(const QString& certText, QString& archivePath)
{
    return writeCertBundleFiles(certText, archivePath, QDate::currentDate());
}

int writeCertBundleFiles(const QString& certText, QString& archivePath, const QDate& day, QString* keptOlder)
{
    if (!matchesCertPattern(certText)) {
        return 10009;
    }
    CertManager* manager = CertManager::instance();
    // Checked and made into a PKCS#12 once, before anything is written.
    CertManager::ImportedCert imported;
    int code = manager->importP12Cert(certText.toStdString(), imported);
    if (code != 0) {
        return code;
    }

    const QString certDir = manager->certDir;
    QString why;
    SafeFile::Fd dir = SafeFile::openDirectory(certDir, why);
    if (!dir.valid()) {
        Logger::instance()->log("error. certificate directory %s: %s", qUtf8Printable(why), qUtf8Printable(certDir));
        return kOpenFailed;
    }
    const QString zipName = bundleZipName(day);
    Staging staging(dir.get(), certDir, zipName.chopped(4) + QLatin1Char('.'));
    if (!staging.valid()) {
        Logger::instance()->log("error. no directory of its own for the certificate files in %s: %s",
                                qUtf8Printable(certDir), qUtf8Printable(SafeFile::lastError()));
        return kOpenFailed;
    }

    // The loose files are not synced: they are read back, packed and deleted, and the archive is
    // synced before it takes its name; the merchant's record, synced when it was written, is
    // deleted only after that.
    code = manager->writeImportedFiles(imported, staging.filePath(kP12Name).toStdString(),
                                       CertManager::FileMode::Scratch);
    if (code != 0) {
        return staging.fail(code, QStringLiteral("certificate files not written"));
    }
    QByteArray readme;
    copyReadme(staging.dirFd(), readme);

    const QStringList names {QString::fromLatin1(kP12Name), QString::fromLatin1(kCertName),
                             QString::fromLatin1(kKeyName), QString::fromLatin1(kReadmeName)};
    const QStringList files {staging.filePath(kP12Name), staging.filePath(kCertName), staging.filePath(kKeyName),
                             staging.filePath(kReadmeName)};
    if (QFileInfo::exists(files.at(3))) { // else the archiver refuses the missing file
        if (!writtenFilesAreWhole(files, readme, why)) {
            ERR_clear_error();
            return staging.fail(kZipFailed, why);
        }
    }
    // The archive is made under a temporary name (created 0600 before the archiver fills it), read
    // back, synced, and only then renamed onto its name in the certificate directory.
    QString zipTemp;
    SafeFile::Fd zipFd
        = SafeFile::createTemporary(staging.dirFd(), QLatin1Char('.') + zipName + QLatin1Char('.'), 0600, zipTemp);
    if (!zipFd.valid() || !zipFd.close()) {
        return staging.fail(kZipFailed, QStringLiteral("certificate archive not created: ") + SafeFile::lastError());
    }
    const QString zipTempPath = staging.filePath(zipTemp);
    auto failZip = [&](const QString& what) {
        SafeFile::removeEntry(staging.dirFd(), zipTemp);
        return staging.fail(kZipFailed, what);
    };
    if (!JlCompress::compressFiles(zipTempPath, files)) {
        return failZip(QStringLiteral("certificate files not zipped"));
    }
    if (archiveHook) {
        archiveHook(zipTempPath);
    }
    // The loose files go only once the archive is known to hold them whole.
    if (!bundleArchiveIsWhole(zipTempPath, files)) {
        return failZip(QStringLiteral("certificate archive does not read back"));
    }
    if (!SafeFile::syncFile(staging.dirFd(), zipTemp)) {
        return failZip(QStringLiteral("certificate archive not synced: ") + SafeFile::lastError());
    }
    // The archive takes its name only where that name is free: another run of the same day may
    // put its archive there at any moment, and it holds the only copy of an issued key. Whatever
    // archive is found there moves to a numbered name first; only an archive of ours is moved,
    // anything else there stops the run.
    QStringList olderNames;
    // A failure after archives were moved: the one moved last gets its name back where that is
    // still free, and any still under a numbered name is logged.
    auto failPlacing = [&](const QString& what) {
        QString ignored;
        if (!olderNames.isEmpty()
            && SafeFile::renameNoReplace(dir.get(), olderNames.last(), dir.get(), zipName, ignored)) {
            olderNames.removeLast();
        }
        for (const QString& older : olderNames) {
            Logger::instance()->log("the archive of an earlier run is kept as %s",
                                    qUtf8Printable(certDir + QLatin1Char('/') + older));
        }
        return failZip(what);
    };
    bool placed = false;
    for (int attempt = 0; attempt < kMaxOlderArchives && !placed; ++attempt) {
        if (!SafeFile::mayReplace(dir.get(), zipName, why)) {
            return failPlacing(QStringLiteral("certificate archive not put in place as %1: %2").arg(zipName, why));
        }
        QString olderName;
        if (!keepOlderArchive(dir.get(), zipName, olderName, why)) {
            return failPlacing(QStringLiteral("older archive %1 not kept: %2").arg(zipName, why));
        }
        if (!olderName.isEmpty()) {
            olderNames << olderName;
        }
        if (placingHook) {
            placingHook(certDir + QLatin1Char('/') + zipName);
        }
        placed = SafeFile::renameNoReplace(staging.dirFd(), zipTemp, dir.get(), zipName, why);
        if (!placed && errno != EEXIST) {
            return failPlacing(QStringLiteral("certificate archive not put in place as %1: %2").arg(zipName, why));
        }
    }
    if (!placed) {
        return failPlacing(
            QStringLiteral("certificate archive not put in place as %1: its name stays taken").arg(zipName));
    }

    staging.clear(names);
    RecordStore::remove(manager->mchId, manager->mchName);
    archivePath = QFileInfo(certDir + QLatin1Char('/') + zipName).absoluteFilePath();
    for (const QString& olderName : olderNames) {
        const QString older = QFileInfo(certDir + QLatin1Char('/') + olderName).absoluteFilePath();
        Logger::instance()->log("the archive of an earlier run is kept as %s; the new one is %s", qUtf8Printable(older),
                                qUtf8Printable(archivePath));
        if (keptOlder) {
            *keptOlder = older; // the last one moved, the newest of them
        }
    }
    return 0;
}
