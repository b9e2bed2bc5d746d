#include "store/CertBundle.h"

#include "app/Logger.h"
#include "app/Platform.h"
#include "cert/CertManager.h"
#include "net/CertPattern.h"
#include "store/RecordStore.h"

#include <QDate>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <quazip/JlCompress.h>
#include <quazip/quacrc32.h>
#include <quazip/quazip.h>
#include <quazip/quazipfile.h>

namespace {

constexpr int kZipFailed = 50001;

const char* const kP12Name = "apiclient_cert.p12";
const char* const kCertName = "apiclient_cert.pem";
const char* const kKeyName = "apiclient_key.pem";
const char* const kReadmeName = "README.txt";

QString bundlePath(const QString& name)
{
    return CertManager::instance()->certDir + QLatin1Char('/') + name;
}

bool readWhole(const QString& path, QByteArray& data)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    data = file.readAll();
    return file.error() == QFileDevice::NoError;
}

} // namespace

QString bundleZipName()
{
    return QString::fromStdString(CertManager::instance()->mchId) + QLatin1Char('_')
        + QDate::currentDate().toString(QStringLiteral("yyyyMMdd")) + QStringLiteral("_cert.zip");
}

void copyReadme()
{
    if (!QFile::copy(Platform::userInstructionFile(), bundlePath(QString::fromLatin1(kReadmeName)))) {
        Logger::instance()->log("copy cert user instruction file fail");
    }
}

void removeBundleFile(const QString& name)
{
    const QString path = bundlePath(name);
    if (QFile::exists(path)) {
        QFile::remove(path);
    }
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
    if (!matchesCertPattern(certText)) {
        return 10009;
    }
    CertManager* manager = CertManager::instance();
    const std::string cert = certText.toStdString();

    int code = manager->importP12Cert(cert);
    if (code != 0) {
        return code;
    }
    code = manager->importP12Cert(cert, bundlePath(QString::fromLatin1(kP12Name)).toStdString());
    if (code != 0) {
        return code;
    }
    copyReadme();

    const QString zipPath = bundlePath(bundleZipName());
    const QStringList files {bundlePath(QString::fromLatin1(kP12Name)), bundlePath(QString::fromLatin1(kCertName)),
                             bundlePath(QString::fromLatin1(kKeyName)), bundlePath(QString::fromLatin1(kReadmeName))};
    if (!JlCompress::compressFiles(zipPath, files)) {
        return kZipFailed;
    }
    // The loose files go only once the archive is known to hold them whole.
    if (!bundleArchiveIsWhole(zipPath, files)) {
        Logger::instance()->log("error. certificate archive does not read back: %s", zipPath.toUtf8().constData());
        QFile::remove(zipPath);
        return kZipFailed;
    }

    removeBundleFile(QString::fromLatin1(kKeyName));
    removeBundleFile(QString::fromLatin1(kCertName));
    removeBundleFile(QString::fromLatin1(kP12Name));
    removeBundleFile(QString::fromLatin1(kReadmeName));
    RecordStore::remove(manager->mchId, manager->mchName);
    archivePath = QFileInfo(zipPath).absoluteFilePath();
    return 0;
}
