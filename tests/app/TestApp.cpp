/*
 * Qt Test suite for the logger, the UI text and error message tables, the widget translation
 * catalogue and the embedded images. All tests share workDir: initTestCase points the state
 * directory variable and the working directory at it before the logger is first set up. init then
 * removes the log and reopens the logger, so each check starts from an empty file. StderrCapture
 * swaps file descriptor 2 for a temporary file while the logger writes, and logLines and
 * messagePart read back what reached the log file. Tests that change echo, the environment or the
 * log directory put them back for the tests that follow.
 */
#include "app/FunctionTracer.h"
#include "app/Logger.h"
#include "app/Platform.h"
#include "app/UiText.h"
#include "cert/ErrorUtil.h"
#include "common/SystemFixture.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QOperatingSystemVersion>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextCodec>
#include <QTranslator>
#include <QtTest>

#include <atomic>
#include <cstdio>
#include <stdexcept>
#include <thread>
#include <unistd.h>

namespace {

// Redirects standard error into a file for as long as it lives.
class StderrCapture
{
public:
    // The C stream is flushed before fd 2 is swapped, so text buffered earlier goes to the real
    // standard error, not into the capture.
    StderrCapture()
    {
        std::fflush(stderr);
        // A duplicate of the original fd 2 is kept so restore can put it back.
        saved = dup(2);
        file = std::tmpfile();
        dup2(fileno(file), 2);
    }
    // restore does nothing here when text() has already run, because saved is then -1.
    ~StderrCapture()
    {
        restore();
        std::fclose(file);
    }
    QByteArray text()
    {
        // Restoring first ends the capture, so later output reaches the real standard error; a
        // second call reads the same bytes again from the start.
        restore();
        std::rewind(file);
        QByteArray out;
        char buf[4096];
        size_t n;
        // Reads in 4096-byte pieces until fread returns 0 at the end of the file.
        while ((n = std::fread(buf, 1, sizeof buf, file)) > 0)
            out.append(buf, static_cast<int>(n));
        return out;
    }

private:
    void restore()
    {
        if (saved < 0)
            return;
        // Flushing pushes what stderr still buffers into the capture file before fd 2 points back.
        std::fflush(stderr);
        dup2(saved, 2);
        close(saved);
        saved = -1;
    }
    int saved = -1;
    std::FILE* file = nullptr;
};

// Called from tracedOuter, so its tracer sits one level deep and its log line two levels deep.
void tracedInner()
{
    FunctionTracer tracer("Test::inner");
    Logger::instance()->log("inside %d", 2);
}

void tracedOuter()
{
    FunctionTracer tracer("Test::outer");
    tracedInner();
}

// The tracer's destructor runs while the exception unwinds, so a Leave line is still written.
void tracedThrowing()
{
    FunctionTracer tracer("Test::throwing");
    throw std::runtime_error("leave by exception");
}

} // namespace

class TestApp : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir workDir;
    static bool onWindows() { return QOperatingSystemVersion::currentType() == QOperatingSystemVersion::Windows; }
    // The log's directories below the state directory (on Windows below the working directory),
    // outermost first.
    static QStringList logDirectories()
    {
        // Outermost first: first() is the directory the blocker test replaces with a file, and
        // last() is the one that holds the log.
        if (onWindows())
            return {"OrvelCertUtil", "OrvelCertUtil/log"};
        return {"Marvane", "Marvane/OrvelCertUtil", "Marvane/OrvelCertUtil/log"};
    }
    QString logFile() const { return workDir.filePath(logDirectories().last() + "/test.log"); }
    // The log's lines as text (on Windows the file is GBK with CR LF).
    QStringList logLines() const
    {
        // A missing log reads as no lines.
        QFile f(logFile());
        if (!f.open(QIODevice::ReadOnly))
            return {};
        const QByteArray bytes = f.readAll();
        QString text = QString::fromUtf8(bytes);
        if (onWindows()) {
            const QTextCodec* gbk = QTextCodec::codecForName("GBK");
            // Without a GBK codec the text is empty, so the comparisons fail instead of reading
            // GBK bytes as UTF-8.
            text = gbk ? gbk->toUnicode(bytes) : QString();
            text.remove(QLatin1Char('\r'));
        }
        // Empty parts are skipped, so the trailing newline adds no empty line.
        return text.split('\n', Qt::SkipEmptyParts);
    }
    // For "2026-03-05 09:05:07 [42]     inside 2" it returns "    inside 2"; indexOf finds the
    // first "] ", the one closing the pid.
    QString messagePart(const QString& line) const
    {
        // Everything after "] " is indent + message.
        return line.mid(line.indexOf("] ") + 2);
    }

