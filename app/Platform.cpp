#include "app/Platform.h"

#include "store/SafeFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <filesystem>

// What is the same everywhere; what differs is in Platform_unix.cpp and Platform_win.cpp.
namespace Platform {

bool makeLogDirectory(const std::string& logFile)
{
    return SafeFile::makeDirectories(
        SafeFile::decodeName(QByteArray::fromStdString(std::filesystem::path(logFile).parent_path().string())));
}

bool appendToLog(const std::string& logFile, const std::string& line, std::uint64_t rotateAt, std::string& why)
{
    const QString path = QDir::fromNativeSeparators(SafeFile::decodeName(QByteArray::fromStdString(logFile)));
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    const QString dir = slash < 0 ? QStringLiteral(".") : slash == 0 ? QStringLiteral("/") : path.left(slash);
    const QString name = path.mid(slash + 1);
    QString refused;
    SafeFile::Fd dirFd = SafeFile::openPrivateDirectory(dir, refused);
    if (!dirFd.valid()) {
        why = "its directory: " + refused.toStdString();
        return false;
    }
    SafeFile::Fd file = SafeFile::openForAppend(dirFd.get(), name, 0600, refused);
    // Only the log this check let through is moved aside, in the directory it checked.
    const qint64 size = file.valid() ? SafeFile::sizeOf(file.get()) : -1;
    if (size >= 0 && static_cast<std::uint64_t>(size) >= rotateAt) {
        file.close();
        // Whatever is at <name>.1 is replaced (a link there as itself, never written through).
        QString notMoved;
        SafeFile::renameOnto(dirFd.get(), name, dirFd.get(), name + QStringLiteral(".1"), notMoved, true);
        file = SafeFile::openForAppend(dirFd.get(), name, 0600, refused);
    }
    if (!file.valid()) {
        why = refused.toStdString();
        return false;
    }
    if (!SafeFile::writeAll(file.get(), logFileBytes(line), false)) {
        why = SafeFile::lastError().toStdString();
        return false;
    }
    return file.close();
}

namespace {

QString installedInstructionFile(const QString& programDir)
{
    return QDir::cleanPath(programDir + QStringLiteral("/../share/orvelcertutil/CA/README.txt"));
}

QString programDirectoryForTests; // see setProgramDirectoryForTests

QString besideInstructionFile(const QString& programDir)
{
    return QDir::toNativeSeparators(programDir + QStringLiteral("/CA/README.txt"));
}

// The proposed certificate directory will hold private keys: made for the user alone, as
// orvelcert makes its directories.
void makePrivateDirectory(const QString& dir)
{
    SafeFile::makeDirectories(dir);
}

} // namespace

void setProgramDirectoryForTests(const QString& dir)
{
    programDirectoryForTests = dir;
}

QString userInstructionFile()
{
    return userInstructionFileIn(programDirectoryForTests.isEmpty() ? QCoreApplication::applicationDirPath()
                                                                    : programDirectoryForTests);
}

QString userInstructionFileIn(const QString& programDir)
{
    const QString beside = besideInstructionFile(programDir);
    if (QFileInfo(beside).isFile())
        return beside;
    const QString installed = installedInstructionFile(programDir);
    if (QFileInfo(installed).isFile())
        return installed;
    return beside;
}

QString proposedCertDirectory()
{
    return proposedCertDirectoryFor(QCoreApplication::applicationDirPath(), QDir::homePath());
}

QString proposedCertDirectoryFor(const QString& programDir, const QString& homeDir)
{
    QDir base(programDir);
    if (!base.exists())
        return programDir;
    const bool installed = !QFileInfo(besideInstructionFile(programDir)).isFile()
        && QFileInfo(installedInstructionFile(programDir)).isFile();
    if (installed || !QFileInfo(programDir).isWritable()) {
        // The directory of an installed program belongs to the system, not to the user.
        const QString d = homeDir + QStringLiteral("/OrvelCertUtil/cert");
        if (!QDir(d).exists())
            makePrivateDirectory(d);
        return d;
    }
    const QString d = programDir + QStringLiteral("/cert");
    if (!QDir(d).exists())
        makePrivateDirectory(d);
    return d;
}

} // namespace Platform
