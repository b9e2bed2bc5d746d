#pragma once

#include <cstdio>
#include <functional>
#include <string>

// The program's own command-line options, answered before any window or display is needed.
// Qt's own options (-platform, -style, -reverse, ...) are left for the application object.
namespace CommandLine {

// "<program> <version>", the line --version prints.
std::string versionLine(const char* program);

// Looks at the arguments: prints the help (--help, -h) or the version (--version, -v) to out
// and returns 0, or prints the usage to err and returns 2 for an option or argument the
// program does not know. Returns -1 when the program should go on and start.
// instructionFile, when given, is asked only for the help, which names the file it returns as
// the one added to every certificate archive.
int answerOwnOptions(int argc, char** argv, std::FILE* out, std::FILE* err,
                     const std::function<std::string()>& instructionFile = nullptr);

// The one line to print (and exit 1 with) when the windows have no display to go to: neither a
// platform chosen by -platform or QT_QPA_PLATFORM, nor a display named by the environment.
// Empty when the program can start its windows.
std::string missingDisplayLine(int argc, char** argv);

} // namespace CommandLine
