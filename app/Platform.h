#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <ctime>
#include <string>

// Everything that differs between Windows and the other systems lives here.
namespace Platform {

// Keeps key material out of core dumps and away from other processes of the same user: no core
// file is written, and (on Linux) the process is not dumpable, so it cannot be attached to or
// have its memory read through /proc. Called first thing in main, before any key exists.
void makeNonDumpable();

// Reads standard input to its end, at most maxBytes + 1 bytes (so that a longer input shows).
// Looks at stop while it waits: 1 when stop said so, 0 with data read, -1 on a read error.
int readStandardInput(QByteArray& data, qint64 maxBytes, bool (*stop)());

// ID of the running process.
uint32_t currentProcessId();

// Local time of a moment.
std::tm localTime(std::time_t t);

// Where the log file of the given name lives: below the user's state directory (on Windows below
// the working directory).
std::string logFilePath(const std::string& fileName);

// Creates the directory of a log file with its missing parents (each new one private to the user).
bool makeLogDirectory(const std::string& logFile);

// Appends one line to the log file, creating it private to the user; never through a link and
// never into anything but a regular file. The log's directory and file must be the user's own and
// writable by nobody else (as the records' directory). A log that has
// reached rotateAt bytes first becomes <name>.1 (replacing the older one, never through a link),
// as logrotate's "rotate 1" keeps it. False when the line was not written, with why.
bool appendToLog(const std::string& logFile, const std::string& line, std::uint64_t rotateAt, std::string& why);

// The bytes of a log line (UTF-8, ending in "\n") in the log file: as they are; on Windows in the
// code page 936 (GBK) with CR LF line ends, as the log's readers there expect.
QByteArray logFileBytes(const std::string& line);

// Sends one finished log line to the system's debugger output (standard error elsewhere).
void debugOutput(const std::string& line);

// Waits at most msec until no thread of this process bears name (as the system keeps it, at most
// 15 bytes); false when one still does. A thread that its library reports finished may still be
// running its thread-local clean-up (OpenSSL's per-thread state among it) for a moment; a process
// that ends meanwhile races it. Where the system does not list a process's threads (not Linux),
// true at once.
bool waitUntilNoThreadNamed(const QByteArray& name, int msec);

// The program's per-user state directory: ${XDG_STATE_HOME:-$HOME/.local/state}/Marvane/OrvelCertUtil
// (a relative XDG_STATE_HOME is ignored).
QString stateDirectory();

// The directory of the operation records: "opts" in the state directory (on Windows the fixed
// C:\Marvane\OrvelCertUtil\opts).
QString recordDirectory();

// The path under which the certificate files are written: on Windows every "/" becomes two
// backslashes (which the file system reads as one separator); elsewhere the path is unchanged.
std::string certFilePath(const std::string& path);

// The user instruction file CA/README.txt of the running program: see userInstructionFileIn.
QString userInstructionFile();
// Tests: the program directory userInstructionFile looks in instead of the running program's
// (empty: the running program's again).
void setProgramDirectoryForTests(const QString& dir);
// The user instruction file of a program in programDir: beside it (CA/README.txt, a portable copy
// and Windows) when that file exists, else where an installation puts it
// (../share/orvelcertutil/CA/README.txt) when that one exists, else the place beside the program.
QString userInstructionFileIn(const QString& programDir);

// The certificate directory to propose before the user has chosen one: see proposedCertDirectoryFor.
QString proposedCertDirectory();
// The folder "cert" beside a program in programDir, when that directory is writable and not an
// installation (whose instruction file lives in ../share); otherwise "OrvelCertUtil/cert" in
// homeDir. The folder is created when missing; a failure to create it is silent. A programDir
// that does not exist is returned unchanged.
QString proposedCertDirectoryFor(const QString& programDir, const QString& homeDir);

// Whether a display for the windows is named: always on Windows; elsewhere DISPLAY or
// WAYLAND_DISPLAY is set and not empty.
bool displayNamed();

} // namespace Platform
