// The program as installed: its command line without a display, where it finds its
// instruction file, and which certificate directory it proposes.
#include "BuildConfig.h"
#include "app/Platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

namespace {

// Creates a file (and its directories) below root.
bool touch(const QString& root, const QString& relative)
{
    // The relative path is joined with '/', and its parent is created first: "bin/CA/README.txt"
    // creates root/bin/CA. The function returns false if that directory cannot be made.
    const QString path = root + QLatin1Char('/') + relative;
    if (!QDir().mkpath(QFileInfo(path).path()))
        return false;
    QFile f(path);
    // The file gets non-empty content, so success means it exists and the write stored at least
    // one byte.
    return f.open(QIODevice::WriteOnly) && f.write("instructions\n") > 0;
}

} // namespace

// Qt Test runs each slot once per row that its matching _data slot adds.
class TestAppInstall : public QObject
{
    Q_OBJECT

private slots:
    void commandLineWithoutDisplay_data();
    void commandLineWithoutDisplay();
    void instructionFile_data();
    void instructionFile();
    void proposedDirectory_data();
    void proposedDirectory();
};

// Rejected command lines exit with 2 and print nothing on standard output. Accepted help and
// version requests exit with 0 and write nothing on standard error.
void TestAppInstall::commandLineWithoutDisplay_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out"); // standard output starts with this
    QTest::addColumn<QString>("err"); // standard error contains this (empty: nothing at all)

    // The version macro is pasted in at compile time. The trailing newline makes the startsWith
    // check cover the whole first line.
    const QString version = QStringLiteral("OrvelCertUtil " ORVEL_VERSION "\n");
    const QString usage = QStringLiteral("Usage: OrvelCertUtil");
    QTest::newRow("--help") << QStringList {"--help"} << 0 << usage << QString();
    QTest::newRow("-h") << QStringList {"-h"} << 0 << usage << QString();
    QTest::newRow("--version") << QStringList {"--version"} << 0 << version << QString();
    QTest::newRow("-v") << QStringList {"-v"} << 0 << version << QString();
    // "-platform" takes "xcb" as its value, so "xcb" must not be rejected as a stray argument.
    QTest::newRow("Qt option and its value pass")
        << QStringList {"-platform", "xcb", "--version"} << 0 << version << QString();
    QTest::newRow("Qt option with = and two dashes pass")
        << QStringList {"--style=fusion", "-reverse", "--help"} << 0 << usage << QString();
    QTest::newRow("unknown option") << QStringList {"--bogus"} << 2 << QString() << usage;
    // An unknown option is still reported when --version comes before it, and the error quotes the
    // offending argument.
    QTest::newRow("unknown option wins over --version")
        << QStringList {"--version", "--bogus"} << 2 << QString() << "'--bogus'";
    QTest::newRow("argument") << QStringList {"cert.zip"} << 2 << QString() << usage;
    // "--versions" must not be accepted just because it begins with "--version".
    QTest::newRow("option with a suffix") << QStringList {"--versions"} << 2 << QString() << usage;
    QTest::newRow("lone dash") << QStringList {"-"} << 2 << QString() << usage;
}

void TestAppInstall::commandLineWithoutDisplay()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, err);

    // No display of any kind: a program that went on to open a window would fail to start.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    // The platform variable is removed as well, so a platform chosen in the test environment
    // cannot make up for the missing display.
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    QProcess program;
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(ORVEL_PROGRAM_PATH), args);
    // The 30-second limit turns a program that never exits, for example one waiting in an event
    // loop, into a failure instead of a hang.
    QVERIFY(program.waitForFinished(30000));
    const QString stdOut = QString::fromUtf8(program.readAllStandardOutput());
    const QString stdErr = QString::fromUtf8(program.readAllStandardError());
    // A normal exit rules out a crash. On an exit-code mismatch, standard error is shown as the
    // failure message.
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QVERIFY2(program.exitCode() == exitCode, qPrintable(stdErr));
    // An empty expectation is strict: the stream must hold nothing at all, not merely anything.
    if (out.isEmpty())
        QCOMPARE(stdOut, QString());
    else
        QVERIFY2(stdOut.startsWith(out), qPrintable(stdOut));
    if (err.isEmpty())
        QCOMPARE(stdErr, QString());
    else
        QVERIFY2(stdErr.contains(err), qPrintable(stdErr));
}

