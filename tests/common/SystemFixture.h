#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

// What the tests make of the file system and of processes that POSIX systems have and Windows has
// not, or has otherwise (SystemFixture.cpp and its twin SystemFixture_win.cpp): kinds of entries,
// owners, permissions, signals, resource limits, a terminal. A test skips a row whose fixture the
// system cannot make with the reason given here.
namespace SystemFixture {

// Why FIFOs, symbolic links, devices, signals, resource limits and the shell are not available as
// fixtures here; nullptr where they are.
const char* posixOnlyMissing();

// Why the tests cannot run this machine's OpenSSL program to check the tool from outside;
// nullptr where they can.
const char* hostProgramsMissing();

// Why file names cannot be any bytes but "/" and NUL here (control characters, not UTF-8);
// nullptr where they can.
const char* rawNamesMissing();

// Why a file cannot be given to another user here (POSIX: only root can); nullptr when it can.
const char* otherUserMissing();

bool makeFifo(const QString& path);
// A symbolic link at path to target (which need not exist).
bool makeLink(const QString& target, const QString& path);
// Gives path to another user (and that user's group).
bool giveToOtherUser(const QString& path);
// Gives path back to the current user.
bool takeBack(const QString& path);

// Sets the permission bits of path (0600, 0644, 0770...). On Windows an access list: the user,
// SYSTEM and the Administrators for the owner's bits (what a private file gets), and Everyone
// with read or full access for any group or other read or write bit; where the system keeps an
// access list only from the making of a file (Wine), a file is made anew with its content, and an
// empty directory anew.
bool setMode(const QString& path, int mode);
// The permission bits of path, not following a link; -1 when nothing is there. On Windows 0600
// (a file) or 0700 (a directory) when the access list is the user's own, else with the group and
// other bits all set.
int modeOf(const QString& path);

enum class Kind
{
    Missing,
    File,
    Directory,
    Link,
    Fifo,
    Other
};
// What is at path, not following a link.
Kind kindOf(const QString& path);

// A regular file with content that only its owner may use, as the store leaves its files.
bool writePrivateFile(const QString& path, const QByteArray& content);

// Limits the size of the files this process writes (RLIMIT_FSIZE), so that a write past it fails
// as on a full disk; restoreFileSize undoes it.
bool limitFileSize(qint64 bytes);
bool restoreFileSize();

// The peak resident size of this process so far (Windows: its peak working set), in KiB.
long peakMemoryKiB();

// What the children of this process that have ended and been waited for used: processor time,
// and the peak resident size of the largest of them.
struct ChildrenUsage
{
    qint64 cpuMs = 0;
    long peakKiB = 0;
};
// False where the system does not tell (Windows).
bool childrenUsage(ChildrenUsage& usage);

// Sends the signal of that name ("INT", "TERM", "HUP") to pid, which must be above 0.
bool sendSignal(qint64 pid, const char* name);
// Whether the process pid has a handler of its own for the signal of that name.
bool catchesSignal(qint64 pid, const char* name);
// The resource limits of the process pid as the system lists them (Linux: /proc/<pid>/limits).
QByteArray limitsOf(qint64 pid);

// What a read did when a user's terminal was there to ask on.
struct TerminalRun
{
    bool available = true; // false where no terminal could be made (shown tells why)
    bool finished = false; // left on its own, without waiting for the terminal
    bool expected = false; // came back with the expected result
    QByteArray shown; // everything written to the terminal
};

// Runs read in a child process whose controlling terminal, standard input, output and error are
// a new pseudo-terminal, as when the program runs from a shell. A read that asks for a password
// shows its prompt there and waits for an answer that never comes: the child is then stopped.
// read returns whether it got the result the caller expects.
TerminalRun runOnTerminal(const std::function<bool()>& read);

} // namespace SystemFixture
