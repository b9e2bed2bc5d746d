#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// The command renew runs for each merchant it renewed, to put the new certificate to use
// (copy it, reload a service). It runs without a shell: the command is split into words as a
// POSIX shell splits them, with quotes but without expanding anything; a user who wants a shell
// writes "sh -c '...'". Its output goes to standard error; it reads nothing.
class DeployHook
{
public:
    static constexpr int kDefaultTimeoutSeconds = 300;
    static constexpr int kMaxTimeoutSeconds = 24 * 60 * 60;

    // Splits command into words: blanks separate them; '...' keeps everything as it is; in
    // "...", a backslash keeps the next ", \, $ or ` (and is kept before any other character);
    // outside quotes a backslash keeps the next character. False with problem when a quote is
    // not closed, the command ends in a backslash, or there is no word (then words is empty).
    static bool split(const QString& command, QStringList& words, QString& problem);

    // Runs the words with the environment, for at most timeoutSeconds (then it is asked to
    // stop, and killed a few seconds later), or until the program is asked to stop. True when
    // it ended with status 0; else false with why ("exit status 3", ...).
    static bool run(const QStringList& words, const QProcessEnvironment& environment, int timeoutSeconds, QString& why);
};