// The program sits in root/bin. One candidate is beside it in bin/CA, and the other is
// share/orvelcertutil/CA, a sibling of bin under the root.
void TestAppInstall::instructionFile_data()
{
    QTest::addColumn<QStringList>("files"); // created below the root; the program is in bin/
    QTest::addColumn<QString>("expected"); // relative to the root

    const QString beside = QStringLiteral("bin/CA/README.txt");
    const QString installed = QStringLiteral("share/orvelcertutil/CA/README.txt");
    QTest::newRow("portable copy") << QStringList {beside} << beside;
    QTest::newRow("installed") << QStringList {installed} << installed;
    QTest::newRow("beside the program first") << QStringList {beside, installed} << beside;
    // When neither file exists, the path beside the program is still returned.
    QTest::newRow("none: the place beside the program") << QStringList {} << beside;
    // Creating "x" inside README.txt turns README.txt into a directory, which must be passed over
    // in favour of the fallback.
    QTest::newRow("a directory is no file") << QStringList {installed + "/x"} << beside;
}

void TestAppInstall::instructionFile()
{
    QFETCH(QStringList, files);
    QFETCH(QString, expected);
    // The temporary root is deleted at the end of each row, so rows never see each other's files.
    QTemporaryDir root;
    // bin always exists because the function is handed that directory even when no files are made.
    QVERIFY(QDir().mkpath(root.filePath("bin")));
    for (const QString& f : files)
        QVERIFY(touch(root.path(), f));
    QCOMPARE(Platform::userInstructionFileIn(root.filePath("bin")), root.filePath(expected));
}

void TestAppInstall::proposedDirectory_data()
{
    // "missing" never creates bin.
    QTest::addColumn<QString>("layout"); // "portable", "installed", "read-only", "missing"
    QTest::addColumn<bool>("homeBlocked"); // a regular file where home/OrvelCertUtil belongs
    QTest::addColumn<QString>("expected"); // relative to the root
    QTest::addColumn<bool>("created");

    // The "created" column means the call itself leaves the proposed path behind as a directory.
    QTest::newRow("portable copy: cert beside the program") << "portable" << false << "bin/cert" << true;
    QTest::newRow("installed: below home") << "installed" << false << "home/OrvelCertUtil/cert" << true;
    QTest::newRow("program directory not writable: below home")
        << "read-only" << false << "home/OrvelCertUtil/cert" << true;
    QTest::newRow("installed, home blocked: proposed anyway")
        << "installed" << true << "home/OrvelCertUtil/cert" << false;
    QTest::newRow("program directory missing") << "missing" << false << "bin" << false;
}

void TestAppInstall::proposedDirectory()
{
    QFETCH(QString, layout);
    QFETCH(bool, homeBlocked);
    QFETCH(QString, expected);
    QFETCH(bool, created);
    // Permission bits do not stop root from writing, so the read-only row would not test anything.
    if (layout == QLatin1String("read-only") && geteuid() == 0)
        QSKIP("root writes into any directory");

    QTemporaryDir root;
    const QString bin = root.filePath("bin");
    QVERIFY(QDir().mkpath(root.filePath("home")));
    // Read-only differs from portable only in bin's permissions.
    if (layout == QLatin1String("portable") || layout == QLatin1String("read-only"))
        QVERIFY(touch(root.path(), "bin/CA/README.txt"));
    // The installed instructions are not under bin, so bin has to be made separately.
    if (layout == QLatin1String("installed"))
        QVERIFY(touch(root.path(), "share/orvelcertutil/CA/README.txt") && QDir().mkpath(bin));
    if (homeBlocked)
        QVERIFY(touch(root.path(), "home/OrvelCertUtil"));
    if (layout == QLatin1String("read-only"))
        QVERIFY(QFile::setPermissions(bin, QFileDevice::ReadOwner | QFileDevice::ExeOwner));

    const QString proposed = Platform::proposedCertDirectoryFor(bin, root.filePath("home"));
    // Write access is restored before any comparison, so an early return on failure still leaves
    // bin removable by the temporary directory.
    QFile::setPermissions(bin, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QCOMPARE(proposed, root.filePath(expected));
    QCOMPARE(QFileInfo(proposed).isDir(), created);
    // It will hold private keys: the user's alone.
    if (created)
        QCOMPARE(QFileInfo(proposed).permissions() & 0x0077, QFileDevice::Permissions());
    // Outside the portable layout, nothing may be created beside the program.
    if (layout != QLatin1String("portable"))
        QVERIFY(!QFileInfo::exists(root.filePath("bin/cert")));
    // The blocking file must survive untouched rather than be replaced by a directory.
    if (homeBlocked)
        QVERIFY(QFileInfo(root.filePath("home/OrvelCertUtil")).isFile());
}

// Main runs without a GUI application object.
QTEST_GUILESS_MAIN(TestAppInstall)
#include "TestAppInstall.moc"