private slots:
    void initTestCase()
    {
        // XDG_STATE_HOME is the log's base on POSIX and the working directory is its base on
        // Windows; both are set before the first Logger::init, so the log lands in the temporary
        // directory.
        QVERIFY(workDir.isValid());
        qputenv("XDG_STATE_HOME", QFile::encodeName(workDir.path()));
        QVERIFY(QDir::setCurrent(workDir.path()));
    }

    void init()
    {
        // Qt calls init before every test function and every data row, so each starts without a
        // log file and with the logger reopened on test.log.
        QFile::remove(logFile());
        Logger::instance()->init("test.log");
    }

    // The log lives in the user's state directory (on Windows below the working directory); every
    // directory made for it is private.
    void initCreatesLogDirectory()
    {
        // filePath is a std::string; it is made absolute so it compares with logFile().
        QCOMPARE(QFileInfo(QString::fromStdString(Logger::instance()->filePath)).absoluteFilePath(), logFile());
        for (const QString& dir : logDirectories()) {
            const QString path = workDir.filePath(dir);
            QVERIFY2(SystemFixture::kindOf(path) == SystemFixture::Kind::Directory, qPrintable(dir));
            // Each directory on the way must be 0700, usable by its owner alone.
            QVERIFY2(SystemFixture::modeOf(path) == 0700, qPrintable(dir));
        }
        // The file's mode is checked only after a line is written, so the file exists by then.
        Logger::instance()->log("first line");
        QCOMPARE(SystemFixture::modeOf(logFile()), 0600);
    }

    // The log is written only where it is the user's own, as the records are: never through a
    // link, into a FIFO, into a directory or file of another user or one that others may write.
    // The lines still reach standard error, even when they are not echoed, and the refusal is
    // said once.
    void logOnlyWhereItIsTheUsers_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("link to a file") << "link";
        QTest::newRow("FIFO") << "fifo";
        QTest::newRow("directory of another user") << "foreign dir";
        QTest::newRow("file of another user") << "foreign file";
        QTest::newRow("group-writable directory") << "dir 0770";
        QTest::newRow("world-writable directory") << "dir 0777";
        QTest::newRow("world-writable file") << "file 0666";
    }
    void logOnlyWhereItIsTheUsers()
    {
        QFETCH(QString, kind);
        // Links and FIFOs need POSIX, and the foreign rows need a second account; the fixture's
        // result serves both as the condition and as the skip message.
        if ((kind == "link" || kind == "fifo") && SystemFixture::posixOnlyMissing())
            QSKIP(SystemFixture::posixOnlyMissing());
        if (kind.startsWith("foreign") && SystemFixture::otherUserMissing())
            QSKIP(SystemFixture::otherUserMissing());
        const QString logDir = QFileInfo(logFile()).path();
        const QString log = logFile();
        // target holds known bytes, so a write through a link, or into the copied log, shows as a
        // change.
        const QString target = workDir.filePath("target");
        QFile t(target);
        QVERIFY(t.open(QIODevice::WriteOnly));
        t.write("keep me\n");
        t.close();
        const QByteArray before = "keep me\n"; // what the file the log would go into holds
        // Each row spoils one thing: a link to target or a FIFO at the log's name, the log
        // directory's mode or owner, or a copy of target as the log that is then given away or
        // opened to all.
        if (kind == "link") {
            QVERIFY(SystemFixture::makeLink(target, log));
        } else if (kind == "fifo") {
            QVERIFY(SystemFixture::makeFifo(log));
        } else if (kind.startsWith("dir")) {
            QVERIFY(SystemFixture::setMode(logDir, kind.endsWith("0770") ? 0770 : 0777));
        } else if (kind == "foreign dir") {
            QVERIFY(SystemFixture::giveToOtherUser(logDir));
        } else {
            QVERIFY(QFile::copy(target, log));
            if (kind == "foreign file")
                QVERIFY(SystemFixture::giveToOtherUser(log));
            else
                QVERIFY(SystemFixture::setMode(log, 0666));
        }

        // Echo is off, so lines that still reach standard error prove the fallback rather than the
        // usual echo.
        Logger::instance()->echo = false;
        StderrCapture capture;
        // Two lines are logged so the refusal can be shown to be said once, not once per line.
        Logger::instance()->log("not into %s", "the log");
        Logger::instance()->log("nor %s", "this");
        const QByteArray err = capture.text();
        // Echo and the directory are put back before any check, since a failing QVERIFY returns at
        // once and would leave later rows with echo off and a spoiled directory.
        Logger::instance()->echo = true;
        // Back as the other rows expect it.
        QVERIFY(SystemFixture::takeBack(logDir));
        QVERIFY(SystemFixture::setMode(logDir, 0700));

        QVERIFY2(err.contains("not into the log\n") && err.contains("nor this\n"), err.constData());
        QCOMPARE(err.count("its lines go to standard error only"), 1);
        QVERIFY(t.open(QIODevice::ReadOnly));
        // target still holds "keep me", so nothing was written through a link.
        QCOMPARE(t.readAll(), before);
        t.close();
        // For the directory rows the log must not even be created. The FIFO is not opened, as
        // reading it would wait for a writer. For the other rows the log still holds target's
        // bytes unchanged.
        if (kind.contains("dir")) {
            QVERIFY(!QFileInfo::exists(logFile())); // not even made there
        } else if (kind != "fifo") {
            QFile logged(logFile());
            QVERIFY(logged.open(QIODevice::ReadOnly));
            QCOMPARE(logged.readAll(), before);
        }
        // The spoiled log is removed so init for the next row starts fresh.
        QFile::remove(logFile());
        QVERIFY(QFile::remove(target));
    }

    void lineLayout()
    {
        StderrCapture capture;
        // The format works as printf: "hello %s %d" with "world" and 42 gives "hello world 42".
        Logger::instance()->log("hello %s %d", "world", 42);
        const QByteArray err = capture.text();
        const QStringList lines = logLines();
        QCOMPARE(lines.size(), 1);
        // Example of a match with pid 4242: "2026-03-05 09:05:07 [4242] hello world 42".
        const QRegularExpression layout(
            QStringLiteral("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2} \\[%1\\] hello world 42$")
                .arg(QCoreApplication::applicationPid()));
        QVERIFY2(layout.match(lines.first()).hasMatch(), qPrintable(lines.first()));
        // Standard error gets the same line as the file, plus a newline, as UTF-8.
        QCOMPARE(err, (lines.first() + "\n").toUtf8());
    }

    // The log file's bytes: the lines as they are; on Windows GBK (code page 936) with CR LF, as
    // the log's readers there expect. The file the logger writes holds those bytes.
    void logFileBytes_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QByteArray>("posix");
        QTest::addColumn<QByteArray>("windows");
        QTest::newRow("ASCII") << QByteArray("hello 42\n") << QByteArray("hello 42\n") << QByteArray("hello 42\r\n");
        const QByteArray name("深圳测试商户\n");
        QTest::newRow("merchant name") << name << name
                                       << QByteArray("\xC9\xEE\xDB\xDA\xB2\xE2\xCA\xD4\xC9\xCC\xBB\xA7\r\n");
        QTest::newRow("two lines") << QByteArray("a\nb\n") << QByteArray("a\nb\n") << QByteArray("a\r\nb\r\n");
    }
    void logFileBytes()
    {
        QFETCH(QByteArray, line);
        QFETCH(QByteArray, posix);
        QFETCH(QByteArray, windows);
        // Only the running system's column is compared; the other is unused there.
        const QByteArray expected = onWindows() ? windows : posix;
        QCOMPARE(Platform::logFileBytes(line.toStdString()), expected);
        // Only single-line rows go through the logger, which ends each message with its own
        // newline; chopped(1) drops the row's newline so it is not doubled.
        if (line.count('\n') != 1)
            return;
        Logger::instance()->echo = false;
        Logger::instance()->log("%s", line.chopped(1).constData());
        Logger::instance()->echo = true;
        QFile f(logFile());
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray written = f.readAll();
        // Only the part after the pid's "] " is compared, since the date and pid change with each
        // run.
        QVERIFY2(written.endsWith("] " + expected), written.constData());
    }

    void timeStampPadding_data()
    {
        QTest::addColumn<int>("year");
        QTest::addColumn<int>("month");
        QTest::addColumn<int>("day");
        QTest::addColumn<int>("hour");
        QTest::addColumn<int>("minute");
        QTest::addColumn<int>("second");
        QTest::addColumn<uint>("pid");
        QTest::addColumn<QString>("expected");
        QTest::newRow("morning") << 2026 << 3 << 5 << 9 << 5 << 7 << 42u << "2026-03-05 09:05:07 [42] ";
        QTest::newRow("evening") << 2026 << 12 << 31 << 23 << 59 << 59 << 123456u << "2026-12-31 23:59:59 [123456] ";
        // Year 999 shows the year is not padded to four digits, while month, day and time are
        // padded to two.
        QTest::newRow("midnight") << 999 << 1 << 1 << 0 << 0 << 0 << 7u << "999-01-01 00:00:00 [7] ";
    }
    void timeStampPadding()
    {
        QFETCH(int, year);
        QFETCH(int, month);
        QFETCH(int, day);
        QFETCH(int, hour);
        QFETCH(int, minute);
        QFETCH(int, second);
        QFETCH(uint, pid);
        QFETCH(QString, expected);
        std::tm t {};
        // std::tm counts years from 1900 and months from 0: 2026 and 3 become 126 and 2, which
        // timeStamp must turn back into "2026-03".
        t.tm_year = year - 1900;
        t.tm_mon = month - 1;
        t.tm_mday = day;
        t.tm_hour = hour;
        t.tm_min = minute;
        t.tm_sec = second;
        QCOMPARE(QString::fromStdString(Logger::timeStamp(t, pid)), expected);
    }

    void nestedTracers()
    {
        tracedOuter();
        Logger::instance()->log("after");
        QStringList messages;
        for (const QString& line : logLines())
            messages << messagePart(line);
        // Each tracer level adds two spaces: the inner Enter is at depth one, its log line at
        // depth two, and "after" is back at none.
        QCOMPARE(messages,
                 QStringList({"Enter Function:Test::outer", "  Enter Function:Test::inner", "    inside 2",
                              "  Leave Function:Test::inner", "Leave Function:Test::outer", "after"}));
        // indent must be empty once all tracers have left, or later lines would start indented.
        QVERIFY(Logger::instance()->indent.empty());
    }

    void tracerLeftByException()
    {
        // The exception must still leave the function; only its Enter and Leave lines are logged.
        QVERIFY_EXCEPTION_THROWN(tracedThrowing(), std::runtime_error);
        QStringList messages;
        for (const QString& line : logLines())
            messages << messagePart(line);
        QCOMPARE(messages, QStringList({"Enter Function:Test::throwing", "Leave Function:Test::throwing"}));
        QVERIFY(Logger::instance()->indent.empty());
    }

    // The key pair is made on a thread of its own while the GUI thread logs too: each thread
    // keeps its own indentation, and every line arrives whole.
    void tracersOnTwoThreads()
    {
        constexpr int kRounds = 1000;
        // Echo is off to keep the 6000 lines out of standard error.
        Logger::instance()->echo = false;
        std::atomic<bool> go {false};
        // Both threads wait on go, so they start together and their lines interleave as much as
        // possible.
        auto work = [&go](const char* name, const char* inside) {
            while (!go.load())
                std::this_thread::yield();
            for (int i = 0; i < kRounds; ++i) {
                FunctionTracer tracer(name);
                Logger::instance()->log("%s", inside);
            }
        };
        std::thread a(work, "Test::a", "inside a");
        std::thread b(work, "Test::b", "inside b");
        go = true;
        a.join();
        b.join();
        Logger::instance()->echo = true;
        // Lines are counted, not ordered, since the threads interleave freely. A line torn by the
        // other thread, or an indentation shared between threads, would give a message part
        // missing from expected or a wrong count.
        QMap<QString, int> counts;
        for (const QString& line : logLines())
            ++counts[messagePart(line)];
        const QMap<QString, int> expected {
            {"Enter Function:Test::a", kRounds}, {"  inside a", kRounds}, {"Leave Function:Test::a", kRounds},
            {"Enter Function:Test::b", kRounds}, {"  inside b", kRounds}, {"Leave Function:Test::b", kRounds}};
        QCOMPARE(counts, expected);
        QVERIFY(Logger::instance()->indent.empty());
    }

    void longMessagesWrittenWhole_data()
    {
        QTest::addColumn<int>("length");
        // The rows sit just below, at, and far past 4096 characters, so a message longer than any
        // fixed buffer must still come out whole.
        QTest::newRow("fits exactly") << 4095;
        QTest::newRow("one past the buffer") << 4096;
        QTest::newRow("long path argument") << 100000;
    }
    void longMessagesWrittenWhole()
    {
        QFETCH(int, length);
        const std::string message(static_cast<size_t>(length), 'x');
        StderrCapture capture;
        Logger::instance()->log("%s", message.c_str());
        const QByteArray err = capture.text();
        const QStringList lines = logLines();
        QCOMPARE(lines.size(), 1);
        // With no tracer active, the message part is the whole message with no indentation.
        QCOMPARE(messagePart(lines.first()).size(), length);
        QVERIFY(err.endsWith(QByteArray(message.c_str()) + "\n"));
    }

    // The log is kept under a size, as logrotate's "rotate 1": past 1 MiB it becomes test.log.1,
    // replacing the older one, when the log is opened and while a process writes; a link is
    // neither rotated nor written through.
    void logRotatesAtItsSize_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("at open") << "open";
        QTest::newRow("while writing") << "writing";
        QTest::newRow("older one is a link") << "older link";
        QTest::newRow("log is a link") << "log link";
    }
    void logRotatesAtItsSize()
    {
        QFETCH(QString, kind);
        if (kind.contains("link") && SystemFixture::posixOnlyMissing())
            QSKIP(SystemFixture::posixOnlyMissing());
        // 1 MiB, the size past which the log is rotated.
        constexpr qint64 kLimit = 1024 * 1024;
        const QString older = logFile() + ".1";
        const QString target = workDir.filePath("rotation-target");
        const QByteArray kept = "not the log's\n";
        // Leftovers from an earlier row are removed, so each row sets up its own older file and
        // target.
        QVERIFY(!QFileInfo::exists(older) || QFile::remove(older));
        QVERIFY(!QFileInfo::exists(target) || QFile::remove(target));
        QFile t(target);
        QVERIFY(t.open(QIODevice::WriteOnly) && t.write(kept) == kept.size());
        t.close();
        const QByteArray full(kLimit, 'x');
        // Any log left from init is removed, so each row places only what it needs.
        QVERIFY(QFile::remove(logFile()) || !QFileInfo::exists(logFile()));
        // "log link" puts a link to a full target at the log's name. "open" and "older link" write
        // a full 1 MiB log. "writing" starts with none.
        if (kind == "log link") {
            // A large file behind a link at the log's name.
            QVERIFY(t.open(QIODevice::Append) && t.write(full) == full.size());
            t.close();
            QVERIFY(SystemFixture::makeLink(target, logFile()));
        } else if (kind != "writing") {
            QFile log(logFile());
            QVERIFY(log.open(QIODevice::WriteOnly) && log.write(full) == full.size());
            log.close();
        }
        // "older link" puts a link to target at test.log.1, which rotation must replace rather
        // than write through. The rows that are not links get an empty older file that must be
        // replaced.
        if (kind == "older link")
            QVERIFY(SystemFixture::makeLink(target, older));
        else if (kind != "log link")
            QVERIFY(QFile(older).open(QIODevice::WriteOnly)); // the older one, replaced

        // Reopening the log is where rotation at open is expected.
        Logger::instance()->init("test.log");
        if (kind == "writing") {
            const std::string line(1000, 'y');
            for (int i = 0; i < 1200; ++i)
                Logger::instance()->log("%s", line.c_str());
        } else {
            Logger::instance()->log("after the rotation");
        }
        const QFileInfo log(logFile());
        const QFileInfo rotated(older);
        if (kind == "log link") {
            // Through a link nothing is rotated or appended: target keeps its 1 MiB plus kept.
            QVERIFY(log.isSymLink() && !rotated.exists());
            QCOMPARE(QFileInfo(target).size(), kLimit + kept.size());
        } else {
            // The rotated file holds at least the limit, which shows the empty older file or link
            // was replaced; target still holds only its own line.
            QVERIFY(!rotated.isSymLink() && rotated.size() >= kLimit);
            QVERIFY2(log.size() < kLimit, qPrintable(QString::number(log.size())));
            QVERIFY(log.size() > 0);
            QFile back(target);
            QVERIFY(back.open(QIODevice::ReadOnly));
            QCOMPARE(back.readAll(), kept);
        }
        QFile::remove(logFile());
        QFile::remove(older);
        QFile::remove(target);
    }

    void missingLogDirectoryStillReachesStderr()
    {
        // A regular file where the log directory should be: the directory cannot be
        // created, not even by root.
        QTemporaryDir other;
        qputenv("XDG_STATE_HOME", QFile::encodeName(other.path()));
        QVERIFY(QDir::setCurrent(other.path()));
        // A regular file takes the outermost log directory's name, so the directories cannot be
        // created.
        QFile blocker(other.filePath(logDirectories().first()));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        // init runs after the environment moves, so it tries the blocked place.
        Logger::instance()->init("test.log");
        StderrCapture capture;
        {
            FunctionTracer tracer("Test::blocked");
            Logger::instance()->log("no file for me");
        }
        const QByteArray err = capture.text();
        QVERIFY(err.contains("Enter Function:Test::blocked\n"));
        // Three spaces: the one after the pid's "]" and the two-space indent of a line inside one
        // tracer.
        QVERIFY(err.contains("   no file for me\n"));
        QVERIFY(err.contains("Leave Function:Test::blocked\n"));
        // The blocker is still a file, so the logger neither removed nor replaced it.
        QVERIFY(QFileInfo(other.filePath(logDirectories().first())).isFile());
        // Environment and working directory go back to workDir for later tests.
        qputenv("XDG_STATE_HOME", QFile::encodeName(workDir.path()));
        QVERIFY(QDir::setCurrent(workDir.path()));
    }

    void uiTexts_data()
    {
        QTest::addColumn<int>("id");
        QTest::addColumn<QString>("text");
        // Ids outside the table (0, -1 and 44) give an empty text.
        QTest::newRow("0") << 0 << QString();
        QTest::newRow("-1") << -1 << QString();
        QTest::newRow("44") << 44 << QString();
        QTest::newRow("1") << 1 << "Lumora Pay Merchant Platform Certificate Tool V1.3";
        QTest::newRow("15") << 15 << "Enter the merchant info and click \"Next\" to get the certificate";
        QTest::newRow("18") << 18 << "Cannot be empty";
        QTest::newRow("22") << 22 << "Cannot be empty";
        QTest::newRow("24") << 24 << "Merchant name is too long. Enter a short name.";
        QTest::newRow("31") << 31 << "The certificate file has been generated locally on you PC.";
        QTest::newRow("32") << 32 << "View folder.";
        QTest::newRow("39") << 39 << "Acquiring...Please wait";
        QTest::newRow("43") << 43
                            << "Confirm that the certificate string has been pasted to the \"Certificate Tool\". After "
                               "closing the page, perform the process again.";
    }
    void uiTexts()
    {
        QFETCH(int, id);
        QFETCH(QString, text);
        QCOMPARE(uiText(id), text);
    }

    void uiTextTableIsComplete()
    {
        const QMap<int, QString> table = uiTextTable();
        // QMap keys are sorted and unique, so 43 keys running from 1 to 43 mean every id in that
        // range has an entry; the loop then requires each text to be non-empty.
        QCOMPARE(table.size(), 43);
        QCOMPARE(table.firstKey(), 1);
        QCOMPARE(table.lastKey(), 43);
        for (auto it = table.cbegin(); it != table.cend(); ++it)
            QVERIFY2(!it.value().isEmpty(), qPrintable(QString::number(it.key())));
    }

    void errorMessages_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");
        QTest::newRow("10007") << 10007 << "Invalid directory to save certificate,modify the path";
        QTest::newRow("10010") << 10010 << "please click this copy button";
        QTest::newRow("10013") << 10013 << "Read key pair from file failed";
        QTest::newRow("10026") << 10026 << "Certificate does not match local keys";
        QTest::newRow("10151") << 10151 << "Go to the Merchant Platform to copy the certificate string again.";
        QTest::newRow("20063") << 20063 << "Error,please copy the correct certificate to the clipboard.";
        QTest::newRow("20100") << 20100 << "Private key does not exist";
        QTest::newRow("20101") << 20101 << "Failed to sign";
        QTest::newRow("30022") << 30022 << "Key does not exist";
        QTest::newRow("30025") << 30025 << "Key files are damaged";
        QTest::newRow("50002") << 50002 << "Network request timeout, copy the cert to the clipboard to move on";
        // Codes without an entry, including zero and negatives, come back as their decimal text.
        QTest::newRow("no row 30014") << 30014 << "30014";
        QTest::newRow("no row 30001") << 30001 << "30001";
        QTest::newRow("zero") << 0 << "0";
        QTest::newRow("negative") << -12 << "-12";
    }
    void errorMessages()
    {
        QFETCH(int, code);
        QFETCH(QString, text);
        QCOMPARE(ErrorUtil::errorMessage(code), text);
        QCOMPARE(ErrorUtil::errorMessage(code), text); // a second lookup changes nothing
    }

    void errorTableHasEveryCode()
    {
        // The whole table as the user reads it: every code of a group shows its group's text,
        // and no code besides these has a text of its own.
        const std::pair<QList<int>, QString> groups[] = {
            {{10001, 10002}, "Failed to generate key pair"},
            {{10003}, "The key does not exist"},
            {{10004, 10005, 10006}, "Failed to generate CSR"},
            {{10007}, "Invalid directory to save certificate,modify the path"},
            {{10008}, "Invalid directory, no permission to read or write"},
            {{10009}, "Wrong certificate format"},
            {{10010}, "please click this copy button"},
            {{10011, 10012, 10013}, "Read key pair from file failed"},
            {{10026}, "Certificate does not match local keys"},
            {{10027, 10028}, "Root certificate does not exist or is in the wrong format"},
            {{10029, 10030}, "Certificate does not match root certificate"},
            {{10100, 10110, 10150}, "Certificate or path is empty"},
            {{10102}, "Failed to generate P12 format certificate"},
            {{10103, 10104}, "Failed to save the P12 certificate,back to modify certificate path"},
            {{10105, 10106, 10113, 10114}, "Failed to save the PEM certificate,back to modify certificate path"},
            {{10107, 10108, 10115, 10116}, "Failed to save the PEM key,back to modify certificate path"},
            {{10111, 10112}, "Failed to save the Cer key,back to modify certificate path"},
            {{10151}, "Go to the Merchant Platform to copy the certificate string again."},
            {{20001}, "Failed to read file"},
            {{20002}, "Failed to read X509 certificate"},
            {{20005, 20006}, "Failed to read key file"},
            {{20011, 20012}, "Failed to read key from X509 certificate"},
            {{20052}, "Failed to read P12 certificate"},
            {{20061, 20062}, "Failed to read key from P12 certificate, or psw is wrong"},
            {{20063}, "Error,please copy the correct certificate to the clipboard."},
            {{20100, 20311}, "Private key does not exist"},
            {{20101}, "Failed to sign"},
            {{20102, 20315}, "Failed to Base64 encode"},
            {{20210}, "Public key does not exist"},
            {{20211, 20313}, "Failed to Base64 decode"},
            {{20301}, "Failed to RSA encrypt"},
            {{20310, 30020, 30021, 30022}, "Key does not exist"},
            {{20330}, "Certificate does not exist"},
            {{20331, 20332}, "Failed to get certificate info"},
            {{30010, 30011, 30012, 30013}, "Failed to save operate record"},
            {{30023, 30029}, "Recovery failed, please try again"},
            {{30024, 30025, 30026, 30027, 30028, 30030}, "Key files are damaged"},
            {{50001}, "Failed to zip certificate files,back to modify certificate path"},
            {{50002}, "Network request timeout, copy the cert to the clipboard to move on"},
        };
        QMap<int, QString> expected;
        // insert replaces a key already seen, so a code listed in two groups would leave fewer
        // than 75 entries and fail the count.
        for (const auto& [codes, text] : groups)
            for (int code : codes)
                expected.insert(code, text);
        QCOMPARE(expected.size(), 75);
        const QMap<int, QString> table = ErrorUtil::messageTable();
        for (auto it = expected.cbegin(); it != expected.cend(); ++it)
            QCOMPARE(table.value(it.key()), it.value());
        // Equal key lists mean the table holds no code beyond the groups.
        QCOMPARE(table.keys(), expected.keys());
    }

    void translationCatalogue_data()
    {
        QTest::addColumn<QString>("context");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("translation");
        QTest::newRow("line edit copy") << "QLineEdit"
                                        << "&Copy" << QString::fromUtf8("复制(&C)");
        QTest::newRow("line edit select all") << "QLineEdit"
                                              << "Select All" << QString::fromUtf8("选择全部");
        QTest::newRow("text control link") << "QWidgetTextControl"
                                           << "Copy &Link Location" << QString::fromUtf8("复制链接位置(&L)");
        QTest::newRow("text control cut") << "QWidgetTextControl"
                                          << "Cu&t" << QString::fromUtf8("剪切(&T)");
        QTest::newRow("line edit paste") << "QLineEdit"
                                         << "&Paste" << QString::fromUtf8("粘贴(&P)");
        QTest::newRow("text control undo") << "QWidgetTextControl"
                                           << "&Undo" << QString::fromUtf8("撤销(&U)");
        // Translated to itself: only asking the catalogue directly shows that the entry is there.
        QTest::newRow("widget star") << "QWidget"
                                     << "*"
                                     << "*";
    }
    void translationCatalogue()
    {
        QFETCH(QString, context);
        QFETCH(QString, source);
        QFETCH(QString, translation);
        QTranslator translator;
        QVERIFY(translator.load(QStringLiteral(":/trans/widgets.qm"), QString(), QString(), QString()));
        // QTranslator::translate returns an empty string for a missing entry, so this compare
        // proves the entry exists. QCoreApplication::translate returns the source when nothing
        // matches, which is why the "*" row depends on this first check.
        QCOMPARE(translator.translate(context.toLatin1().constData(), source.toLatin1().constData()), translation);
        QVERIFY(QCoreApplication::installTranslator(&translator));
        QCOMPARE(QCoreApplication::translate(context.toLatin1().constData(), source.toLatin1().constData()),
                 translation);
        // Removed so the catalogue does not stay installed for the following rows and tests.
        QCoreApplication::removeTranslator(&translator);
    }

    void imagesLoad_data()
    {
        QTest::addColumn<QString>("path");
        for (const char* name :
             {"orvel_bg_main_window.png", "orvel_icon_logo.png", "orvel_icon_min_size.png", "orvel_icon_close.png",
              "orvel_icon_close_gray.png", "orvel_icon_guide_todo.png", "orvel_icon_guide_current.png",
              "orvel_icon_guide_suc.png", "orvel_icon_suc.png", "orvel_icon_apply_cert_suc.png"})
            QTest::newRow(name) << QStringLiteral(":/icon/") + name;
        // The program's own icon, for its windows where no desktop theme has it.
        for (const char* name : {"orvelcertutil-48.png", "orvelcertutil-128.png", "orvelcertutil-256.png"})
            QTest::newRow(name) << QStringLiteral(":/icon/app/") + name;
    }
    void imagesLoad()
    {
        QFETCH(QString, path);
        // QImage is null when the resource is missing or cannot be decoded, so each row checks
        // both.
        QVERIFY(!QImage(path).isNull());
    }
};

QTEST_MAIN(TestApp)
#include "TestApp.moc"
